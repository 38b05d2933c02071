// Recorded photon files, read as the instruments wrote them: every PicoQuant
// record type, PT3 and Photon-HDF5, converted and checked against the photon
// list that each synthetic file was written from; channels, the micro-time
// gate, the clock of T2 times, the 32-bit gap, bad files; the real PT3
// measurement against its inter-photon time file.
#include "host.h"
#include "photon_files.h"
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using fcs::test::encode_records;
using fcs::test::PhotonEvent;
using fcs::test::PtuSettings;
using fcs::test::read_file;
using fcs::test::read_records;
using fcs::test::RecordFormat;
using fcs::test::run_host;
using fcs::test::summary_value;
using fcs::test::TempDir;
using fcs::test::write_file;
using Layout = fcs::test::Layout;

constexpr double kSyncPeriodS = 12.5e-9;  // T3 files: an 80 MHz laser
constexpr double kMicroBinS = 4e-12;      // T3 micro-time bins

// Time-tag resolution of the T2 files, in ps.
std::uint64_t t2_resolution_ps(const RecordFormat& f) { return f.layout == Layout::kPicoHarpT2 ? 4 : 1; }

std::uint64_t lcg(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// 3000 photons on two channels with markers among them: photons in the same
// time unit, short gaps, and gaps of one, three and a half and 2500 overflow
// periods (counted overflows then need several records).
std::vector<PhotonEvent> events_for(const RecordFormat& f) {
    const bool t3 = fcs::test::is_t3(f.layout);
    const unsigned first_channel = f.layout == Layout::kPicoHarpT3 ? 1 : 0;  // PicoHarp T3 numbers detectors from 1
    const std::uint32_t micro_bins = f.layout == Layout::kPicoHarpT3 ? 4096 : 32768;
    const std::uint64_t short_gap = t3 ? 300 : 3000000;  // syncs, or time tags (3 us at 1 ps)
    std::uint64_t state = f.code, t = 1000;
    std::vector<PhotonEvent> events;
    for (int i = 0; i < 3000; ++i) {
        if (i == 500) t += f.period;
        else if (i == 1000) t += 2500 * f.period;
        else if (i % 400 == 7) t += 3 * f.period + f.period / 2;
        else if (i % 50 != 3) t += lcg(state) % short_gap;
        if (i % 97 == 5) {
            // Markers 1 to 15; HydraHarp T2 files also record sync events as channel 0.
            const unsigned bits = f.layout == Layout::kHydraHarpT2 && i % 2 ? 0 : 1 + static_cast<unsigned>(lcg(state) % 15);
            events.push_back({t, bits, 0, true});
        }
        PhotonEvent p;
        p.time = t;
        p.channel = first_channel + static_cast<unsigned>(lcg(state) % 2);
        p.micro = t3 ? static_cast<std::uint32_t>(lcg(state) % micro_bins) : 0;
        events.push_back(p);
    }
    return events;
}

// The inter-photon times of the photons kept, in ticks of `tick(time)`.
std::vector<std::uint32_t> expected_gaps(const std::vector<PhotonEvent>& events,
                                         const std::function<bool(const PhotonEvent&)>& keep,
                                         const std::function<std::uint64_t(std::uint64_t)>& tick) {
    std::vector<std::uint32_t> gaps;
    bool first = true;
    std::uint64_t last = 0;
    for (const PhotonEvent& e : events) {
        if (e.marker || !keep(e)) continue;
        const std::uint64_t now = tick(e.time);
        if (!first) gaps.push_back(static_cast<std::uint32_t>(now - last));
        first = false;
        last = now;
    }
    return gaps;
}

std::string ptu_of(const RecordFormat& f, const std::vector<PhotonEvent>& events) {
    PtuSettings s;
    if (fcs::test::is_t3(f.layout)) {
        s.global_resolution_s = kSyncPeriodS;
        s.resolution_s = kMicroBinS;
    } else {
        s.global_resolution_s = static_cast<double>(t2_resolution_ps(f)) * 1e-12;
    }
    return fcs::test::ptu_file(f, encode_records(f, events), s);
}

const RecordFormat& format_named(const char* name) {
    for (const RecordFormat& f : fcs::test::record_formats())
        if (std::string(f.name) == name) return f;
    throw std::logic_error(name);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Every record type: the converted file holds exactly the gaps between the
// photons written, in sync periods (T3) or in the default 10 ns tick (T2),
// and the counts name every record.
TEST(Formats, EveryRecordTypeConvertsToTheGapsOfItsPhotons) {
    TempDir dir;
    for (const RecordFormat& f : fcs::test::record_formats()) {
        SCOPED_TRACE(f.name);
        const auto events = events_for(f);
        const auto records = encode_records(f, events);
        const std::string in = dir.file("in.ptu"), out = dir.file("out.ipt");
        write_file(in, ptu_of(f, events));
        const auto run = run_host({"convert", in, out}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const bool t3 = fcs::test::is_t3(f.layout);
        const std::uint64_t res = t2_resolution_ps(f);
        const auto tick = [&](std::uint64_t t) { return t3 ? t : t * res / 10000; };
        EXPECT_EQ(read_records(out), expected_gaps(events, [](const PhotonEvent&) { return true; }, tick));

        std::size_t markers = 0;
        for (const PhotonEvent& e : events) markers += e.marker;
        const std::size_t photons = events.size() - markers;
        EXPECT_EQ(summary_value(run.out, "input", "records"),
                  std::to_string(records.size()) + " (" + std::to_string(photons) + " photon records, " +
                      std::to_string(markers) + " markers, " + std::to_string(records.size() - events.size()) +
                      " overflows)");
        EXPECT_EQ(summary_value(run.out, "input", "format"), std::string("PicoQuant PTU, ") + f.name);
        const std::string channels = f.layout == Layout::kPicoHarpT3 ? "1, 2" : "0, 1";
        EXPECT_EQ(summary_value(run.out, "input", "channels"), "all, merged in time order (photons on " + channels + ")");
        EXPECT_NE(run.out.find(t3 ? "clock: 12.5 ns (the sync period of the header" : "clock: 10 ns (the default tick"),
                  std::string::npos)
            << run.out;
        std::filesystem::remove(out);
    }
}

// --channels keeps the photons of the channels named; --gate keeps T3
// photons whose micro-time bin m has LO <= m x bin < HI, given in bins or in
// nanoseconds; both together keep what both keep, and the summary counts
// what each skipped.
TEST(Formats, ChannelsAndGateSelectPhotons) {
    TempDir dir;
    using Keep = std::function<bool(const PhotonEvent&)>;
    const Keep any = [](const PhotonEvent&) { return true; };
    const struct {
        const char* format;
        std::vector<std::string> options;
        Keep channel, gate;
    } cases[] = {
        {"PicoHarp T3", {"--channels", "2"}, [](const PhotonEvent& e) { return e.channel == 2; }, any},
        {"HydraHarp v1 T2", {"--channels", "0"}, [](const PhotonEvent& e) { return e.channel == 0; }, any},
        {"MultiHarp T3", {"--channels", "0,1"}, any, any},
        {"PicoHarp T3", {"--gate", "100bins:2000bins"}, any, [](const PhotonEvent& e) { return e.micro >= 100 && e.micro < 2000; }},
        // 4 ps bins: 0.4 ns is where bin 100 starts, 8 ns where bin 2000 starts.
        {"PicoHarp T3", {"--gate", "0.4ns:8ns"}, any, [](const PhotonEvent& e) { return e.micro >= 100 && e.micro < 2000; }},
        // 0.402 ns lies inside bin 100, so it starts at 101; 8.002 ns inside bin 2000, which it keeps.
        {"HydraHarp v2 T3", {"--gate", "0.402:8.002"}, any, [](const PhotonEvent& e) { return e.micro >= 101 && e.micro < 2001; }},
        {"TimeHarp 260 P T3", {"--channels", "1", "--gate", "0:20ns"}, [](const PhotonEvent& e) { return e.channel == 1; },
         [](const PhotonEvent& e) { return e.micro < 5000; }},
    };
    for (const auto& c : cases) {
        std::string what = c.format;
        for (const auto& o : c.options) what += " " + o;
        SCOPED_TRACE(what);
        const RecordFormat& f = format_named(c.format);
        const auto events = events_for(f);
        const std::string in = dir.file("in.ptu"), out = dir.file("out.ipt");
        write_file(in, ptu_of(f, events));
        std::vector<std::string> args = {"convert", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const bool t3 = fcs::test::is_t3(f.layout);
        const auto tick = [&](std::uint64_t t) { return t3 ? t : t / 10000; };
        const auto keep = [&](const PhotonEvent& e) { return c.channel(e) && c.gate(e); };
        const auto expected = expected_gaps(events, keep, tick);
        EXPECT_EQ(read_records(out), expected);

        std::size_t others = 0, gated = 0;
        for (const PhotonEvent& e : events) {
            if (e.marker) continue;
            if (!c.channel(e)) ++others;
            else if (!c.gate(e)) ++gated;
        }
        EXPECT_EQ(summary_value(run.out, "input", "photon records kept"),
                  std::to_string(expected.size() + 1) + "; skipped: " + std::to_string(others) + " of other channels, " +
                      std::to_string(gated) + " gated out; the first kept one starts the stream and gives no "
                      "inter-photon time");
        std::filesystem::remove(out);
    }
}

// T2 times become ticks of --clock: floor(time / clock) of each photon's
// absolute time, a whole number of resolution units or not.
TEST(Formats, T2TimesTakeTheClockGiven) {
    TempDir dir;
    const struct {
        const char* format;
        const char* clock;
        std::uint64_t numerator, denominator;  // ticks = floor(time x numerator / denominator)
    } cases[] = {
        {"HydraHarp v2 T2", "25ns", 1, 25000},          // 1 ps time tags
        {"PicoHarp T2", "2us", 4, 2000000},             // 4 ps time tags
        {"PicoHarp T2", "12.7987ns", 40, 127987},       // no whole number of time tags
        {"MultiHarp T2", "2500ps", 1, 2500},             // in the unit of T2 time tags
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.clock);
        const RecordFormat& f = format_named(c.format);
        auto events = events_for(f);
        // No photon exactly on a tick boundary, where the division of
        // doubles could fall either way.
        std::erase_if(events, [&](const PhotonEvent& e) { return e.time * c.numerator % c.denominator == 0; });
        const std::string in = dir.file("in.ptu"), out = dir.file("out.ipt");
        write_file(in, ptu_of(f, events));
        const auto run = run_host({"convert", in, out, "--clock", c.clock}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto tick = [&](std::uint64_t t) { return t * c.numerator / c.denominator; };
        EXPECT_EQ(read_records(out), expected_gaps(events, [](const PhotonEvent&) { return true; }, tick));
        EXPECT_NE(run.out.find("(--clock)"), std::string::npos) << run.out;
        std::filesystem::remove(out);
    }
}

// A gap beyond 32 bits is an error that names it and a clock that fits it;
// with that clock the file converts.
TEST(Formats, AGapBeyond32BitsIsAnErrorNamingACoarserClock) {
    TempDir dir;
    const RecordFormat& f = format_named("HydraHarp v2 T2");
    // 1 ps time tags: photons at 1 us, 2 us and 50.000002 s, the last after
    // two overflow records (records 2 and 3).
    const std::vector<PhotonEvent> events = {{1000000, 0, 0, false}, {2000000, 1, 0, false}, {50000002000000, 0, 0, false}};
    const std::string in = dir.file("gap.ptu"), out = dir.file("gap.ipt");
    write_file(in, ptu_of(f, events));
    const auto bad = run_host({"convert", in, out}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "fcs-host: error: " + in + ": inter-photon time 2 (before the photon of record 4) is 5000000000 "
                       "ticks of 10 ns (50 s), beyond the 2^32 - 1 ticks of an inter-photon time; choose a coarser "
                       "clock, --clock 12ns or more\n");
    EXPECT_FALSE(exists(out));
    EXPECT_FALSE(exists(out + ".part"));
    const auto acquired = run_host({"acquire", in, "--no-figure", "--out", dir.file("acq")}, dir.path());
    EXPECT_EQ(acquired.status, 1);
    EXPECT_NE(acquired.err.find("choose a coarser clock"), std::string::npos) << acquired.err;

    const auto good = run_host({"convert", in, out, "--clock", "12ns"}, dir.path());
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(read_records(out), (std::vector<std::uint32_t>{83, 4166666667u}));
}

// The legacy PicoHarp T3 file: sync counts with their overflows, the clock
// from the sync rate of its header, micro-times in the board's resolution.
TEST(Formats, PicoHarpPt3FileConvertsAndGates) {
    TempDir dir;
    const RecordFormat& f = format_named("PicoHarp T3");
    const auto events = events_for(f);
    const std::string in = dir.file("in.pt3"), out = dir.file("out.ipt");
    write_file(in, fcs::test::pt3_file(encode_records(f, events), 80000000, 0.004f));
    const auto run = run_host({"convert", in, out, "--gate", "1ns:10ns"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // 0.004f is no exact 4 ps: bins 250 to 2500 hold 1 ns to 10 ns all the same.
    const auto gate = [](const PhotonEvent& e) { return e.micro >= 250 && e.micro < 2500; };
    EXPECT_EQ(read_records(out), expected_gaps(events, gate, [](std::uint64_t t) { return t; }));
    EXPECT_EQ(summary_value(run.out, "input", "format"), "PicoHarp PT3, PicoHarp T3");
    EXPECT_EQ(summary_value(run.out, "input", "clock"), "12.5 ns (the sync period of the header, 1 / 80000000 Hz)");
    EXPECT_EQ(summary_value(run.out, "converted: " + out, "clock period"), "12.5 ns (fcs-host acquire " + out + " --clock 12.5ns)");
}

// PicoQuant's other stand-alone files: PicoHarp T2 (.pt2), HydraHarp T3 and
// T2 (.ht3, .ht2) of format versions 1.0 (HydraHarp v1 records: single
// overflows of their own period) and 2.0 (v2 records: counted overflows),
// with input channel settings and an imaging header to pass over.
TEST(Formats, LegacyPicoQuantFilesConvert) {
    TempDir dir;
    const struct {
        const char* record_type;
        std::string version;  // HydraHarp; empty: a PicoHarp .pt2
        std::int32_t inputs, image_words;
        std::string format;
    } cases[] = {
        {"PicoHarp T2", "", 0, 0, "PicoHarp PT2, PicoHarp T2"},
        {"HydraHarp v1 T3", "1.0", 2, 0, "HydraHarp HT3 1.0, HydraHarp v1 T3"},
        {"HydraHarp v2 T3", "2.0", 8, 3, "HydraHarp HT3 2.0, HydraHarp v2 T3"},
        {"HydraHarp v1 T2", "1.0", 4, 0, "HydraHarp HT2 1.0, HydraHarp v1 T2"},
        {"HydraHarp v2 T2", "2.0", 1, 2, "HydraHarp HT2 2.0, HydraHarp v2 T2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record_type);
        const RecordFormat& f = format_named(c.record_type);
        const bool t3 = fcs::test::is_t3(f.layout);
        const auto events = events_for(f);
        const auto records = encode_records(f, events);
        std::string bytes;
        if (c.version.empty()) {
            bytes = fcs::test::pt3_file(records, 0, 0.0f, -1, 2);
        } else {
            fcs::test::HydraHarpSettings s;
            s.version = c.version;
            s.mode = t3 ? 3 : 2;
            s.inputs = c.inputs;
            s.image_words = c.image_words;
            bytes = fcs::test::hydraharp_file(records, s);
        }
        const std::string in = dir.file("in.any"), out = dir.file("out.ipt");
        write_file(in, bytes);
        std::vector<std::string> args = {"convert", in, out};
        if (t3) args.insert(args.end(), {"--gate", "40ps:80ns"});
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        // T3: 4 ps micro-time bins, sync periods of 1 / 80 MHz; T2: 10 ns ticks of 4 ps or 1 ps tags.
        const auto gate = [&](const PhotonEvent& e) { return !t3 || (e.micro >= 10 && e.micro < 20000); };
        const auto tick = [&](std::uint64_t t) { return t3 ? t : t * t2_resolution_ps(f) / 10000; };
        EXPECT_EQ(read_records(out), expected_gaps(events, gate, tick));
        EXPECT_EQ(summary_value(run.out, "input", "format"), c.format);
        EXPECT_EQ(summary_value(run.out, "input", "records").substr(0, std::to_string(records.size()).size() + 1),
                  std::to_string(records.size()) + " ");
        std::filesystem::remove(out);
    }
}

// Photon-HDF5: timestamps in their unit (coarse enough to be the tick, or
// ticks of 10 ns when finer than 1 ns), detectors, nanotimes for the gate.
TEST(Formats, PhotonHdf5FilesConvert) {
    TempDir dir;
    std::vector<std::int64_t> stamps;
    std::vector<std::uint8_t> detectors;
    std::vector<std::uint16_t> nanotimes;
    std::uint64_t state = 3;
    std::int64_t t = 0;
    for (int i = 0; i < 5000; ++i) {
        t += static_cast<std::int64_t>(lcg(state) % 2000) + (i == 2000 ? (1ll << 33) : 0);
        stamps.push_back(t);
        detectors.push_back(static_cast<std::uint8_t>(lcg(state) % 2 ? 4 : 7));
        nanotimes.push_back(static_cast<std::uint16_t>(lcg(state) % 4096));
    }
    const auto gaps_of = [&](const std::function<bool(std::size_t)>& keep, std::int64_t divisor) {
        std::vector<std::uint32_t> gaps;
        std::int64_t last = -1;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            if (!keep(i)) continue;
            if (last >= 0) gaps.push_back(static_cast<std::uint32_t>(stamps[i] / divisor - last));
            last = stamps[i] / divisor;
        }
        return gaps;
    };
    const std::string coarse = dir.file("coarse.h5"), fine = dir.file("fine.h5"), out = dir.file("out.ipt");
    // 12.5 ns units: a gap of 2^33 units does not fit 32 bits; ticks of four units do.
    fcs::test::write_photon_hdf5(coarse, stamps, 12.5e-9, detectors, nanotimes, 16e-12);
    fcs::test::write_photon_hdf5(fine, stamps, 1e-12, {}, {}, 0.0);

    auto run = run_host({"convert", coarse, out}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("choose a coarser clock, --clock 26ns or more"), std::string::npos) << run.err;
    run = run_host({"convert", coarse, out, "--clock", "50ns", "--channels", "7", "--gate", "0:16ns"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_records(out), gaps_of([&](std::size_t i) { return detectors[i] == 7 && nanotimes[i] < 1000; }, 4));
    EXPECT_EQ(summary_value(run.out, "input", "format"), "Photon-HDF5, timestamps, detectors, nanotimes");

    run = run_host({"convert", fine, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_records(out), gaps_of([](std::size_t) { return true; }, 10000));
    EXPECT_NE(run.out.find("clock: 10 ns (the default tick for times of 1 ps"), std::string::npos) << run.out;
}

// Each bad file: exit status 1, one message naming the file and the problem,
// no output.
TEST(Formats, BadFilesAreNamedAndWriteNothing) {
    TempDir dir;
    const RecordFormat& f = format_named("HydraHarp v2 T3");
    const auto events = events_for(f);
    const std::string good = ptu_of(f, events);
    PtuSettings s;
    s.global_resolution_s = kSyncPeriodS;
    s.resolution_s = kMicroBinS;
    s.declared = 1000000;
    const std::string overclaimed = fcs::test::ptu_file(f, encode_records(f, events), s);
    std::string long_tag = good, unknown_type = good, unknown_record = good, histogram = good;
    long_tag[16 + 44] = '\x7f';  // File_GUID's length, 40, gains 0x7f x 2^32 bytes
    unknown_type[16 + 48 + 40 + 37] = '\x01';  // Measurement_Mode's type 0x10000008 becomes 0x10000108
    histogram.replace(0, 8, std::string("PQHISTO\0", 8));
    RecordFormat bogus = f;
    bogus.code = 0x00010999;
    unknown_record = fcs::test::ptu_file(bogus, encode_records(f, events), {kSyncPeriodS, kMicroBinS, -1});
    const std::string pt3 = fcs::test::pt3_file(encode_records(format_named("PicoHarp T3"), events_for(format_named("PicoHarp T3"))), 80000000, 0.004f);
    std::string pt3_version = pt3;
    pt3_version[16] = '3';
    const auto hh_records = encode_records(format_named("HydraHarp v2 T3"), events_for(format_named("HydraHarp v2 T3")));
    fcs::test::HydraHarpSettings hh;
    const std::string ht3 = fcs::test::hydraharp_file(hh_records, hh);
    hh.version = "3.0";
    const std::string ht3_version = fcs::test::hydraharp_file(hh_records, hh);
    hh.version = "1.0";
    hh.declared = 1000000;
    const std::string ht3_overclaimed = fcs::test::hydraharp_file(hh_records, hh);
    const std::vector<fcs::test::SpcPhoton> spc_photons = {{fcs::test::SpcPhoton::kPhoton, 5, 1, 7, false},
                                                           {fcs::test::SpcPhoton::kPhoton, 9000, 0, 8, false}};
    const std::string spc = fcs::test::spc_file(fcs::test::SpcLayout::k130, 250, spc_photons);
    const std::string set = fcs::test::spc_setup_file("SPC-150", 50e-9, 4);
    const auto with_set = [](const std::string& data, const std::string& setup) {
        return [=](const std::string& p) {
            write_file(p, data);
            write_file(p + ".set", setup);
        };
    };
    std::string bad_tac = set;
    bad_tac.replace(bad_tac.find("SP_TAC_R,F,") + 11, 5, "fifty");

    const struct {
        const char* what;
        std::string file;  // bytes; empty with `make` set
        std::function<void(const std::string&)> make;
        std::string message;
    } cases[] = {
        {"missing file", "", [](const std::string&) {}, "cannot open {}: No such file or directory"},
        {"a folder", "", [](const std::string& p) { std::filesystem::create_directory(p); }, "cannot read {}: Is a directory"},
        {"empty file", "", [](const std::string& p) { write_file(p, ""); }, "{} is empty"},
        {"wrong magic", histogram, nullptr, "{}: a PicoQuant PQHISTO file, not a TTTR file (PQTTTR)"},
        {"PTU header cut short", good.substr(0, 200), nullptr, "{}: the PTU header is cut short"},
        {"PT3 header cut short", pt3.substr(0, 600), nullptr, "{}: the PicoHarp header is cut short (the file ends inside its board header)"},
        {"PT3 version", pt3_version, nullptr, "{}: PicoHarp file format version '3.0' is not read (only 2.0)"},
        {"tag length beyond the file", long_tag, nullptr, "{}: the tag File_GUID at byte 16 gives a length of"},
        {"unknown tag type", unknown_type, nullptr, "{}: the tag Measurement_Mode at byte 104 has an unknown type 0x10000108"},
        {"unknown record type", unknown_record, nullptr, "{}: unknown record type 0x00010999"},
        {"more records than the file holds", overclaimed, nullptr, "{}: the header declares 1000000 records of 4 bytes, but only"},
        {"HydraHarp header cut short", ht3.substr(0, 600), nullptr, "{}: the HydraHarp header is cut short (the file ends inside its hardware header)"},
        {"HydraHarp version", ht3_version, nullptr, "{}: HydraHarp file format version '3.0' is not read (only 1.0 and 2.0)"},
        {"HydraHarp records beyond the file", ht3_overclaimed, nullptr, "{}: the header declares 1000000 records of 4 bytes, but only"},
        {"SPC header cut short", "", with_set(spc.substr(0, 3), set), "{}: the header record of a Becker & Hickl SPC file is cut short (3 bytes)"},
        {"SPC first record not a header", "", with_set(spc.substr(4), set),
         "{}: the first record is not the header of a Becker & Hickl SPC file (no INVALID flag with the macro-time clock), though"},
        {"SPC clock of 0", fcs::test::spc_file(fcs::test::SpcLayout::k130, 0, spc_photons), nullptr, "{}: the header gives a macro-time clock of 0"},
        {"SPC raw data", fcs::test::spc_file(fcs::test::SpcLayout::k130, 250, spc_photons, true), nullptr,
         "{}: a Becker & Hickl SPC file of raw FIFO data (the diagnostic mode's flag in its header)"},
        {"set-up file that does not parse", "", with_set(spc, "SPC setup\r\n#SP [SP_TAC_R,F,1e-8]\r\n"),
         "{}.set: not a Becker & Hickl set-up file (no *IDENTIFICATION and *SETUP sections)"},
        {"set-up file with a bad TAC range", "", with_set(spc, bad_tac),
         "{}.set: the set-up parameter SP_TAC_R is 'fifty', not a positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file(std::string("in-") + c.what), out = dir.file("out.ipt");
        if (c.make) c.make(in);
        else write_file(in, c.file);
        std::string message = c.message;
        message.replace(message.find("{}"), 2, in);
        for (const std::string command : {"convert", "acquire"}) {
            const auto run = command == "convert" ? run_host({"convert", in, out}, dir.path())
                                                  : run_host({"acquire", in, "--no-figure", "--out", dir.file("acq")}, dir.path());
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_EQ(run.err.rfind("fcs-host: error: " + message, 0), 0u) << command << ": " << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(exists(out));
            EXPECT_FALSE(exists(out + ".part"));
            EXPECT_FALSE(exists(dir.file("acq")) && !std::filesystem::is_empty(dir.file("acq")));
        }
    }

}

// Bytes after the records that the header declares are not read: whole
// records there and a partial one are each named in a warning by both
// commands and counted in the summary and results.json.
TEST(Formats, RecordsBeyondTheDeclaredCountAreIgnoredWithAWarning) {
    TempDir dir;
    const RecordFormat& f = format_named("HydraHarp v2 T3");
    const auto events = events_for(f);
    const std::string good = ptu_of(f, events), in = dir.file("long.ptu"), out = dir.file("long.ipt");
    const std::string declared = std::to_string(encode_records(f, events).size());
    // Photons that would end the file with gaps of their own, were they read.
    const std::string extra = fcs::test::record_bytes(std::vector<std::uint32_t>(10, 5u));
    const std::string records = "holds 10 records beyond the " + declared + " its header declares; they are ignored";
    const std::string bytes = "ends with 2 bytes that make no whole 4-byte record; they are ignored";
    const struct {
        const char* what;
        std::string tail;
        std::vector<std::string> warnings;
        std::string ignored;
        std::uint64_t records, bytes;
    } cases[] = {
        {"a partial record", "xy", {bytes}, "2 trailing bytes (no whole 4-byte record)", 0, 2},
        {"whole records", extra, {records}, "10 records beyond the " + declared + " the header declares", 10, 0},
        {"both", extra + "xy", {records, bytes},
         "10 records beyond the " + declared + " the header declares, 2 trailing bytes (no whole 4-byte record)", 10, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(in, good + c.tail);
        std::string warnings;
        for (const std::string& w : c.warnings) warnings += "warning: " + in + " " + w + "\n";
        const auto converted = run_host({"convert", in, out}, dir.path());
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_EQ(converted.err, warnings);
        EXPECT_EQ(summary_value(converted.out, "input", "ignored"), c.ignored);
        EXPECT_EQ(read_records(out), expected_gaps(events, [](const PhotonEvent&) { return true; }, [](std::uint64_t t) { return t; }));

        const std::string acq = dir.file(std::string("acq-") + c.what);
        const auto acquired = run_host({"acquire", in, "--max-lag", "1ms", "--no-figure", "--out", acq}, dir.path());
        ASSERT_EQ(acquired.status, 0) << acquired.err;
        EXPECT_EQ(acquired.err, warnings);
        EXPECT_EQ(summary_value(read_file(acq + "/summary.txt"), "input", "ignored"), c.ignored);
        const auto results = nlohmann::json::parse(read_file(acq + "/results.json"));
        EXPECT_EQ(results["input"]["extra_records_ignored"], c.records);
        EXPECT_EQ(results["input"]["trailing_bytes_ignored"], c.bytes);
        EXPECT_EQ(results["input"]["records"]["read"], encode_records(f, events).size());
    }
}

// A PTU file through a FIFO: read once, front to back; a file cut short
// there is an error, since its length is not known ahead.
TEST(Formats, ConvertReadsAPipeOnce) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    TempDir dir;
    const RecordFormat& f = format_named("MultiHarp T3");
    const auto events = events_for(f);
    const std::string bytes = ptu_of(f, events);
    const std::string fifo = dir.file("photons.fifo"), out = dir.file("out.ipt");
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole file" : "cut short");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string sent = whole ? bytes : bytes.substr(0, bytes.size() - 10);
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < sent.size();) {
                const ssize_t n = write(fd, sent.data() + at, sent.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
        const auto run = run_host({"convert", fifo, out}, dir.path());
        writer.join();
        if (whole) {
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_records(out), expected_gaps(events, [](const PhotonEvent&) { return true; }, [](std::uint64_t t) { return t; }));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(fifo + ": cut short: the header declares "), std::string::npos) << run.err;
            EXPECT_FALSE(exists(out));
        }
        std::filesystem::remove(fifo);
        std::filesystem::remove(out);
    }
}

// The real measurement: the PT3 file converts byte for byte to its
// inter-photon time file, and acquiring either (the latter with the clock
// that convert prints) gives the same pair counts, histogram and trace.
TEST(Formats, RealPt3MeasurementMatchesItsInterPhotonTimeFile) {
    const std::string pt3 = std::string(FCS_REAL_DATA_DIR) + "/topfluorPE_2_1_1_1.pt3";
    const std::string ipt = std::string(FCS_REAL_DATA_DIR) + "/topfluorPE.ipt";
    if (!exists(pt3) || !exists(ipt)) GTEST_SKIP() << "the real measurement is not at " << FCS_REAL_DATA_DIR;
    TempDir dir;
    const std::string out = dir.file("converted.ipt");
    const auto converted = run_host({"convert", pt3, out}, dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(read_file(out) == read_file(ipt)) << "the conversion differs from " << ipt;
    const std::string hint = summary_value(converted.out, "converted: " + out, "clock period");
    const std::string clock = hint.substr(0, hint.find(' '));
    EXPECT_EQ(clock, "12.79868269814303");

    const std::vector<std::string> quick = {"--max-lag", "1ms", "--per-lag", "--no-figure", "--library-iterations", "1"};
    std::vector<std::string> from_pt3 = {"acquire", pt3, "--out", dir.file("pt3")};
    std::vector<std::string> from_ipt = {"acquire", ipt, "--clock", clock + "ns", "--out", dir.file("ipt")};
    from_pt3.insert(from_pt3.end(), quick.begin(), quick.end());
    from_ipt.insert(from_ipt.end(), quick.begin(), quick.end());
    const auto a = run_host(from_pt3, dir.path());
    const auto b = run_host(from_ipt, dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(fcs::test::read_csv(dir.file("pt3/correlation.csv"))["pairs"], fcs::test::read_csv(dir.file("ipt/correlation.csv"))["pairs"]);
    for (const char* file : {"histogram.csv", "trace.csv"})
        EXPECT_EQ(read_file(dir.file(std::string("pt3/") + file)), read_file(dir.file(std::string("ipt/") + file))) << file;
    EXPECT_EQ(summary_value(a.out, "input", "records"), "986400 (973337 photon records, 0 markers, 13063 overflows)");
    EXPECT_EQ(summary_value(a.out, "input", "channels"), "all, merged in time order (photons on 1, 2)");

    // One photon count, the correlator's, which the normalization takes: the
    // record counts name records, and the first photon, which starts the
    // stream, is said to give no inter-photon time. One clock line.
    const std::string head = a.out.substr(0, a.out.find("\ncorrelator"));
    const auto at = a.out.find("\nnormalization (Plavenne)");
    ASSERT_NE(at, std::string::npos) << a.out;
    const std::string normalization = a.out.substr(at + 1, a.out.find('\n', at + 1) - at - 1);
    EXPECT_EQ(summary_value(a.out, "input", "photons"),
              "973336 (counted by the correlator, one per inter-photon time: the normalization's A)");
    EXPECT_EQ(summary_value(a.out, "input", "inter-photon times"), "973336");
    EXPECT_EQ(summary_value(a.out, "input", "photon records kept").rfind("973337; ", 0), 0u);
    // Every photon count written as "N photons" or "photons: N".
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    int counts = 0;
    for (const std::string& text : {head, normalization}) {
        for (auto at = text.find("photons"); at != std::string::npos; at = text.find("photons", at + 1)) {
            const auto end = at + 7;
            std::size_t from = at, to = at;
            if (text.compare(end, 2, ": ") == 0) {
                from = to = end + 2;
                while (to < text.size() && is_digit(text[to])) ++to;
            } else if (at >= 2 && text[at - 1] == ' ' && (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end])))) {
                to = from = at - 1;
                while (from > 0 && is_digit(text[from - 1])) --from;
            }
            if (from == to) continue;
            ++counts;
            EXPECT_EQ(text.substr(from, to - from), "973336") << text.substr(from, end - from + 2);
        }
    }
    EXPECT_EQ(counts, 2) << "the input's photons and the normalization's A";
    std::size_t clock_lines = 0;
    for (std::size_t at = head.find("\n  clock"); at != std::string::npos; at = head.find("\n  clock", at + 1)) ++clock_lines;
    EXPECT_EQ(clock_lines, 1u) << head;
    const auto results = nlohmann::json::parse(read_file(dir.file("pt3/results.json")));
    EXPECT_EQ(results["input"]["photons"], results["input"]["inter_photon_times"]);
    EXPECT_EQ(results["input"]["records"]["photons_selected"].get<std::uint64_t>(),
              results["input"]["inter_photon_times"].get<std::uint64_t>() + 1);
}

}  // namespace
