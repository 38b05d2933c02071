#include "pairs/pair_counter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace fcs::host {

namespace {

constexpr int kMostGroups = 16;

std::size_t edge_index(const std::vector<std::uint64_t>& edges, std::uint64_t edge) {
    return static_cast<std::size_t>(
        std::lower_bound(edges.begin(), edges.end(), edge, std::greater<std::uint64_t>()) - edges.begin());
}

}  // namespace

PairCounter::PairCounter(const LagBins& bins, int groups) : groups_(groups) {
    if (groups < 1 || groups > kMostGroups)
        throw std::invalid_argument("pair counter: " + std::to_string(groups) + " groups (1 to 16)");
    if (bins.first.size() != bins.last.size()) throw std::invalid_argument("pair counter: first and last differ in length");
    if (bins.size() == 0) throw std::invalid_argument("pair counter: no bins");
    for (std::size_t b = 0; b < bins.size(); ++b) {
        if (bins.first[b] < 0 || bins.last[b] < bins.first[b])
            throw std::invalid_argument("pair counter: bin " + std::to_string(b) + " is no lag range");
        if (bins.last[b] == std::numeric_limits<std::int64_t>::max())
            throw std::invalid_argument("pair counter: bin " + std::to_string(b) + " reaches 2^63 - 1 ticks");
        edges_.push_back(static_cast<std::uint64_t>(bins.first[b]));
        edges_.push_back(static_cast<std::uint64_t>(bins.last[b]) + 1);
    }
    std::sort(edges_.begin(), edges_.end(), std::greater<std::uint64_t>());
    edges_.erase(std::unique(edges_.begin(), edges_.end()), edges_.end());
    for (std::size_t b = 0; b < bins.size(); ++b) {
        first_edge_.push_back(edge_index(edges_, static_cast<std::uint64_t>(bins.first[b])));
        end_edge_.push_back(edge_index(edges_, static_cast<std::uint64_t>(bins.last[b]) + 1));
    }
    const auto n = static_cast<std::size_t>(groups);
    history_.resize(n);
    pointer_.assign(n * edges_.size(), 0);
    sums_.assign(n * n * edges_.size(), 0);
    photons_.assign(n, 0);
}

void PairCounter::forget() {
    const std::size_t edges = edges_.size();
    for (int g = 0; g < groups_; ++g) {
        History& h = history_[g];
        h.begin = h.end;
        std::fill_n(&pointer_[static_cast<std::size_t>(g) * edges], edges, h.end);
    }
}

void PairCounter::History::grow() {
    std::vector<std::uint64_t> larger(2 * ring.size());
    for (std::uint64_t i = begin; i < end; ++i) larger[i & (larger.size() - 1)] = at(i);
    ring = std::move(larger);
}

std::vector<std::uint64_t> PairCounter::pairs(const Snapshot& now, const Snapshot* before, int from, int to) const {
    const std::size_t edges = edges_.size();
    const std::size_t at = (static_cast<std::size_t>(from) * groups_ + to) * edges;
    const auto sum = [&](std::size_t e) { return now.sums[at + e] - (before ? before->sums[at + e] : 0); };
    std::vector<std::uint64_t> out(first_edge_.size());
    // Sums of absolute indices may wrap; their differences are exact.
    for (std::size_t b = 0; b < out.size(); ++b) out[b] = sum(first_edge_[b]) - sum(end_edge_[b]);
    return out;
}

std::size_t PairCounter::held() const {
    std::size_t n = 0;
    for (const History& h : history_) n += static_cast<std::size_t>(h.end - h.begin);
    return n;
}

}  // namespace fcs::host
