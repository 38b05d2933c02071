/*
 * Judges a finished fit by building noise draws from the segment curves. Each draw has the fit's
 * Jacobian columns projected off it through a QR solve. The draws give the reduced chi-square and
 * sign-run count that a right model would leave. Limits drawn from them are then compared with the
 * fit's own weighted residuals. On failure, the runaway stretches are located and put into words.
 * stretches_text and fit_quality_warning turn the resulting FitQuality into text.
 */
#include "analysis/fit_quality.h"

#include "analysis/physical_fit.h"
#include "output/value_text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fcs::host {

namespace {

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;

// Zeros neither end nor start a run, so the signs +,+,0,-,+ give 3 runs; a vector of zeros gives
// 0.
std::size_t sign_runs(const Vector& r) {
    std::size_t runs = 0;
    int last = 0;
    for (Eigen::Index j = 0; j < r.size(); ++j) {
        const int sign = r[j] > 0.0 ? 1 : r[j] < 0.0 ? -1 : 0;
        if (sign != 0 && sign != last) ++runs;
        if (sign != 0) last = sign;
    }
    return runs;
}

// The 0.999 quantile of chi2(nu)/nu by Wilson and Hilferty's cube.
double chi2_quantile_per_dof(double nu) {
    constexpr double z = 3.090232;  // the normal 0.999 quantile
    // For nu = 18: a = 0.0123, sqrt(a) = 0.111, and (0.988 + 0.343)^3 gives about 2.36.
    const double a = 2.0 / (9.0 * nu);
    return std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// The stretches of one sign whose summed residual stands out, the most
// significant first.
std::vector<ResidualStretch> runaway_stretches(const std::vector<AveragedPoint>& points, const Vector& d) {
    std::vector<ResidualStretch> found;
    for (Eigen::Index j = 0; j < d.size();) {
        Eigen::Index end = j;
        double sum = 0.0, extreme = 0.0;
        // A zero counts with the negatives, since it is not above zero. For d = 2, 2, 2, -1, the
        // first stretch has 3 bins and sum 6. Its significance is 6 / sqrt(3) = 3.46, so it is
        // kept, with extreme 2.
        while (end < d.size() && (d[end] > 0.0) == (d[j] > 0.0)) {
            sum += d[end];
            if (std::fabs(d[end]) > std::fabs(extreme)) extreme = d[end];
            ++end;
        }
        const auto bins = static_cast<std::size_t>(end - j);
        // A sum of bins unit-variance residuals has standard deviation sqrt(bins), so this is the
        // sum in those units.
        const double significance = std::fabs(sum) / std::sqrt(static_cast<double>(bins));
        if (significance > kStretchErrors)
            found.push_back({points[static_cast<std::size_t>(j)].first_ns,
                             points[static_cast<std::size_t>(end - 1)].last_ns, bins, sum < 0.0, extreme, significance});
        j = end;
    }
    // A stable sort keeps stretches of equal significance in lag order.
    std::stable_sort(found.begin(), found.end(),
                     [](const ResidualStretch& a, const ResidualStretch& b) { return a.significance > b.significance; });
    return found;
}

}  // namespace

FitQuality judge_fit(const std::vector<AveragedPoint>& all, const std::vector<std::vector<double>>& segment_curves,
                     const DiffusionFit& fit) {
    FitQuality q;
    if (!fit.done) {
        q.not_judged = "no fit";
        return q;
    }
    // The usable points, as the fit took them, with each segment's value.
    std::vector<AveragedPoint> points;
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < all.size(); ++j)
        if (usable_point(all[j])) {
            points.push_back(all[j]);
            at.push_back(j);
        }
    const auto n = static_cast<Eigen::Index>(points.size());
    const auto k = static_cast<Eigen::Index>(fit.jacobian_columns.size());
    std::vector<Vector> draws;
    const std::size_t segments = segment_curves.size();
    // With one segment the scale sqrt(segments - 1) is zero, so at least two are needed.
    if (segments >= 2)
        for (const std::vector<double>& curve : segment_curves) {
            Vector e(n);
            bool whole = true;
            for (Eigen::Index j = 0; j < n && whole; ++j) {
                const std::size_t b = at[static_cast<std::size_t>(j)];
                double mean = 0.0;
                for (const std::vector<double>& other : segment_curves) mean += other[b];
                mean /= static_cast<double>(segments);
                // Suppose se is the standard error of the segments' mean. Then a segment's
                // deviation has variance (S - 1) se^2, and this gives each draw unit variance. For
                // 10 segments, the deviation is divided by 3 se.
                e[j] = (curve[b] - mean) / (std::sqrt(static_cast<double>(segments - 1)) * points[static_cast<std::size_t>(j)].se);
                // The first non-finite value ends the loop, and that segment gives no draw.
                whole = std::isfinite(e[j]);
            }
            if (whole) draws.push_back(e);
        }
    // fit.points must equal n, or the Jacobian columns would not line up with these points.
    if (draws.size() < 5 || n <= k + 2 || static_cast<std::size_t>(n) != fit.points) {
        q.not_judged = "too few segments with a value at every fitted lag (" + std::to_string(draws.size()) + ")";
        return q;
    }
    Matrix jacobian(n, k);
    for (Eigen::Index c = 0; c < k; ++c)
        jacobian.col(c) = Eigen::Map<const Vector>(fit.jacobian_columns[static_cast<std::size_t>(c)].data(), n);
    // Column pivoting gives a least-squares solve even when the columns are nearly dependent.
    const Eigen::ColPivHouseholderQR<Matrix> qr(jacobian);

    // Each draw as the fit leaves it: the part the parameters cannot absorb.
    const double dof = static_cast<double>(n - k);
    std::vector<double> chi2;
    std::vector<double> runs;
    for (const Vector& e : draws) {
        // This subtracts the least-squares projection onto the Jacobian's columns, leaving what
        // the fitted parameters could not absorb.
        const Vector left = e - jacobian * qr.solve(e);
        chi2.push_back(left.squaredNorm() / dof);
        runs.push_back(static_cast<double>(sign_runs(left)));
    }
    const auto mean_and_variance = [](const std::vector<double>& v) {
        double mean = 0.0, squares = 0.0;
        for (double x : v) mean += x / static_cast<double>(v.size());
        for (double x : v) squares += (x - mean) * (x - mean);
        // The n - 1 divisor is safe here, because at least 5 draws reach this point.
        return std::pair{mean, squares / static_cast<double>(v.size() - 1)};
    };
    const auto [c, variance] = mean_and_variance(chi2);
    q.draws = draws.size();
    q.chi2_expected = c;
    // c chi2(nu)/nu has mean c and variance 2 c^2 / nu, which is solved for nu. For c = 1.2 and
    // variance 0.16, nu = 18 and the limit is about 1.2 x 2.36 = 2.83.
    q.effective_dof = std::max(1.0, 2.0 * c * c / variance);
    q.chi2_limit = c * chi2_quantile_per_dof(q.effective_dof);
    const auto [runs_mean, runs_variance] = mean_and_variance(runs);
    q.runs_expected = runs_mean;
    // The lower of the two bounds is taken. With mean 20 and standard deviation 2, the bound is
    // 14. If the fewest draw has 12 runs, the limit becomes 12.
    q.runs_limit = std::min(runs_mean - kRunsSpread * std::sqrt(runs_variance), *std::min_element(runs.begin(), runs.end()));

    // The fit's own weighted residuals, (g - model) / se.
    Vector d(n);
    for (Eigen::Index j = 0; j < n; ++j) {
        const AveragedPoint& p = points[static_cast<std::size_t>(j)];
        // The sign is g - model, the opposite of the fit's own residuals, so a positive value
        // means the curve lies above the model.
        d[j] = (p.g - fit.model.over(p.first_ns, p.last_ns)) / p.se;
    }
    // The fit's own value is taken rather than one recomputed from d.
    q.reduced_chi2 = fit.reduced_chi2;
    q.runs = sign_runs(d);
    q.judged = true;

    char text[256];
    std::string why;
    if (q.reduced_chi2 > q.chi2_limit) {
        std::snprintf(text, sizeof text,
                      "reduced chi-square %.3g where the segments' scatter gives %.2g (at most %.2g in 999 of 1000 "
                      "curves)",
                      q.reduced_chi2, q.chi2_expected, q.chi2_limit);
        why = text;
    }
    // Both tests can fail, and their texts are then joined by "; ".
    if (static_cast<double>(q.runs) < q.runs_limit) {
        std::snprintf(text, sizeof text, "%zu runs of residual signs where the segments' scatter gives %.3g (at least %.3g)",
                      q.runs, q.runs_expected, q.runs_limit);
        why += (why.empty() ? "" : "; ") + std::string(text);
    }
    if (why.empty()) return q;
    q.describes = false;
    // Stretches are searched only for a failing model, so a describing fit keeps an empty list.
    q.stretches = runaway_stretches(points, d);
    q.reason = why;
    if (!q.stretches.empty()) q.reason = stretches_text(q.stretches) + ": " + why;
    return q;
}

std::string fit_quality_warning(const std::vector<ModelFit>& fits, std::size_t primary) {
    const ModelFit& m = fits[primary];
    // The warning is empty when the primary fit was not judged or describes the curve.
    if (!m.quality.judged || m.quality.describes) return "";
    std::string others;
    std::size_t describing = 0;
    for (const ModelFit& f : fits)
        if (f.quality.judged && f.quality.describes) {
            others += (others.empty() ? "" : ", ") + std::string(model_title(f.settings.model));
            ++describing;
        }
    const std::string title = model_title(m.settings.model);
    std::string text;
    // The wording depends on whether this is the only fit, no fit describes the curve, or some
    // others do.
    if (fits.size() == 1)
        text = "the model " + title + " does not describe the curve: ";
    else if (describing == 0)
        text = "no model fitted describes the curve; the best supported, " + title + ", is reported: ";
    else
        text = "the best supported model, " + title + ", does not describe the curve (" + others +
               (describing == 1 ? " describes" : " describe") + " it, at a higher AICc): ";
    return text + m.quality.reason + "; its parameters belong to a model that does not describe the curve";
}

std::string stretches_text(const std::vector<ResidualStretch>& stretches) {
    // Two digits, without an exponent: "0.97", "49", "970".
    const auto number = [](double v) {
        char text[32];
        // 4.87 prints "4.9" and 49.4 prints "49". Values from 100 on are rounded to tens, so 973
        // prints "970".
        std::snprintf(text, sizeof text, v >= 100.0 ? "%.0f" : "%.2g", v >= 100.0 ? std::round(v / 10.0) * 10.0 : v);
        return std::string(text);
    };
    std::string text;
    constexpr std::size_t kNamed = 3;
    for (std::size_t i = 0; i < stretches.size() && i < kNamed; ++i) {
        const ResidualStretch& s = stretches[i];
        // One unit is chosen from the geometric mean of both ends, so the two ends print in the
        // same unit.
        const TimeUnit unit = time_unit_for(std::sqrt(s.first_ns * s.last_ns));
        const std::string first = number(s.first_ns / unit.ns), last = number(s.last_ns / unit.ns);
        // A stretch whose two ends round to the same text is named by a single lag.
        const std::string lags = first == last ? first : first + "\u2013" + last;
        char one[160];
        std::snprintf(one, sizeof one, "%s %s %s the model (to %+.0f errors)", lags.c_str(), unit.name,
                      s.below ? "below" : "above", s.extreme);
        text += (text.empty() ? "" : ", ") + std::string(one);
    }
    // For five stretches, three are named and " and at 2 more stretches" is appended.
    if (const std::size_t more = stretches.size() > kNamed ? stretches.size() - kNamed : 0; more > 0)
        text += " and at " + std::to_string(more) + (more == 1 ? " more stretch" : " more stretches");
    return "the curve lies " + text;
}

}  // namespace fcs::host
