// Quasi-logarithmic averaging of the correlation: consecutive lags pooled into
// bins whose widths grow geometrically, with standard errors from the scatter
// between segments of the measurement.
#pragma once

#include "pairs/lag_bins.h"

#include <cstdint>
#include <vector>

namespace fcs::host {

// Sum of Dromilt's per-lag pair counts over each bin that lies within them.
std::vector<std::int64_t> bin_pair_sums(const std::int32_t* acf, const LagBins& bins);

// Pair sums per bin with the photon and tick counts of one part of the run
// (pairs are counted with their later photon): the photons of the curve's
// first and second group (the same for an autocorrelation), and the
// directions summed (2 for A->B plus B->A). Uncorrelated photons give
// directions x photons x photons_second x (T - lag) / T^2 pairs at each lag.
struct PairSums {
    std::vector<std::int64_t> pairs;
    std::uint64_t photons = 0;
    std::uint64_t photons_second = 0;
    std::uint64_t ticks = 0;
    int directions = 1;
    double photon_pairs() const {
        return directions * static_cast<double>(photons) * static_cast<double>(photons_second);
    }
};

struct AveragedPoint {
    double lag_ns;             // mean lag of the bin
    double first_ns, last_ns;  // its first and last lag
    std::int64_t first_ticks, last_ticks;
    std::int64_t lags;         // lags in the bin
    std::int64_t pairs;        // pair count of the whole run over the bin
    double g;                  // normalized correlation of the whole run, pooled over the bin; NaN without pairs
    double se;                 // standard error: scatter of the segments' values / sqrt(segments); NaN without pairs
};

// The lag fields of bin `b`'s point: its first and last lag in ticks and ns,
// its mean lag and its number of lags.
void set_bin_lags(AveragedPoint& p, const LagBins& bins, std::size_t b, double clock_ns);

// The pooled normalized correlation of each bin: its pair sum over the sum of
// the pair counts that uncorrelated photons give, n_X n_Y (T - i) / T^2,
// minus 1: the normalizer's formula summed over the bin. A bin without
// pairs (the detector's dead time) has no value and no error: NaN for both. `segments` are the
// successive parts of the run; their values' scatter gives the standard error.
std::vector<AveragedPoint> average_correlation(const LagBins& bins, const PairSums& whole,
                                               const std::vector<PairSums>& segments, double clock_ns);

// Each segment's own normalized correlation per bin (NaN where the bin has
// no pairs in the whole run, or the segment has no photons): the curves whose
// scatter gives the standard errors, and what the fit-quality test draws its
// noise from.
std::vector<std::vector<double>> segment_correlations(const LagBins& bins, const PairSums& whole,
                                                      const std::vector<PairSums>& segments);

// The same points with g from the run without one of its segments (for the
// jackknife); the standard errors are kept.
std::vector<AveragedPoint> leave_segment_out(const std::vector<AveragedPoint>& points, const LagBins& bins,
                                             const PairSums& whole, const PairSums& segment);

// The pair counts that uncorrelated photons give over each bin, the
// normalization's denominator: (A/T)^2 times the sum over the bin's lags i of
// T - i, for A photons in T ticks. Pair sums and these sums add over runs on
// the same lags, so that the sum of the pairs over the sum of these, minus 1,
// pools runs exactly; for one run it is its own g.
std::vector<double> uncorrelated_pairs(const LagBins& bins, std::uint64_t photons, std::uint64_t ticks);

}  // namespace fcs::host
