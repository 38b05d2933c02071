// A synthetic averaged curve for the analysis tests, where the truth is exact.
#pragma once

#include "analysis/averaging.h"
#include "analysis/physical_fit.h"

#include <cstdint>
#include <vector>

namespace fcs::host {

// Averaged points of `model` on quasi-logarithmic bins of 12.5 ns lags up to
// `mtau`, with a relative error of 1 % of the amplitude and a deterministic
// alternating disturbance of half an error.
inline std::vector<AveragedPoint> curve(const DiffusionModel& model, std::int32_t mtau) {
    const LagBins bins = quasi_log_bins(mtau, 10);
    std::vector<AveragedPoint> points;
    for (std::size_t b = 0; b < bins.size(); ++b) {
        AveragedPoint p{};
        p.first_ns = bins.first[b] * 12.5;
        p.last_ns = bins.last[b] * 12.5;
        p.lag_ns = (p.first_ns + p.last_ns) / 2.0;
        p.lags = bins.last[b] - bins.first[b] + 1;
        p.pairs = 1000;
        p.se = 0.01 * model.amplitude;
        p.g = model.over(p.first_ns, p.last_ns) + (b % 2 ? 0.5 : -0.5) * p.se;
        points.push_back(p);
    }
    return points;
}

}  // namespace fcs::host
