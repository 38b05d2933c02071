#include "pairs/lag_bins.h"

#include <algorithm>
#include <cmath>

namespace fcs::host {

LagBins quasi_log_bins(std::int64_t largest, int per_decade) {
    LagBins bins;
    const double ratio = std::pow(10.0, 1.0 / per_decade);
    for (std::int64_t first = 1; first <= largest;) {
        const auto end = std::max<std::int64_t>(first + 1, std::llround(static_cast<double>(first) * ratio));
        const std::int64_t last = std::min<std::int64_t>(end - 1, largest);
        bins.first.push_back(first);
        bins.last.push_back(last);
        first = last + 1;
    }
    return bins;
}

}  // namespace fcs::host
