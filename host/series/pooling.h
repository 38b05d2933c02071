// Pooling the curves of a series of measurements: their pair sums and their
// normalization sums added bin by bin, which is exact, and the outliers that
// stay out of the pool.
#pragma once

#include "analysis/averaging.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// One measurement's curve on the lag bins that every pooled curve shares.
struct CurveSums {
    std::vector<std::int64_t> pairs;  // pair sum of each bin
    std::uint64_t photons = 0, ticks = 0;
    std::vector<double> se;           // its own standard error (from its segments); NaN where none
    std::vector<double> library_fit;  // the libraries' fitted curve, normalized over each bin
};

// Standard errors from the scatter between the curves take this many of them;
// with fewer they come from each curve's own (its segments).
inline constexpr std::size_t kScatterCurves = 3;

struct PooledCurve {
    std::vector<AveragedPoint> points;
    std::vector<double> library_fit;
    bool errors_from_scatter = false;
    // The curve without each measurement in turn (the errors kept), for the
    // jackknife; empty with fewer than kScatterCurves measurements.
    std::vector<std::vector<AveragedPoint>> leave_outs;
};

// g = (sum of the pairs) / (sum of the uncorrelated pairs) - 1 over the
// curves, bin by bin. The standard error is that of this weighted mean of the
// curves' own g (weights: their uncorrelated pairs): from their scatter with
// kScatterCurves or more, otherwise from their own errors.
PooledCurve pool_curves(const LagBins& bins, const std::vector<CurveSums>& curves, double clock_ns);

// The outlier criterion: a measurement whose count rate or diffusion time
// lies more than kOutlierDeviations robust standard deviations (1.4826 times
// the median absolute deviation) and more than kOutlierShare of the median
// from the median of the series. Judged with kScatterCurves or more.
inline constexpr double kOutlierDeviations = 5.0;
inline constexpr double kOutlierShare = 0.25;
std::string outlier_criterion_text();

// For each measurement, why it is an outlier, or an empty string. A missing
// diffusion time (no fit) is not judged.
std::vector<std::string> find_outliers(const std::vector<double>& count_rates_hz,
                                       const std::vector<std::optional<double>>& td_ns);

}  // namespace fcs::host
