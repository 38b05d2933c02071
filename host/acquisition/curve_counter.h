// The binned curves of a run: the merged autocorrelation of every kept
// photon, or with --cross the five curves of two channel groups A and B
// (A and B alone, A->B with the A photon first, B->A, and their sum), each
// counted exactly by the pair counter over the whole range of lags, with its
// photon counts and its segments for the errors.
#pragma once

#include "acquisition/segments.h"
#include "analysis/averaging.h"
#include "cli/options.h"
#include "pairs/pair_counter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

struct CurveCounts {
    std::string name;  // merged; with --cross: A, B, AB, BA, cross
    std::string kind;  // auto, cross (one direction), cross_sum
    std::vector<unsigned> first_channels, second_channels;
    PairSums whole;
    std::vector<PairSums> segments;
};

class CurveCounter {
public:
    // `channels`: the kept photons' channels in two groups, or none (merged).
    CurveCounter(const LagBins& bins, const std::optional<CrossChannels>& channels, int segments,
                 std::optional<std::uint64_t> records);

    // The first photon, then each inter-photon time with its channel word.
    void start(std::uint16_t channel) { counter_.add(0, group(channel)); }
    void add(std::uint32_t tau, std::uint16_t word) {
        now_ += tau;
        if (word & kBreakBefore) [[unlikely]]
            counter_.forget();
        counter_.add(now_, group(word));
    }

    // The count of inter-photon times at which the next segment ends, and
    // the call there.
    std::uint64_t next_segment_end() const { return ends_.front().next(); }
    void segment_end();
    std::vector<CurveCounts> finish(std::uint64_t times);
    // Photons held for the longest lag, at most (8 bytes each).
    std::size_t most_held() const { return most_held_; }

private:
    int group(std::uint16_t word) const { return group_of_[word & kChannelMask]; }
    std::vector<PairSums> sums(const PairCounter::Snapshot& s) const;

    std::optional<CrossChannels> channels_;
    std::vector<std::uint8_t> group_of_;  // per channel
    PairCounter counter_;
    std::vector<SegmentEnds> ends_;  // per curve
    std::uint64_t now_ = 0;
    std::size_t most_held_ = 0;
};

}  // namespace fcs::host
