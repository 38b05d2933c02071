// Where the segments for the standard errors end, driven as the feed drives
// them: a snapshot at each end asked for, then the run's end. Each snapshot
// counts the inter-photon times fed so far, so the segments show their sizes.
#include "acquisition/segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using fcs::host::PairSums;
using fcs::host::SegmentEnds;

PairSums counted(std::uint64_t times) {
    PairSums s;
    s.pairs = {static_cast<std::int64_t>(3 * times)};
    s.photons = times;
    s.ticks = 7 * times;
    return s;
}

// The sizes of the segments of a run of `total` inter-photon times.
std::vector<std::uint64_t> sizes(int segments, std::uint64_t total, bool known) {
    SegmentEnds ends(segments, known ? std::optional<std::uint64_t>(total) : std::nullopt);
    for (std::uint64_t next = ends.next(); next <= total; next = ends.next()) ends.reached(counted(next));
    std::vector<std::uint64_t> out;
    for (const PairSums& s : ends.finish(counted(total), total)) {
        EXPECT_EQ(s.ticks, 7 * s.photons);
        EXPECT_EQ(s.pairs.at(0), static_cast<std::int64_t>(3 * s.photons));
        out.push_back(s.photons);
    }
    return out;
}

std::uint64_t sum(const std::vector<std::uint64_t>& v) {
    std::uint64_t n = 0;
    for (const std::uint64_t x : v) n += x;
    return n;
}

// A known length: equal shares that differ by one at most.
TEST(Segments, AKnownLengthIsCutIntoEqualShares) {
    for (const auto& [segments, total] : std::vector<std::pair<int, std::uint64_t>>{{20, 973336}, {20, 7}, {3, 10}, {2, 2}}) {
        SCOPED_TRACE(std::to_string(segments) + " segments of " + std::to_string(total));
        const auto s = sizes(segments, total, true);
        EXPECT_EQ(s.size(), std::min<std::uint64_t>(static_cast<std::uint64_t>(segments), total));
        EXPECT_EQ(sum(s), total);
        EXPECT_LE(*std::max_element(s.begin(), s.end()) - *std::min_element(s.begin(), s.end()), 1u);
    }
}

// An unknown length: S to 2S segments of K times each, the last of K/2 to
// 3K/2, whatever the length, merged from the stream's start on.
TEST(Segments, AStreamEndsWithSToTwiceSEqualSegments) {
    for (const int segments : {2, 5, 20}) {
        for (const std::uint64_t total : {1ull, 3ull, 39ull, 40ull, 41ull, 59ull, 60ull, 61ull, 1000ull, 973336ull,
                                          (1ull << 20) + 1}) {
            SCOPED_TRACE(std::to_string(segments) + " segments of " + std::to_string(total));
            const auto s = sizes(segments, total, false);
            const auto S = static_cast<std::uint64_t>(segments);
            EXPECT_EQ(sum(s), total);
            EXPECT_GE(s.size(), std::min(S, total));
            EXPECT_LE(s.size(), 2 * S);
            const std::uint64_t k = s.front();
            for (std::size_t i = 0; i + 1 < s.size(); ++i) EXPECT_EQ(s[i], k) << "segment " << i;
            EXPECT_GE(2 * s.back(), k);
            EXPECT_LE(2 * s.back(), 3 * k);
        }
    }
}

}  // namespace
