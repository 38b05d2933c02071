// Dromilt's window against Corvanel's caller-owned step on the same stream:
// photon by photon, the same counts and the same refusals, where Dromilt's
// own layout has edges of its own: a full window at the bound, its moves to
// the front of its slots, a new time origin, emptying gaps, resets and new
// set-ups.
#include "Corvanel_api.h"
#include "Dromilt_api.h"
#include "host.h"
#include "pair_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using fcs::test::Library;
using fcs::test::library_path;

constexpr std::int64_t kReset = -1;  // in a stream: the host resets the window here

// Dromilt and Corvanel's caller-owned step, fed the same photons: Dromilt
// keeps its window inside, Corvanel's delay list and idelay live here.
class Twin {
public:
    Library dromilt{library_path("Dromilt")};
    Library corvanel{library_path("Corvanel")};

    // A set-up of both: Dromilt from mtau and dutyFactor, Corvanel's list
    // with the bound that Dromilt derives (dutyFactor * mtau + 1, truncated).
    void set_up(std::int32_t mtau, double dutyFactor) {
        mtau_ = mtau;
        mdelay_ = static_cast<std::int32_t>(dutyFactor * mtau + 1.0);
        setup_(mtau, dutyFactor, 1.0);
        ours_.assign(static_cast<std::size_t>(mtau) + 1, 0);
        theirs_ = ours_;
        delay_.assign(static_cast<std::size_t>(mdelay_) + 1, 0);
        idelay_ = 0;
        photons_ = ticks_ = 0;
    }
    void photon(std::uint32_t tau) {
        step_(ours_.data(), tau);
        their_step_(delay_.data(), theirs_.data(), static_cast<std::int32_t>(tau), &idelay_, mtau_, mdelay_);
        ++photons_;
        ticks_ += tau;
    }
    void reset() {
        reset_();
        idelay_ = 0;  // with 0 still in slot 0: a new window
    }
    bool refused() const { return idelay_ > mdelay_; }
    bool same_counts() const { return ours_ == theirs_; }
    const std::vector<std::int32_t>& counts() const { return ours_; }
    // Dromilt's photon and tick counts against the photons fed.
    void expect_counters(const std::string& what) const {
        std::uint64_t acnt = 0, tcnt = 0;
        counters_(&acnt, &tcnt);
        EXPECT_EQ(acnt, photons_) << what;
        EXPECT_EQ(tcnt, ticks_) << what;
    }

private:
    dromilt_api::setupRealDromilt_fn* setup_ = FCS_FN(dromilt, dromilt, setupRealDromilt);
    dromilt_api::realACFrawArrIO_fn* step_ = FCS_FN(dromilt, dromilt, realACFrawArrIO);
    dromilt_api::resetrealACF_fn* reset_ = FCS_FN(dromilt, dromilt, resetrealACF);
    dromilt_api::getACFcnt_fn* counters_ = FCS_FN(dromilt, dromilt, getACFcnt);
    corvanel_api::realACFrawArrIO_fn* their_step_ = FCS_FN(corvanel, corvanel, realACFrawArrIO);
    std::int32_t mtau_ = 0, mdelay_ = 0, idelay_ = 0;
    std::vector<std::int32_t> ours_, theirs_, delay_;
    std::uint64_t photons_ = 0, ticks_ = 0;
};

TEST(DromiltWindow, SmallStreamsAtTheEdgesOfTheWindow) {
    struct Case {
        const char* what;
        std::int32_t mtau;
        double dutyFactor;
        std::vector<std::int64_t> stream;  // inter-photon times, kReset for a reset
        std::vector<std::pair<std::size_t, std::int32_t>> expected;  // Dromilt's counts at the end
    };
    // mtau 10 and dutyFactor 0.2: room for mdelay = 3 earlier photons.
    const Case cases[] = {
        {"exactly mdelay earlier photons are counted", 10, 0.2, {1, 1, 1}, {{0, 3}, {1, 3}, {2, 2}, {3, 1}}},
        {"one more is refused, and so is all after, until a reset",
         10, 0.2, {1, 1, 1, 1, 5, 20, kReset, 2}, {{0, 4}, {1, 3}, {2, 3}, {3, 1}}},
        {"a purge at the bound makes room", 10, 0.2, {1, 1, 1, 8, 1},
         {{0, 5}, {1, 4}, {2, 2}, {3, 1}, {8, 1}, {9, 2}, {10, 2}}},
        {"a gap above mtau empties a full window", 10, 0.2, {1, 1, 1, 11, 1, 1},
         {{0, 6}, {1, 5}, {2, 3}, {3, 1}}},
        {"two photons in one tick fill the bound", 10, 0.2, {0, 0, 0, 0, kReset, 0}, {{0, 11}}},
        {"a reset keeps the latest photon as the one before", 10, 0.2, {2, 3, kReset, 4, 1},
         {{0, 4}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
        {"a reset right after set-up", 10, 0.2, {kReset, 3, 4}, {{0, 2}, {3, 1}, {4, 1}, {7, 1}}},
        {"a bound of 0 counts only lone photons", 10, -0.05, {11, 3, 1, kReset, 20, 4},
         {{0, 2}}},
        {"mtau 0 pairs only photons in one tick", 0, 1.0, {0, 1, 0, 0}, {{0, 5}}},
    };
    Twin twin;
    for (const auto& c : cases) {
        twin.set_up(c.mtau, c.dutyFactor);
        for (std::size_t i = 0; i < c.stream.size(); ++i) {
            if (c.stream[i] == kReset)
                twin.reset();
            else
                twin.photon(static_cast<std::uint32_t>(c.stream[i]));
            ASSERT_TRUE(twin.same_counts()) << c.what << ", after entry " << i;
        }
        std::vector<std::int32_t> expected(static_cast<std::size_t>(c.mtau) + 1, 0);
        for (auto [lag, n] : c.expected) expected[lag] = n;
        EXPECT_EQ(twin.counts(), expected) << c.what;
        twin.expect_counters(c.what);
    }
}

// Long streams, with a reset whenever a step is refused, as a host recovers:
// the window moves to the front of its slots every thousand photons or so,
// often full at that moment in the tight cases. Each case is a new set-up of
// the same loaded library, after the moves of the one before.
TEST(DromiltWindow, LongStreamsMatchThroughMovesRefusalsAndResets) {
    struct Case {
        std::int32_t mtau;
        double dutyFactor;
        double mean_gap;
        bool tight;  // the bound lies below the mean window: refusals expected
    };
    const Case cases[] = {
        {200, 0.125, 8.0, true},    // mdelay 26, about 25 photons in a window
        {500, 1.0, 12.0, false},    // ample room
        {50, 0.0, 20.0, true},      // mdelay 1
        {3000, 0.02, 60.0, true},   // mdelay 61, about 50 photons in a window
        {40, 0.5, 0.7, true},       // dense: many photons per tick
    };
    Twin twin;
    std::uint32_t seed = 40;
    for (const auto& c : cases) {
        const std::string what = "mtau " + std::to_string(c.mtau) + ", dutyFactor " + std::to_string(c.dutyFactor);
        twin.set_up(c.mtau, c.dutyFactor);
        const auto taus = fcs::test::random_taus(60000, c.mean_gap, static_cast<std::uint32_t>(c.mtau) + 1, ++seed);
        std::size_t resets = 0;
        for (std::size_t i = 0; i < taus.size(); ++i) {
            twin.photon(taus[i]);
            ASSERT_TRUE(twin.same_counts()) << what << ", photon " << i;
            if (twin.refused()) {
                twin.reset();
                ++resets;
            }
        }
        if (c.tight)
            EXPECT_GT(resets, 100u) << what;
        else
            EXPECT_EQ(resets, 0u) << what;
        twin.expect_counters(what);
    }
}

// Photon times beyond 2^31 ticks without a gap that empties the window: the
// window takes a new time origin now and then, and the lags stay exact.
TEST(DromiltWindow, LagsStayExactPastTwoToTheThirtyOneTicks) {
    const std::int32_t mtau = 1 << 20;
    Twin twin;
    twin.set_up(mtau, 3e-5);  // mdelay 32
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::uint32_t> burst(0, 300), gap(mtau / 4, mtau);
    std::uint64_t fed = 0;
    std::size_t bursts = 0;
    // Bursts of close photons, apart by up to mtau: the window never empties
    // and holds up to a dozen photons when an origin moves. Now and then a
    // gap of exactly mtau, whose pair lands at the window's far edge.
    while (fed < (std::uint64_t{5} << 31)) {
        for (int k = 0; k < 5; ++k) {
            const std::uint32_t tau = burst(rng);
            twin.photon(tau);
            fed += tau;
        }
        const std::uint32_t tau = ++bursts % 50 == 0 ? static_cast<std::uint32_t>(mtau) : gap(rng);
        twin.photon(tau);
        fed += tau;
        if (bursts % 200 == 0) {
            ASSERT_TRUE(twin.same_counts()) << "after " << fed << " ticks";
        }
    }
    EXPECT_FALSE(twin.refused());
    EXPECT_TRUE(twin.same_counts());
    EXPECT_GT(twin.counts()[static_cast<std::size_t>(mtau)], 0);
    twin.expect_counters("past 2^31 ticks");
}

}  // namespace
