/*
 * Turns pair counts per lag into binned, normalized correlations with standard errors. Pair counts
 * are summed over each bin's lags and divided by the count that uncorrelated photons give over the
 * same lags, worked out from photon counts and ticks. The whole run gives g. Each segment's own
 * curve, normalized the same way, gives the scatter behind the standard error. leave_segment_out()
 * recomputes g without one segment, and uncorrelated_pairs() gives the denominator alone so that
 * runs can be pooled.
 */
#include "analysis/averaging.h"

#include <cmath>

namespace fcs::host {

std::vector<std::int64_t> bin_pair_sums(const std::int32_t* acf, const LagBins& bins) {
    std::vector<std::int64_t> sums(bins.size(), 0);
    for (std::size_t b = 0; b < bins.size(); ++b)
        for (std::int64_t i = bins.first[b]; i <= bins.last[b]; ++i) sums[b] += acf[i];
    return sums;
}

namespace {

// Sum over the bin's lags of the tick pairs that lie i ticks apart: T - i for
// a run of T ticks, or T for a segment whose earlier photons may lie in the
// segment before it.
double tick_pairs(const LagBins& bins, std::size_t b, double ticks, bool from_start) {
    // n is the count of lags in the bin, and lag_sum sums first to last as an arithmetic series.
    // Bin 4 to 7 gives n 4 and lag_sum 22; for T 1000 the tick pairs are 4000 - 22 = 3978.
    const double n = static_cast<double>(bins.last[b] - bins.first[b]) + 1.0;
    const double lag_sum = (static_cast<double>(bins.first[b]) + static_cast<double>(bins.last[b])) * n / 2.0;
    return from_start ? n * ticks - lag_sum : n * ticks;
}

double normalized(double pairs, double photon_pairs, double ticks, double tick_pair_sum) {
    // Divides the pairs by their expected count, photon_pairs·tick_pair_sum/T², then subtracts 1,
    // so uncorrelated photons give about 0.
    return pairs / (photon_pairs / (ticks * ticks) * tick_pair_sum) - 1.0;
}

}  // namespace

std::vector<std::vector<double>> segment_correlations(const LagBins& bins, const PairSums& whole,
                                                      const std::vector<PairSums>& segments) {
    std::vector<std::vector<double>> curves;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const PairSums& seg = segments[s];
        std::vector<double> g(bins.size(), std::nan(""));
        // A segment with no photons in either group, or with no ticks, keeps NaN in every bin.
        if (seg.photons > 0 && seg.photons_second > 0 && seg.ticks > 0) {
            const auto ticks = static_cast<double>(seg.ticks);
            // Only bins with pairs in the whole run get a value. Only the first segment, which
            // begins at the run's start, subtracts the lags; later ones use n·T, since their pairs
            // may reach back into the segment before.
            for (std::size_t b = 0; b < bins.size(); ++b)
                if (whole.pairs[b] > 0)
                    g[b] = normalized(static_cast<double>(seg.pairs[b]), seg.photon_pairs(), ticks,
                                      tick_pairs(bins, b, ticks, s == 0));
        }
        curves.push_back(std::move(g));
    }
    return curves;
}

void set_bin_lags(AveragedPoint& p, const LagBins& bins, std::size_t b, double clock_ns) {
    p.first_ticks = bins.first[b];
    p.last_ticks = bins.last[b];
    p.first_ns = static_cast<double>(bins.first[b]) * clock_ns;
    p.last_ns = static_cast<double>(bins.last[b]) * clock_ns;
    p.lag_ns = (p.first_ns + p.last_ns) / 2.0;
    p.lags = bins.last[b] - bins.first[b] + 1;
}

std::vector<AveragedPoint> average_correlation(const LagBins& bins, const PairSums& whole,
                                               const std::vector<PairSums>& segments, double clock_ns) {
    std::vector<AveragedPoint> points(bins.size());
    const std::vector<std::vector<double>> curves = segment_correlations(bins, whole, segments);
    const auto T = static_cast<double>(whole.ticks);
    for (std::size_t b = 0; b < bins.size(); ++b) {
        AveragedPoint& p = points[b];
        set_bin_lags(p, bins, b, clock_ns);
        p.pairs = whole.pairs[b];
        if (p.pairs == 0) {
            p.g = p.se = std::nan("");
            continue;
        }
        // The whole run is normalized as a run from its start.
        p.g = normalized(static_cast<double>(whole.pairs[b]), whole.photon_pairs(), T, tick_pairs(bins, b, T, true));

        // Welford's running mean and sum of squared deviations.
        double mean = 0.0, squares = 0.0;
        std::size_t used = 0;
        for (const std::vector<double>& curve : curves) {
            const double g = curve[b];
            // Segments with NaN are skipped, so used can be smaller than the segment count.
            if (std::isnan(g)) continue;
            ++used;
            const double delta = g - mean;
            mean += delta / static_cast<double>(used);
            // squares accumulates the sum of squared deviations from the running mean, which by
            // the end is the mean of all used values.
            squares += delta * (g - mean);
        }
        if (used >= 2) {
            const double n = static_cast<double>(used);
            // Sample variance divided by n, then square-rooted, gives the error of the mean; fewer
            // than two values give no scatter and so NaN.
            p.se = std::sqrt(squares / (n - 1.0) / n);
        } else {
            p.se = std::nan("");
        }
    }
    return points;
}

std::vector<AveragedPoint> leave_segment_out(const std::vector<AveragedPoint>& points, const LagBins& bins,
                                             const PairSums& whole, const PairSums& segment) {
    std::vector<AveragedPoint> rest(points);
    PairSums others = whole;
    others.photons -= segment.photons;
    others.photons_second -= segment.photons_second;
    // The rest's photons and ticks are the whole run's minus the segment's; pairs are reduced the
    // same way below.
    const auto ticks = static_cast<double>(whole.ticks - segment.ticks);
    // The rest is normalized as a run from its start, and se is kept from points; bins without
    // pairs keep their NaN.
    for (std::size_t b = 0; b < bins.size(); ++b)
        if (points[b].pairs > 0)
            rest[b].g = normalized(static_cast<double>(whole.pairs[b] - segment.pairs[b]), others.photon_pairs(), ticks,
                               tick_pairs(bins, b, ticks, true));
    return rest;
}

std::vector<double> uncorrelated_pairs(const LagBins& bins, std::uint64_t photons, std::uint64_t ticks) {
    const auto T = static_cast<double>(ticks);
    const double rate = static_cast<double>(photons) / T;
    std::vector<double> sums(bins.size());
    // Squares one rate, so both groups share the same photon count and directions is taken as 1.
    for (std::size_t b = 0; b < bins.size(); ++b) sums[b] = rate * rate * tick_pairs(bins, b, T, true);
    return sums;
}

}  // namespace fcs::host
