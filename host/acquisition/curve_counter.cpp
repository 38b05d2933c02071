#include "acquisition/curve_counter.h"

#include <algorithm>

namespace fcs::host {

CurveCounter::CurveCounter(const LagBins& bins, const std::optional<CrossChannels>& channels, int segments,
                           std::optional<std::uint64_t> records)
    : channels_(channels), group_of_(kHighestChannel + 1, 0), counter_(bins, channels ? 2 : 1) {
    if (channels_)
        for (unsigned c : channels_->second) group_of_[c] = 1;
    for (std::size_t k = 0; k < curve_names(channels_.has_value()).size(); ++k) ends_.emplace_back(segments, records);
}

std::vector<PairSums> CurveCounter::sums(const PairCounter::Snapshot& s) const {
    const auto to_sums = [&](int from, int to) {
        PairSums p;
        const auto pairs = counter_.pairs(s, nullptr, from, to);
        p.pairs.assign(pairs.begin(), pairs.end());
        p.photons = s.photons[static_cast<std::size_t>(from)];
        p.photons_second = s.photons[static_cast<std::size_t>(to)];
        p.ticks = s.ticks;
        return p;
    };
    if (!channels_) return {to_sums(0, 0)};
    std::vector<PairSums> out = {to_sums(0, 0), to_sums(1, 1), to_sums(0, 1), to_sums(1, 0)};
    PairSums both = out[2];
    for (std::size_t b = 0; b < both.pairs.size(); ++b) both.pairs[b] += out[3].pairs[b];
    both.directions = 2;
    out.push_back(both);
    return out;
}

void CurveCounter::segment_end() {
    most_held_ = std::max(most_held_, counter_.held());
    const auto now = sums(counter_.snapshot());
    for (std::size_t k = 0; k < now.size(); ++k) ends_[k].reached(now[k]);
}

std::vector<CurveCounts> CurveCounter::finish(std::uint64_t times) {
    most_held_ = std::max(most_held_, counter_.held());
    const auto whole = sums(counter_.snapshot());
    const auto names = curve_names(channels_.has_value());
    std::vector<CurveCounts> curves;
    for (std::size_t k = 0; k < whole.size(); ++k) {
        CurveCounts c;
        c.name = names[k];
        c.kind = !channels_ ? "auto" : k < 2 ? "auto" : k < 4 ? "cross" : "cross_sum";
        if (channels_) {
            const std::vector<unsigned>& a = channels_->first;
            const std::vector<unsigned>& b = channels_->second;
            c.first_channels = k == 1 || k == 3 ? b : a;
            c.second_channels = k == 0 || k == 3 ? a : b;
        }
        c.whole = whole[k];
        c.segments = ends_[k].finish(whole[k], times);
        curves.push_back(std::move(c));
    }
    return curves;
}

}  // namespace fcs::host
