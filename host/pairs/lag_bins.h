// Bins of lags in clock ticks, for the pair counter and the averaged curve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fcs::host {

// Each bin holds the lags [first, last], in ticks.
struct LagBins {
    std::vector<std::int64_t> first, last;
    std::size_t size() const { return first.size(); }
};

// Quasi-logarithmic bins of lags from 1 to `largest`: single lags while the
// geometric step is below one tick, then about `per_decade` bins per decade.
// Lag 0 is left out: it holds no pairs of an autocorrelation's distinct
// photons at different times.
LagBins quasi_log_bins(std::int64_t largest, int per_decade);

}  // namespace fcs::host
