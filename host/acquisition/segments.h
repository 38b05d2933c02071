// Where the segments for the standard errors end. The feed takes a snapshot
// of the running pair sums and counts at each end; the segments are the
// differences of successive snapshots.
//
// With the number of inter-photon times known (a regular file, scanned
// first), the run is cut into `segments` shares that differ by at most one.
// A stream's length is known only at its end: a snapshot is taken every K
// inter-photon times (K = 1 at first), and whenever 2 x `segments` are held,
// every second one is dropped, which merges neighbours in pairs, and K
// doubles. At the end the part after the last snapshot becomes a segment of
// its own when it holds at least K / 2 times, else it joins the last one; so
// any stream ends with `segments` to 2 x `segments` segments (fewer only when
// it has fewer times) of K times, save the last, which has K / 2 to 3K / 2.
#pragma once

#include "analysis/averaging.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace fcs::host {

class SegmentEnds {
public:
    // `total`: the inter-photon times of the whole run, when known.
    SegmentEnds(int segments, std::optional<std::uint64_t> total);

    // The count of inter-photon times at which the next snapshot is due.
    std::uint64_t next() const;
    // The snapshot (running sums since the start) taken at next().
    void reached(PairSums snapshot);
    // The segments, given the snapshot at the end of the run, which holds
    // `times` inter-photon times.
    std::vector<PairSums> finish(const PairSums& whole, std::uint64_t times);

private:
    int segments_;
    std::vector<std::uint64_t> known_ends_;  // empty for a stream
    std::uint64_t step_ = 1;                 // K, for a stream
    std::vector<PairSums> snapshots_;        // running sums at each end reached
};

}  // namespace fcs::host
