/*
 * Pools the curves of a series bin by bin and judges which measurements are outliers. pool_curves
 * adds each curve's pairs and the uncorrelated pairs computed from its photons and ticks, so each
 * bin gets g = pairs / uncorrelated - 1. Its standard error comes either from the scatter of the
 * curves' own g or from each curve's own error, weighted by its share of the uncorrelated pairs.
 * With scatter errors it also builds one leave-one-out curve per measurement. find_outliers runs
 * judge over count rates and then diffusion times and appends every reason to that measurement's
 * string.
 */
#include "series/pooling.h"

#include "output/value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fcs::host {

PooledCurve pool_curves(const LagBins& bins, const std::vector<CurveSums>& curves, double clock_ns) {
    PooledCurve pooled;
    const std::size_t n = curves.size();
    // Scatter errors need at least kScatterCurves (3) curves, so the n - 1 divisor used later is
    // never zero on that path.
    pooled.errors_from_scatter = n >= kScatterCurves;
    std::vector<std::vector<double>> uncorrelated;
    // One vector per curve holding the expected uncorrelated pairs of each bin. It is used for the
    // pooled g, the weights and the leave-outs.
    for (const CurveSums& c : curves) uncorrelated.push_back(uncorrelated_pairs(bins, c.photons, c.ticks));
    std::vector<double> total_uncorrelated(bins.size(), 0.0);
    pooled.points.resize(bins.size());
    pooled.library_fit.assign(bins.size(), std::nan(""));
    for (std::size_t b = 0; b < bins.size(); ++b) {
        AveragedPoint& p = pooled.points[b];
        set_bin_lags(p, bins, b, clock_ns);
        p.pairs = 0;
        double u = 0.0, library = 0.0;
        for (std::size_t f = 0; f < n; ++f) {
            p.pairs += curves[f].pairs[b];
            u += uncorrelated[f][b];
            // The library fits are pooled as an uncorrelated-pair-weighted mean of fit + 1. For
            // example, with u = 100 and fit 0.5 in one curve and u = 300 and fit 0.1 in another,
            // (150 + 330) / 400 - 1 = 0.2.
            library += uncorrelated[f][b] * (curves[f].library_fit[b] + 1.0);
        }
        total_uncorrelated[b] = u;
        pooled.library_fit[b] = library / u - 1.0;
        // A bin with no pairs in any curve gets NaN for g and se, but its library fit is still set
        // above.
        if (p.pairs == 0) {
            p.g = p.se = std::nan("");
            continue;
        }
        // For example, 1200 pairs against 1000 uncorrelated pairs gives g = 0.2.
        p.g = static_cast<double>(p.pairs) / u - 1.0;
        double variance = 0.0;
        for (std::size_t f = 0; f < n; ++f) {
            // Each curve's weight is its share of the bin's uncorrelated pairs, so the weights sum
            // to 1.
            const double w = uncorrelated[f][b] / u;
            if (pooled.errors_from_scatter) {
                const double g = static_cast<double>(curves[f].pairs[b]) / uncorrelated[f][b] - 1.0;
                variance += w * w * (g - p.g) * (g - p.g);
            } else {
                // With too few curves, the curves' own errors are propagated through the weighted
                // mean. A NaN se in any curve makes this bin's se NaN.
                variance += w * w * curves[f].se[b] * curves[f].se[b];
            }
        }
        // Scales the scatter by n / (n - 1) because it is measured about a mean taken from the
        // same curves. For n = 3 the factor is 1.5.
        if (pooled.errors_from_scatter) variance *= static_cast<double>(n) / static_cast<double>(n - 1);
        p.se = std::sqrt(variance);
    }
    if (!pooled.errors_from_scatter) return pooled;
    for (std::size_t f = 0; f < n; ++f) {
        // Copies the pooled points so that lags, pairs and se stay as pooled; only g is recomputed
        // for each bin.
        std::vector<AveragedPoint> rest = pooled.points;
        for (std::size_t b = 0; b < bins.size(); ++b) {
            // Removing curve f's pairs and its uncorrelated pairs from the bin's totals gives the
            // pool without f. Bins with no pairs keep their NaN g.
            const std::int64_t pairs = rest[b].pairs - curves[f].pairs[b];
            if (rest[b].pairs > 0)
                rest[b].g = static_cast<double>(pairs) / (total_uncorrelated[b] - uncorrelated[f][b]) - 1.0;
        }
        pooled.leave_outs.push_back(std::move(rest));
    }
    return pooled;
}

// Renders the criterion that judge applies from the same constants, so the text follows any change
// to them.
std::string outlier_criterion_text() {
    char text[256];
    std::snprintf(text, sizeof text,
                  "a count rate or diffusion time more than %g robust standard deviations (1.4826 times the median "
                  "absolute deviation) and more than %g%% from the series' median; judged with %zu or more files",
                  kOutlierDeviations, 100.0 * kOutlierShare, kScatterCurves);
    return text;
}

namespace {

// Takes its argument by value because it sorts it. With an even count it averages the middle two
// values, so {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The measurements of one quantity that depart from the median; `text` puts
// a value in words.
template <class Text>
void judge(const std::vector<std::optional<double>>& values, const char* what, Text text,
           std::vector<std::string>& reasons) {
    std::vector<double> present;
    for (const auto& v : values)
        if (v) present.push_back(*v);
    // When fewer than kScatterCurves values are present, nothing is judged and no reason is added.
    if (present.size() < kScatterCurves) return;
    const double m = median(present);
    std::vector<double> deviations;
    for (double v : present) deviations.push_back(std::fabs(v - m));
    // Scales the median absolute deviation by 1.4826, which makes it match the standard deviation
    // for normally distributed values.
    const double sigma = 1.4826 * median(deviations);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        const double off = std::fabs(*values[i] - m);
        // Both tests must pass. With median 100 and sigma 2, a value of 115 is 15 off, which
        // exceeds 10 but not 25, so it is not flagged; 130 is flagged. If sigma is 0, only the
        // share test decides.
        if (off > kOutlierDeviations * sigma && off > kOutlierShare * std::fabs(m)) {
            char reason[256];
            std::snprintf(reason, sizeof reason, "%s %s against the median %s (%.2g times)", what,
                          text(*values[i]).c_str(), text(m).c_str(), *values[i] / m);
            // A measurement flagged on both quantities gets both reasons, joined with "; ".
            if (!reasons[i].empty()) reasons[i] += "; ";
            reasons[i] += reason;
        }
    }
}

}  // namespace

std::vector<std::string> find_outliers(const std::vector<double>& count_rates_hz,
                                       const std::vector<std::optional<double>>& td_ns) {
    std::vector<std::string> reasons(count_rates_hz.size());
    // The count rates are wrapped as optionals so that both quantities go through judge; every
    // rate is present.
    judge(std::vector<std::optional<double>>(count_rates_hz.begin(), count_rates_hz.end()), "count rate",
          [](double hz) {
              char t[32];
              std::snprintf(t, sizeof t, "%.4g kHz", hz / 1e3);
              return std::string(t);
          },
          reasons);
    judge(td_ns, "diffusion time", [](double ns) { return time_text(ns); }, reasons);
    return reasons;
}

}  // namespace fcs::host
