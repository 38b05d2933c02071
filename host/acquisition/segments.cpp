/*
 * Turns snapshots of running pair sums into per-segment sums for the standard errors. The
 * constructor fixes the ends when the run's length is known. For a stream, the caller loops over
 * next() and reached(), handing in the snapshot due at each end, and the held snapshots are
 * thinned as they pile up. finish() is called once with the final snapshot and subtracts each
 * snapshot from the one before.
 */
#include "acquisition/segments.h"

#include <algorithm>
#include <limits>

namespace fcs::host {

namespace {

PairSums difference(const PairSums& now, const PairSums* before) {
    PairSums d;
    d.pairs.resize(now.pairs.size());
    // Each bin's sum minus the earlier snapshot's; a null `before` makes the first segment the
    // snapshot itself, the sums since the start.
    for (std::size_t b = 0; b < now.pairs.size(); ++b) d.pairs[b] = now.pairs[b] - (before ? before->pairs[b] : 0);
    d.photons = now.photons - (before ? before->photons : 0);
    d.photons_second = now.photons_second - (before ? before->photons_second : 0);
    // directions is a per-curve factor, not a running count, so it is copied rather than
    // subtracted.
    d.directions = now.directions;
    d.ticks = now.ticks - (before ? before->ticks : 0);
    return d;
}

}  // namespace

SegmentEnds::SegmentEnds(int segments, std::optional<std::uint64_t> total) : segments_(segments) {
    if (!total) return;
    // With fewer times than segments there is one segment per time. Example: total 10 and segments
    // 3 give ends 3, 6 and 10 (10·1/3, 10·2/3, 10·3/3 in integer division).
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(segments), *total);
    for (std::uint64_t k = 1; k <= n; ++k) known_ends_.push_back(*total * k / n);
}

std::uint64_t SegmentEnds::next() const {
    // Past the last known end, the largest count is returned, so no further snapshot falls due.
    if (!known_ends_.empty())
        return snapshots_.size() < known_ends_.size() ? known_ends_[snapshots_.size()]
                                                      : std::numeric_limits<std::uint64_t>::max();
    // For a stream the ends lie at multiples of K: with 3 snapshots held and K 4, the next is due
    // at 16.
    return (snapshots_.size() + 1) * step_;
}

void SegmentEnds::reached(PairSums snapshot) {
    snapshots_.push_back(std::move(snapshot));
    if (!known_ends_.empty() || snapshots_.size() < 2 * static_cast<std::size_t>(segments_)) return;
    for (std::size_t k = 0; k < static_cast<std::size_t>(segments_); ++k)
        snapshots_[k] = std::move(snapshots_[2 * k + 1]);
    snapshots_.resize(static_cast<std::size_t>(segments_));
    step_ *= 2;
}

std::vector<PairSums> SegmentEnds::finish(const PairSums& whole, std::uint64_t times) {
    if (known_ends_.empty()) {
        // rest is the count of times past the last end. For K 4, 5 snapshots and times 22, rest is
        // 2; since 2·2 >= 4, it becomes its own segment.
        const std::uint64_t rest = times - snapshots_.size() * step_;
        if (snapshots_.empty() || 2 * rest >= step_)
            snapshots_.push_back(whole);
        else
            snapshots_.back() = whole;
    }
    std::vector<PairSums> segments;
    for (std::size_t k = 0; k < snapshots_.size(); ++k)
        segments.push_back(difference(snapshots_[k], k > 0 ? &snapshots_[k - 1] : nullptr));
    return segments;
}

}  // namespace fcs::host
