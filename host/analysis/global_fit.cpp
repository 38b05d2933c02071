/*
 * Fits one model to several curves at once through one packed parameter vector. Each curve's G_inf
 * and 1/N come first in the vector, then the shared values. fit_global keeps each curve's usable
 * points and calls fit_once. fit_once runs Levenberg-Marquardt on the residuals of all curves
 * stacked, then takes covariance errors from the inverse of J^T J. With three or more curves,
 * fit_global refits with each curve left out, starting from the whole fit's models, for jackknife
 * errors on the shared parameters.
 */
#include "analysis/global_fit.h"

#include "analysis/fit_parameters.h"

#include <unsupported/Eigen/LevenbergMarquardt>

namespace fcs::host {

namespace {

using Matrix = Eigen::MatrixXd;

// The global parameters: G_inf and 1/N of each curve in turn, then the shared
// ones as the fit of one curve holds them (ln tD, the structure factor's
// angle, the triplet's two). Curve i's own parameter vector is its two
// followed by the shared ones.
struct GlobalParameters {
    Parameters one;
    std::size_t curves;
    // For example, with one.count() = 4 and 3 curves, shared() is 2 and count() is 8.
    int shared() const { return one.count() - 2; }
    int count() const { return static_cast<int>(2 * curves) + shared(); }
    // Curve 1 of that example takes g[2] and g[3], followed by g[6] and g[7].
    Vector of_curve(const Vector& g, std::size_t i) const {
        Vector p(one.count());
        p[0] = g[static_cast<Eigen::Index>(2 * i)];
        p[1] = g[static_cast<Eigen::Index>(2 * i + 1)];
        p.tail(shared()) = g.tail(shared());
        return p;
    }
};

struct GlobalResiduals : Eigen::DenseFunctor<double> {
    GlobalResiduals(const std::vector<std::vector<AveragedPoint>>& curves_, const GlobalParameters& parameters_,
                    int points)
        : Eigen::DenseFunctor<double>(parameters_.count(), points), curves(curves_), parameters(parameters_) {}

    // Rows follow curve order and then point order, and their total must equal the `points` given
    // to the constructor.
    int operator()(const Vector& g, Vector& r) const {
        Eigen::Index row = 0;
        for (std::size_t i = 0; i < curves.size(); ++i) {
            const DiffusionModel m = parameters.one.model(parameters.of_curve(g, i));
            for (const AveragedPoint& q : curves[i]) r[row++] = (m.over(q.first_ns, q.last_ns) - q.g) / q.se;
        }
        return 0;
    }

    int df(const Vector& g, Matrix& jacobian) const {
        central_differences(*this, g, jacobian);
        return 0;
    }

    // Both are held by reference, so the curves and parameters must outlive the functor.
    const std::vector<std::vector<AveragedPoint>>& curves;
    const GlobalParameters& parameters;
};

GlobalFit fit_once(const std::vector<std::vector<AveragedPoint>>& curves, const DiffusionFitSettings& settings,
                   const std::vector<DiffusionModel>& starts) {
    GlobalFit fit;
    fit.settings = settings;
    double last_lag_ns = 0.0;  // the second of two components stays within every curve's lags
    for (const auto& c : curves)
        if (!c.empty()) last_lag_ns = last_lag_ns == 0.0 ? c.back().last_ns : std::min(last_lag_ns, c.back().last_ns);
    const GlobalParameters parameters{Parameters{settings, last_lag_ns}, curves.size()};
    std::size_t points = 0;
    for (const auto& c : curves) points += c.size();
    fit.points = points;
    fit.unknowns = parameters.count();
    // Three curves with 2 shared parameters make 8 unknowns, so at least 10 points are needed.
    if (curves.empty() || points < static_cast<std::size_t>(fit.unknowns) + 2) {
        fit.problem = "too few averaged points with a standard error in the fit range (" + std::to_string(points) + ")";
        return fit;
    }
    Vector g(parameters.count());
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const Vector p = parameters.one.start(starts[i]);
        g[static_cast<Eigen::Index>(2 * i)] = p[0];
        g[static_cast<Eigen::Index>(2 * i + 1)] = p[1];
        // Each curve's own two values come from its own start, but the shared values come only
        // from the first start.
        if (i == 0) g.tail(parameters.shared()) = p.tail(parameters.shared());
    }
    GlobalResiduals residuals(curves, parameters, static_cast<int>(points));
    Eigen::LevenbergMarquardt<GlobalResiduals> lm(residuals);
    lm.setMaxfev(4000);
    using namespace Eigen::LevenbergMarquardtSpace;
    const auto status = lm.minimize(g);
    // These statuses are treated as failures; any other status is accepted as converged.
    if (status == ImproperInputParameters || status == TooManyFunctionEvaluation || status == UserAsked) {
        fit.problem = status == TooManyFunctionEvaluation ? "the fit did not converge" : "the fit could not start";
        return fit;
    }
    for (std::size_t i = 0; i < curves.size(); ++i) {
        fit.curves.push_back(parameters.one.model(parameters.of_curve(g, i)));
        // The negated comparison also rejects a NaN amplitude.
        if (!(fit.curves.back().amplitude > 0.0) || !std::isfinite(fit.curves.back().td_ns)) {
            fit.problem = "the fit ended at a curve without a positive amplitude";
            return fit;
        }
    }
    Vector r(static_cast<Eigen::Index>(points));
    residuals(g, r);
    Matrix jacobian(static_cast<Eigen::Index>(points), parameters.count());
    residuals.df(g, jacobian);
    // The residuals are already divided by se, so the inverse of J^T J is the covariance with no
    // chi-square scaling.
    const Eigen::FullPivLU<Matrix> lu(jacobian.transpose() * jacobian);
    if (!r.allFinite() || !lu.isInvertible()) {
        fit.problem = "the fit ended where its parameters are not determined";
        return fit;
    }
    const Matrix inverse = lu.inverse();
    for (std::size_t i = 0; i < curves.size(); ++i) {
        const auto k = static_cast<Eigen::Index>(2 * i);
        const double amplitude = fit.curves[i].amplitude;
        // N = 1/amplitude, so its error is the amplitude's error divided by amplitude^2.
        fit.se_offset.push_back(std::sqrt(inverse(k, k)));
        fit.se_molecules.push_back(std::sqrt(inverse(k + 1, k + 1)) / (amplitude * amplitude));
    }
    // The shared parameters' errors by the chain rule of their transforms,
    // as for one curve.
    const Eigen::Index s = 2 * static_cast<Eigen::Index>(curves.size());
    // Local indexes 0 and 1 are the curve's own values, so local index 2 maps to s. With 2 curves,
    // s = 4.
    const auto variance = [&](int local) { return inverse(s + local - 2, s + local - 2); };
    const DiffusionModel& m = fit.curves.front();
    const Vector shared = parameters.of_curve(g, 0);
    // tD is the exponential of ln tD, so its error is tD times the error of ln tD.
    fit.se_shared[kTd] = m.td_ns * std::sqrt(variance(2));
    if (const int k = parameters.one.kappa_at(); k >= 0)
        fit.se_shared[kKappa] = std::fabs(parameters.one.dkappa(shared)) * std::sqrt(variance(k));
    if (const int t = parameters.one.triplet_at(); t >= 0) {
        fit.se_shared[kTriplet] = m.triplet * (1.0 - logistic(shared[t])) * std::sqrt(variance(t));
        const double db = 1.0 - logistic(shared[t + 1]);
        // This is the covariance between ln tD (at s) and the triplet's second value (at s + t -
        // 1).
        const double cross = inverse(s, s + t - 1);
        fit.se_shared[kTripletTime] =
            m.triplet_ns * std::sqrt(std::max(0.0, variance(2) + db * db * variance(t + 1) + 2.0 * db * cross));
    }
    fit.chi2 = r.squaredNorm();
    // The point-count check above ensures at least 2 degrees of freedom.
    fit.degrees_of_freedom = static_cast<int>(points) - parameters.count();
    fit.reduced_chi2 = fit.chi2 / fit.degrees_of_freedom;
    fit.done = true;
    return fit;
}

}  // namespace

GlobalFit fit_global(const std::vector<std::vector<AveragedPoint>>& all, const DiffusionFitSettings& settings,
                     const std::vector<DiffusionModel>& starts) {
    std::vector<std::vector<AveragedPoint>> curves;
    for (const auto& c : all) curves.push_back(usable(c));
    GlobalFit fit = fit_once(curves, settings, starts);
    // With fewer than three curves, no jackknife is run, and error() reports the covariance.
    if (!fit.done || curves.size() < 3) return fit;
    // Jackknife over the curves, each fit started from the whole one.
    std::vector<GlobalFit> rest;
    for (std::size_t left = 0; left < curves.size(); ++left) {
        std::vector<std::vector<AveragedPoint>> others;
        std::vector<DiffusionModel> from;
        for (std::size_t i = 0; i < curves.size(); ++i)
            if (i != left) {
                others.push_back(curves[i]);
                from.push_back(fit.curves[i]);
            }
        rest.push_back(fit_once(others, settings, from));
        // If any leave-out fit fails, the whole fit returns with jackknife_done still false.
        if (!rest.back().done) return fit;
    }
    const auto n = static_cast<double>(rest.size());
    for (const Param p : {kTd, kKappa, kTriplet, kTripletTime}) {
        if (fit.se_shared[p] == 0.0) continue;  // not a fitted parameter of this model
        double mean = 0.0, squares = 0.0;
        for (const GlobalFit& f : rest) mean += f.curves.front().value(p) / n;
        for (const GlobalFit& f : rest) squares += (f.curves.front().value(p) - mean) * (f.curves.front().value(p) - mean);
        // This is the jackknife variance, (n - 1)/n times the sum of squares about the leave-out
        // mean.
        fit.se_jackknife[p] = std::sqrt(squares * (n - 1.0) / n);
    }
    fit.jackknife_done = true;
    fit.jackknife_fits = rest.size();
    return fit;
}

}  // namespace fcs::host
