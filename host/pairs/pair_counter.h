// The exact lag-binned pair counter. For lag bins [first, last] in clock
// ticks it counts the photon pairs whose first photon is in group X and
// whose second lies first to last ticks later in group Y: X = Y counts pairs
// of distinct photons (an autocorrelation), X != Y one direction of a
// cross-correlation. A bin's count is exactly the sum of the per-lag counts
// over its lags.
//
// Each group keeps the times of its photons within the largest lag (8 bytes
// each). For every distinct bin edge E and every group there is a pointer:
// the index of the first photon of the group that lies less than E ticks
// before now. Pointers only move forward as time goes on, so a photon costs
// work proportional to the number of edges, not to rate x largest lag; the
// photons of the group before the pointer of edge E number P(E), and a bin
// [first, last] holds P(first) - P(last + 1) of them. Summing the pointers
// per photon of the second group gives every bin's count at the end.
#pragma once

#include "pairs/lag_bins.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fcs::host {

class PairCounter {
public:
    // Bins in any order, overlaps allowed, lag 0 too. Throws
    // std::invalid_argument for no bins, a bin with last < first or first < 0,
    // a lag of 2^63 - 1, fewer than one group or more than 16. Photon times
    // stay below 2^63.
    PairCounter(const LagBins& bins, int groups);

    // One photon at `time` (ticks, never before the photon before) of
    // `group`; it is counted against the earlier photons of every group.
    void add(std::uint64_t time, int group) {
        advance(time);
        const std::size_t edges = edges_.size();
        for (int from = 0; from < groups_; ++from) {
            std::uint64_t* sum = &sums_[(static_cast<std::size_t>(from) * groups_ + group) * edges];
            const std::uint64_t* p = &pointer_[static_cast<std::size_t>(from) * edges];
            for (std::size_t e = 0; e < edges; ++e) sum[e] += p[e];
        }
        history_[group].push(time);
        ++photons_[group];
        last_time_ = time;
        if (!started_) {
            started_ = true;
            first_time_ = time;
        }
    }

    // Records were lost before the next photon: no pair may span the break.
    void forget();

    // A copy of everything counted so far.
    struct Snapshot {
        std::vector<std::uint64_t> sums;     // per (from, to, edge): the pointers summed
        std::vector<std::uint64_t> photons;  // per group
        std::uint64_t ticks = 0;             // from the first photon to the last
    };
    Snapshot snapshot() const { return {sums_, photons_, started_ ? last_time_ - first_time_ : 0}; }

    // The pairs of each bin, first photon in `from`, second in `to`, between
    // two snapshots (`before` nullptr: since the start).
    std::vector<std::uint64_t> pairs(const Snapshot& now, const Snapshot* before, int from, int to) const;
    std::vector<std::uint64_t> pairs(int from, int to) const { return pairs(snapshot(), nullptr, from, to); }

    int groups() const { return groups_; }
    std::uint64_t photons(int group) const { return photons_[group]; }
    // The photons held now, of every group: the memory, 8 bytes each.
    std::size_t held() const;

private:
    // The times of one group's photons, oldest first, in a ring that grows.
    struct History {
        std::vector<std::uint64_t> ring = std::vector<std::uint64_t>(64);
        std::uint64_t begin = 0, end = 0;  // absolute indices held: [begin, end)
        std::uint64_t at(std::uint64_t i) const { return ring[i & (ring.size() - 1)]; }
        void push(std::uint64_t time) {
            if (end - begin == ring.size()) grow();
            ring[end & (ring.size() - 1)] = time;
            ++end;
        }
        void grow();
    };

    // Moves every pointer to `now` and lets go of the photons beyond the
    // largest edge.
    void advance(std::uint64_t now) {
        const std::size_t edges = edges_.size();
        for (int g = 0; g < groups_; ++g) {
            History& h = history_[g];
            const std::uint64_t* ring = h.ring.data();
            const std::uint64_t mask = h.ring.size() - 1, end = h.end;
            std::uint64_t* p = &pointer_[static_cast<std::size_t>(g) * edges];
            for (std::size_t e = 0; e < edges; ++e) {
                // A photon at or before `reach` lies at least the edge's lag back.
                const auto reach = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(edges_[e]);
                std::uint64_t i = p[e];
                // Mostly 0 to 2 steps per photon: taken without branches,
                // then the rest in a loop that rarely runs.
                i += (i < end) & (static_cast<std::int64_t>(ring[i & mask]) <= reach);
                i += (i < end) & (static_cast<std::int64_t>(ring[i & mask]) <= reach);
                while (i < end && static_cast<std::int64_t>(ring[i & mask]) <= reach) ++i;
                __builtin_prefetch(ring + ((i + 8) & mask));
                p[e] = i;
            }
            h.begin = p[0];  // edges_[0] is the largest
        }
    }

    int groups_;
    std::vector<std::uint64_t> edges_;        // distinct bin edges (first, last + 1), largest first
    std::vector<std::size_t> first_edge_, end_edge_;  // per bin: the edges of first and last + 1
    std::vector<History> history_;
    std::vector<std::uint64_t> pointer_;      // per (group, edge): absolute index
    std::vector<std::uint64_t> sums_;         // per (from, to, edge)
    std::vector<std::uint64_t> photons_;
    std::uint64_t first_time_ = 0, last_time_ = 0;
    bool started_ = false;
};

}  // namespace fcs::host
