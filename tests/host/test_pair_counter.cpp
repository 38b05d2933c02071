// The exact lag-binned pair counter against a brute-force count of every
// pair: random photons on two channels with bunches at one tick, bins of one
// lag and wide ones, lag 0, overlapping bins; the merged stream against the
// sum of its four channel curves; breaks; segments; and slices of both real
// two-detector files.
#include "host.h"

#include "formats/photon_source.h"
#include "pairs/pair_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fcs::host::LagBins;
using fcs::host::PairCounter;

struct Photon {
    std::uint64_t time;
    int group;
    bool break_before = false;
};

// Pairs (earlier photon in `from`, later in `to`) of each bin, by looking at
// every pair; a break separates the photons before it from those after.
std::vector<std::uint64_t> brute_force(const std::vector<Photon>& photons, const LagBins& bins, int from, int to) {
    std::vector<std::uint64_t> counts(bins.size(), 0);
    std::int64_t longest = 0;
    for (std::int64_t last : bins.last) longest = std::max(longest, last);
    std::size_t since = 0;  // the first photon after the last break
    for (std::size_t j = 0; j < photons.size(); ++j) {
        if (photons[j].break_before) since = j;
        if (photons[j].group != to) continue;
        for (std::size_t i = j; i-- > since;) {
            const auto lag = static_cast<std::int64_t>(photons[j].time - photons[i].time);
            if (lag > longest) break;
            if (photons[i].group != from) continue;
            for (std::size_t b = 0; b < bins.size(); ++b)
                if (lag >= bins.first[b] && lag <= bins.last[b]) ++counts[b];
        }
    }
    return counts;
}

std::vector<Photon> random_photons(std::size_t n, std::uint64_t seed, int breaks_every = 0) {
    std::vector<Photon> photons;
    std::uint64_t t = 5, state = seed;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint64_t r = state >> 33;
        t += r % 7 == 0 ? 0 : r % 60;  // a seventh share the tick of the photon before
        photons.push_back({t, static_cast<int>(r >> 20 & 1),
                           breaks_every > 0 && i > 0 && i % static_cast<std::size_t>(breaks_every) == 0});
    }
    return photons;
}

PairCounter count(const std::vector<Photon>& photons, const LagBins& bins, int groups) {
    PairCounter counter(bins, groups);
    for (const Photon& p : photons) {
        if (p.break_before) counter.forget();
        counter.add(p.time, groups == 1 ? 0 : p.group);
    }
    return counter;
}

const LagBins kMixedBins = {{0, 1, 2, 3, 7, 30, 5, 100, 250}, {0, 1, 2, 6, 29, 99, 40, 249, 1000}};

TEST(PairCounter, EveryBinHoldsExactlyThePairsOfItsLagsInEachDirection) {
    for (const int breaks_every : {0, 97}) {
        SCOPED_TRACE(breaks_every);
        const auto photons = random_photons(3000, 11, breaks_every);
        const PairCounter counter = count(photons, kMixedBins, 2);
        for (int from = 0; from < 2; ++from)
            for (int to = 0; to < 2; ++to)
                EXPECT_EQ(counter.pairs(from, to), brute_force(photons, kMixedBins, from, to)) << from << "->" << to;
        std::uint64_t zeros = 0, ones = 0;
        for (const Photon& p : photons) (p.group ? ones : zeros)++;
        EXPECT_EQ(counter.photons(0), zeros);
        EXPECT_EQ(counter.photons(1), ones);
    }
}

// The merged stream's autocorrelation is its channels' two autocorrelations
// and two cross-correlations, bin by bin.
TEST(PairCounter, MergedIsTheSumOfBothAutocorrelationsAndBothDirections) {
    const auto photons = random_photons(20000, 3);
    const PairCounter two = count(photons, kMixedBins, 2);
    const PairCounter merged = count(photons, kMixedBins, 1);
    const auto all = merged.pairs(0, 0);
    const auto aa = two.pairs(0, 0), bb = two.pairs(1, 1), ab = two.pairs(0, 1), ba = two.pairs(1, 0);
    for (std::size_t b = 0; b < kMixedBins.size(); ++b) {
        EXPECT_GT(all[b], 0u) << b;
        EXPECT_EQ(all[b], aa[b] + bb[b] + ab[b] + ba[b]) << "bin " << b;
    }
}

// Snapshots cut the run: the parts add up to the whole, and each part's
// pairs are those whose later photon lies in it.
TEST(PairCounter, SnapshotsSplitTheCountsByTheLaterPhoton) {
    const auto photons = random_photons(5000, 5);
    PairCounter counter(kMixedBins, 2);
    std::vector<PairCounter::Snapshot> cuts;
    for (std::size_t i = 0; i < photons.size(); ++i) {
        counter.add(photons[i].time, photons[i].group);
        if (i == 1999) cuts.push_back(counter.snapshot());
    }
    const auto whole = counter.snapshot();
    const std::vector<Photon> head(photons.begin(), photons.begin() + 2000);
    EXPECT_EQ(counter.pairs(cuts[0], nullptr, 1, 0), brute_force(head, kMixedBins, 1, 0));
    const auto tail = counter.pairs(whole, &cuts[0], 1, 0), all = brute_force(photons, kMixedBins, 1, 0);
    for (std::size_t b = 0; b < all.size(); ++b) EXPECT_EQ(tail[b] + counter.pairs(cuts[0], nullptr, 1, 0)[b], all[b]);
    EXPECT_EQ(whole.ticks, photons.back().time - photons.front().time);
    EXPECT_EQ(whole.photons[0] + whole.photons[1], photons.size());
}

// The history holds only the photons within the largest lag.
TEST(PairCounter, HoldsOnlyThePhotonsWithinTheLargestLag) {
    PairCounter counter({{1}, {100}}, 1);
    for (std::uint64_t t = 0; t < 100000; t += 10) counter.add(t, 0);
    EXPECT_LE(counter.held(), 11u);
    EXPECT_EQ(counter.pairs(0, 0)[0], 10u * (10000 - 10) + (9 * 10) / 2);
}

TEST(PairCounter, RefusesBinsItCannotCount) {
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const LagBins cases[] = {{{}, {}}, {{5}, {4}}, {{-1}, {3}}, {{1}, {huge}}, {{1, 2}, {3}}};
    for (const LagBins& bins : cases) EXPECT_THROW(PairCounter(bins, 1), std::invalid_argument);
    EXPECT_THROW(PairCounter(kMixedBins, 0), std::invalid_argument);
    EXPECT_THROW(PairCounter(kMixedBins, 17), std::invalid_argument);
}

// Slices of the real two-detector measurements, read through their readers
// with each photon's channel: every curve of the pair, binned from one tick to
// far beyond the mean gap, equals the brute-force count.
TEST(PairCounter, RealTwoDetectorFilesAgreeWithTheBruteForceCount) {
    struct Case {
        const char* file;
        unsigned first, second;
    };
    const Case cases[] = {{"topfluorPE_2_1_1_1.pt3", 1, 2}, {"picoharp_t2_two_detectors.ptu", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(FCS_REAL_DATA_DIR) + "/" + c.file;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not here";
        auto source = fcs::host::open_ipt_source(path, {});
        std::vector<std::uint32_t> times(40000);
        std::vector<std::uint16_t> channels(40000);
        times.resize(source->read(times.data(), channels.data(), times.size()));
        ASSERT_EQ(times.size(), 40000u);
        std::vector<Photon> photons{{0, source->first_channel() == c.first ? 0 : 1}};
        std::uint64_t now = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const unsigned channel = channels[i] & fcs::host::kChannelMask;
            ASSERT_TRUE(channel == c.first || channel == c.second) << channel;
            now += times[i];
            photons.push_back({now, channel == c.first ? 0 : 1});
        }
        LagBins bins;
        for (std::int64_t first = 1; first < 3000; first = first < 8 ? first + 1 : first * 3 / 2) {
            bins.first.push_back(first);
            bins.last.push_back(first < 8 ? first : first * 3 / 2 - 1);
        }
        const PairCounter counter = count(photons, bins, 2);
        std::uint64_t counted = 0;
        for (int from = 0; from < 2; ++from)
            for (int to = 0; to < 2; ++to) {
                const auto expected = brute_force(photons, bins, from, to);
                EXPECT_EQ(counter.pairs(from, to), expected) << from << "->" << to;
                for (std::uint64_t v : expected) counted += v;
            }
        EXPECT_GT(counted, 1000u);
    }
}

}  // namespace
