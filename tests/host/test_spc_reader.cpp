// The Becker & Hickl reader, linked in: the real SPC-150 recording against
// the vendor's own export, photon for photon in macro and micro time, and
// the channel words and breaks of a synthetic file with gaps.
#include "host.h"
#include "photon_files.h"

#include "formats/photon_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using fcs::host::kBreakBefore;
using fcs::test::SpcPhoton;

struct Read {
    std::vector<std::uint32_t> times;
    std::vector<std::uint16_t> words;
    std::uint16_t first = 0;
};

Read read_all(fcs::host::IptSource& source) {
    Read r;
    std::uint32_t times[193];
    std::uint16_t words[193];
    for (std::size_t got; (got = source.read(times, words, 1 + r.times.size() % 193));) {
        r.times.insert(r.times.end(), times, times + got);
        r.words.insert(r.words.end(), words, words + got);
    }
    r.first = source.first_channel();
    return r;
}

// The vendor's export gives each photon's macro time (clock ticks) and micro
// time (ADC channels, reversed). Read with a gate of one micro-time bin, the
// file must give exactly the photons of that bin, at the steps of their
// macro times: over every bin, every photon's micro time and macro time.
TEST(SpcReader, RealRecordingMatchesTheVendorsExportPhotonForPhoton) {
    const std::string spc = std::string(FCS_REAL_DATA_DIR) + "/bh_spc150_noise.spc";
    const std::string asc = std::string(FCS_REAL_DATA_DIR) + "/bh_spc150_noise.asc";
    if (!std::filesystem::exists(spc) || !std::filesystem::exists(asc)) GTEST_SKIP() << "no real SPC recording at " << FCS_REAL_DATA_DIR;
    std::map<std::uint32_t, std::vector<std::uint64_t>> by_micro;  // macro times of the photons of each micro time
    std::vector<std::uint64_t> macro;
    std::ifstream lines(asc);
    for (std::uint64_t m, micro; lines >> m >> micro;) {
        macro.push_back(m);
        by_micro[static_cast<std::uint32_t>(micro)].push_back(m);
    }
    ASSERT_EQ(macro.size(), 6114u);
    const auto steps = [](const std::vector<std::uint64_t>& t) {
        std::vector<std::uint32_t> s;
        for (std::size_t i = 1; i < t.size(); ++i) s.push_back(static_cast<std::uint32_t>(t[i] - t[i - 1]));
        return s;
    };

    {
        auto source = fcs::host::open_ipt_source(spc, {});
        const Read all = read_all(*source);
        EXPECT_EQ(all.times, steps(macro));
        EXPECT_EQ(all.words, std::vector<std::uint16_t>(macro.size() - 1, 0));  // one routing channel, no gap
        EXPECT_EQ(source->counts().invalid, 1087u);
        EXPECT_EQ(source->info().clock_ns, 9.5);
    }
    std::size_t photons = 0;
    for (std::uint32_t bin = 0; bin < 4096; ++bin) {
        fcs::host::ReadOptions options;
        options.gate = fcs::host::MicroTimeGate{static_cast<double>(bin), bin + 1.0, true, "one bin"};
        auto source = fcs::host::open_ipt_source(spc, options);
        const Read r = read_all(*source);
        const auto it = by_micro.find(bin);
        const std::size_t expected = it == by_micro.end() ? 0 : it->second.size();
        ASSERT_EQ(source->counts().selected, expected) << "micro-time bin " << bin;
        if (expected > 0) {
            ASSERT_EQ(r.times, steps(it->second)) << "micro-time bin " << bin;
        }
        photons += expected;
    }
    EXPECT_EQ(photons, macro.size());
}

// Breaks: a GAP flag on a photon, on an invalid record and on a photon of a
// channel not kept each mark the next kept photon, once; the channel words
// carry the routing channels.
TEST(SpcReader, GapsBreakBeforeTheNextKeptPhoton) {
    fcs::test::TempDir dir;
    std::vector<SpcPhoton> events;
    std::vector<std::uint16_t> expected;  // words of channel 1 photons after the first
    std::uint64_t t = 10;
    bool pending = false, first = true;
    for (int i = 0; i < 300; ++i) {
        t += 3 + i % 17;
        const unsigned channel = i % 3 == 0 ? 2 : 1;
        const bool gap = i == 50 || i == 120 || i == 121 || i == 201;
        if (i == 150) {
            events.push_back({SpcPhoton::kInvalid, t, 0, 0, true});
            pending = true;
        }
        events.push_back({SpcPhoton::kPhoton, t, channel, 7, gap});
        pending = pending || gap;
        if (channel != 1) continue;
        // A break before the first kept photon has nothing to part it from.
        if (!first) expected.push_back(static_cast<std::uint16_t>(1 | (pending ? kBreakBefore : 0)));
        pending = false;
        first = false;
    }
    const std::string in = dir.file("gaps.spc");
    fcs::test::write_file(in, fcs::test::spc_file(fcs::test::SpcLayout::k130, 125, events));
    fcs::host::ReadOptions options;
    options.channels = std::vector<unsigned>{1};
    auto source = fcs::host::open_ipt_source(in, options);
    const Read r = read_all(*source);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.words, expected);
    EXPECT_EQ(source->counts().gaps, 5u);
    EXPECT_EQ(source->counts().data_gaps, 4u);  // photons 50, 121, 151 and 202
}

}  // namespace
