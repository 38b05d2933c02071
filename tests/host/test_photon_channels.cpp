// The channel of every kept photon, as the readers give it beside its
// inter-photon time, and the breaks that a reader marks where records were
// lost. The readers are linked in and read the files that the tests write
// from the documented record layouts.
#include "host.h"
#include "photon_files.h"

#include "failure.h"
#include "formats/photon_source.h"
#include "formats/photon_times.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using fcs::host::kBreakBefore;
using fcs::test::PhotonEvent;
using fcs::test::RecordFormat;
using fcs::test::TempDir;

// What a source gives: the first photon's channel, then each photon's time
// and channel word, read in blocks of awkward sizes.
struct Read {
    std::uint16_t first = 0;
    std::vector<std::uint32_t> times;
    std::vector<std::uint16_t> words;
};

Read read_all(fcs::host::IptSource& source) {
    Read r;
    std::uint32_t times[97];
    std::uint16_t words[97];
    for (std::size_t got; (got = source.read(times, words, 1 + r.times.size() % 97));) {
        r.times.insert(r.times.end(), times, times + got);
        r.words.insert(r.words.end(), words, words + got);
    }
    r.first = source.first_channel();
    return r;
}

// 600 photons on channels base and base + 1 (PicoHarp T3 numbers them from 1),
// with markers among them; times are in file units.
std::vector<PhotonEvent> two_channel_events(const RecordFormat& f, unsigned base) {
    std::vector<PhotonEvent> events;
    std::uint64_t t = 100, state = f.code;
    for (int i = 0; i < 600; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        t += (state >> 40) % 5000;
        if (i % 50 == 7) events.push_back({t, 1, 0, true});
        events.push_back({t, base + static_cast<unsigned>(state >> 63), static_cast<std::uint32_t>(i % 100), false});
    }
    return events;
}

// The channels of the kept photons: the first one's, then the rest's.
std::vector<std::uint16_t> channels_of(const std::vector<PhotonEvent>& events, int only = -1) {
    std::vector<std::uint16_t> out;
    for (const PhotonEvent& e : events)
        if (!e.marker && (only < 0 || e.channel == static_cast<unsigned>(only)))
            out.push_back(static_cast<std::uint16_t>(e.channel));
    return out;
}

void expect_channels(const Read& r, const std::vector<std::uint16_t>& expected) {
    ASSERT_EQ(r.words.size() + 1, expected.size());
    EXPECT_EQ(r.first, expected.front());
    for (std::size_t i = 0; i < r.words.size(); ++i) ASSERT_EQ(r.words[i], expected[i + 1]) << "photon " << i + 1;
}

// Every PicoQuant record type, all channels and one of them: each photon's
// channel as it was written, the first one's apart, and no breaks.
TEST(PhotonChannels, EveryRecordTypeGivesEachPhotonsChannel) {
    const TempDir dir;
    for (const RecordFormat& f : fcs::test::record_formats()) {
        SCOPED_TRACE(f.name);
        const unsigned base = f.layout == fcs::test::Layout::kPicoHarpT3 ? 1 : 0;
        const auto events = two_channel_events(f, base);
        fcs::test::PtuSettings s;
        s.global_resolution_s = fcs::test::is_t3(f.layout) ? 12.5e-9 : 1e-12;
        s.resolution_s = 4e-12;
        const std::string path = dir.file("two.ptu");
        fcs::test::write_file(path, fcs::test::ptu_file(f, fcs::test::encode_records(f, events), s));

        auto all = fcs::host::open_ipt_source(path, {});
        expect_channels(read_all(*all), channels_of(events));
        EXPECT_EQ(all->counts().data_gaps, 0u);

        fcs::host::ReadOptions second;
        second.channels = std::vector<unsigned>{base + 1};
        auto one = fcs::host::open_ipt_source(path, second);
        expect_channels(read_all(*one), channels_of(events, static_cast<int>(base + 1)));
    }
}

TEST(PhotonChannels, Pt3AndPhotonHdf5GiveTheirChannelsAndAnInterPhotonTimeFileChannelZero) {
    const TempDir dir;
    const RecordFormat& pt3_format = fcs::test::record_formats()[1];
    ASSERT_STREQ(pt3_format.name, "PicoHarp T3");
    const auto events = two_channel_events(pt3_format, 1);
    fcs::test::write_file(dir.file("two.pt3"),
                          fcs::test::pt3_file(fcs::test::encode_records(pt3_format, events), 80000000, 0.004f));
    auto pt3 = fcs::host::open_ipt_source(dir.file("two.pt3"), {});
    expect_channels(read_all(*pt3), channels_of(events));

    std::vector<std::int64_t> stamps;
    std::vector<std::uint8_t> detectors;
    std::vector<std::uint16_t> expected;
    for (int i = 0; i < 500; ++i) {
        stamps.push_back(1000 + 37 * i);
        detectors.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 200 : i % 3));
        expected.push_back(detectors.back());
    }
    fcs::test::write_photon_hdf5(dir.file("two.h5"), stamps, 1e-9, detectors, {}, 0.0);
    auto hdf5 = fcs::host::open_ipt_source(dir.file("two.h5"), {});
    expect_channels(read_all(*hdf5), expected);

    fcs::test::write_file(dir.file("times.ipt"), fcs::test::record_bytes({5, 6, 7}));
    fcs::host::ReadOptions clock;
    clock.clock_ns = 10.0;
    auto ipt = fcs::host::open_ipt_source(dir.file("times.ipt"), clock);
    expect_channels(read_all(*ipt), {0, 0, 0, 0});
}

// A reader marks lost records with records_lost(): the next photon kept,
// whatever the photons skipped between, carries the break; a break before
// the first photon kept spans no pair and is not one.
TEST(PhotonChannels, ABreakMarksTheNextKeptPhotonOnly) {
    fcs::host::ReadOptions options;
    options.channels = std::vector<unsigned>{1, 2};
    fcs::host::TimeBase base;
    base.unit_ns = 1.0;
    base.max_channel = 3;
    fcs::host::SourceInfo info;
    fcs::host::PhotonSelector select("test", options, base, info);
    fcs::host::SourceCounts counts;
    struct Step {
        bool lost_before;
        unsigned channel;
        bool kept_with_gap;
        std::uint16_t word;
    };
    const Step steps[] = {
        {true, 1, false, 0},                 // the first photon: no break
        {false, 2, true, 2},
        {true, 3, false, 0},                 // skipped: the break waits
        {false, 1, true, 1 | kBreakBefore},  // for the next kept photon
        {false, 1, true, 1},
        {true, 2, true, 2 | kBreakBefore},
        {true, 2, true, 2 | kBreakBefore},
    };
    std::uint64_t time = 10;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].lost_before) select.records_lost();
        std::uint32_t gap = 0;
        std::uint16_t word = 0xFFFF;
        time += 5;
        EXPECT_EQ(select.photon(time, steps[i].channel, 0, i, counts, gap, &word), steps[i].kept_with_gap);
        if (steps[i].kept_with_gap) {
            EXPECT_EQ(word, steps[i].word);
            EXPECT_EQ(gap, i == 3 ? 10u : 5u);  // the skipped photon's 5 ticks included
        }
    }
    EXPECT_EQ(select.first_channel(), 1);
    EXPECT_EQ(counts.data_gaps, 3u);
    EXPECT_EQ(counts.selected, 6u);
}

}  // namespace
