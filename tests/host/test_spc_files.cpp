// Becker & Hickl FIFO files (.spc), read as the boards write them: every
// record layout with its overflows, markers, invalid records and routing
// channels, the layout told by the set-up file beside or by the records
// alone, the micro-time gate in bins or in ns from the .set file or
// --tac-ns, the records lost in a FIFO overflow (GAP), and the real SPC-150
// recording against the vendor's own export of it.
#include "host.h"
#include "photon_files.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using fcs::test::read_file;
using fcs::test::read_records;
using fcs::test::run_host;
using fcs::test::SpcLayout;
using fcs::test::SpcPhoton;
using fcs::test::summary_value;
using fcs::test::TempDir;
using fcs::test::write_file;

std::uint64_t lcg(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

unsigned channels_of(SpcLayout layout) { return layout == SpcLayout::k600x256 ? 8 : layout == SpcLayout::k130 ? 16 : 256; }
std::uint32_t adc_channels(SpcLayout layout) { return layout == SpcLayout::k600x256 ? 256 : 4096; }

// 2000 photons on three routing channels, with photons in one tick, short
// steps, single overflows, runs of several (a count record) and one long run; markers (SPC-130 layout) and invalid records among them.
std::vector<SpcPhoton> events_for(SpcLayout layout) {
    const std::uint64_t period = fcs::test::spc_macro_period(layout);
    std::uint64_t state = 7 + static_cast<std::uint64_t>(layout), t = 100;
    std::vector<SpcPhoton> events;
    for (int i = 0; i < 2000; ++i) {
        if (i == 300) t += period;
        else if (i == 700) t += (layout == SpcLayout::k130 ? 3000 : 40) * period + 5;
        else if (i % 250 == 9) t += 2 * period + period / 3;
        else if (i % 40 != 3) t += lcg(state) % (period / 3);
        if (i % 97 == 5 && layout == SpcLayout::k130) events.push_back({SpcPhoton::kMarker, t, 1u << (i % 4), 0, false});
        if (i % 89 == 11) events.push_back({SpcPhoton::kInvalid, t, 0, 0, false});
        SpcPhoton p;
        p.time = t;
        p.channel = (std::vector<unsigned>{0, 2, channels_of(layout) - 1})[lcg(state) % 3];
        p.micro = static_cast<std::uint32_t>(lcg(state) % adc_channels(layout));
        events.push_back(p);
    }
    return events;
}

std::vector<std::uint32_t> expected_gaps(const std::vector<SpcPhoton>& events, const std::function<bool(const SpcPhoton&)>& keep) {
    std::vector<std::uint32_t> gaps;
    bool first = true;
    std::uint64_t last = 0;
    for (const SpcPhoton& e : events) {
        if (e.kind != SpcPhoton::kPhoton || !keep(e)) continue;
        if (!first) gaps.push_back(static_cast<std::uint32_t>(e.time - last));
        first = false;
        last = e.time;
    }
    return gaps;
}

std::size_t count_of(const std::vector<SpcPhoton>& events, SpcPhoton::Kind kind) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const SpcPhoton& e) { return e.kind == kind; }));
}

const auto any = [](const SpcPhoton&) { return true; };

// Every layout converts to the macro-time steps of its photons, in ticks of
// the header's clock; the summary names the layout and where it was told
// from, and counts photons, markers, invalid records and overflow records.
TEST(SpcFiles, EveryLayoutConvertsToTheStepsOfItsPhotons) {
    TempDir dir;
    const struct {
        const char* what;
        SpcLayout layout;
        const char* module;  // of the set-up file beside; none without
        std::string format;
    } cases[] = {
        {"SPC-150 with its .set", SpcLayout::k130, "SPC-150", "SPC-130/134/140/150/152/160/180/830 (32-bit records), from the module SPC-150 named in {}.set"},
        {"SPC-830 alone", SpcLayout::k130, nullptr, "SPC-130/134/140/150/152/160/180/830 (32-bit records), from the order of the first photons' times (no set-up file beside)"},
        {"SPC-630 256 channels with its .set", SpcLayout::k600x256, "SPC-630", "SPC-600/630 256-channel mode (32-bit records), from the module SPC-630 named in {}.set"},
        {"SPC-630 256 channels alone", SpcLayout::k600x256, nullptr, "SPC-600/630 256-channel mode (32-bit records), from the order of the first photons' times (no set-up file beside)"},
        {"SPC-630 4096 channels", SpcLayout::k600x4096, nullptr, "SPC-600/630 4096-channel mode (48-bit records), from the 48-bit header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stem = dir.file(std::string("rec-") + std::to_string(static_cast<int>(c.layout)) + (c.module ? "-set" : ""));
        const auto events = events_for(c.layout);
        const std::string bytes = fcs::test::spc_file(c.layout, 250, events);
        write_file(stem + ".spc", bytes);
        if (c.module) write_file(stem + ".set", fcs::test::spc_setup_file(c.module, 50e-9, 4));
        const std::string out = dir.file("out.ipt");
        const auto run = run_host({"convert", stem + ".spc", out}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_records(out), expected_gaps(events, any));

        std::string format = c.format;
        if (const auto at = format.find("{}"); at != std::string::npos) format.replace(at, 2, stem);
        EXPECT_EQ(summary_value(run.out, "input", "format"), "Becker & Hickl SPC, " + format);
        EXPECT_EQ(summary_value(run.out, "input", "clock"), "25 ns (the macro-time clock of the header, 25 ns)");
        const std::size_t record_bytes = c.layout == SpcLayout::k600x4096 ? 6 : 4;
        const std::size_t records = bytes.size() / record_bytes - 1;
        const std::size_t photons = count_of(events, SpcPhoton::kPhoton), markers = count_of(events, SpcPhoton::kMarker),
                          invalid = count_of(events, SpcPhoton::kInvalid);
        // The 48-bit layout has no count record: its runs of overflows are invalid records with MTOV.
        const std::size_t overflow_records = c.layout == SpcLayout::k600x4096 ? 0 : records - photons - markers - invalid;
        EXPECT_EQ(summary_value(run.out, "input", "records"),
                  std::to_string(records) + " (" + std::to_string(photons) + " photon records, " + std::to_string(markers) +
                      " markers, " + std::to_string(overflow_records) + " overflows)");
        const std::size_t invalid_records = records - photons - markers - overflow_records;
        EXPECT_EQ(summary_value(run.out, "input", "flagged by the board"),
                  std::to_string(invalid_records) + " invalid records (skipped)");
        EXPECT_EQ(run.err, "warning: " + stem + ".spc holds " + std::to_string(invalid_records) +
                               " records that the board flagged invalid (no valid channel, micro or macro time); they are skipped\n");
        EXPECT_EQ(summary_value(run.out, "input", "channels"),
                  "all, merged in time order (photons on 0, 2, " + std::to_string(channels_of(c.layout) - 1) + ")");
        std::filesystem::remove(out);
    }
}

// The routing channels and the micro-time gate: bins always; ns with the TAC
// range and gain of the set-up file, or with --tac-ns, which wins; ns
// without either is an error that says what to give.
TEST(SpcFiles, ChannelsAndGateSelectPhotons) {
    TempDir dir;
    const auto events = events_for(SpcLayout::k130);
    const std::string with_set = dir.file("with.spc"), alone = dir.file("alone.spc"), out = dir.file("out.ipt");
    write_file(with_set, fcs::test::spc_file(SpcLayout::k130, 500, events));
    write_file(dir.file("with.set"), fcs::test::spc_setup_file("SPC-150", 40.96e-9, 2));  // 5 ps bins
    write_file(alone, fcs::test::spc_file(SpcLayout::k130, 500, events));
    const struct {
        std::string file;
        std::vector<std::string> options;
        std::function<bool(const SpcPhoton&)> keep;
        std::string gate;  // the summary's line
    } cases[] = {
        {alone, {"--channels", "2,15"}, [](const SpcPhoton& e) { return e.channel != 0; }, "none"},
        {alone, {"--gate", "100bins:2000bins"}, [](const SpcPhoton& e) { return e.micro >= 100 && e.micro < 2000; },
         "100bins:2000bins: micro-time bins 100 to 2000 (excluded)"},
        {with_set, {"--gate", "0.5ns:10ns"}, [](const SpcPhoton& e) { return e.micro >= 100 && e.micro < 2000; },
         "0.5ns:10ns: micro-time bins 100 to 2000 (excluded) of 5 ps"},
        // 20.48 ns over 4096 channels: 5 ps bins, from the option alone.
        {alone, {"--gate", "1ns:2ns", "--tac-ns", "20.48"}, [](const SpcPhoton& e) { return e.micro >= 200 && e.micro < 400; },
         "1ns:2ns: micro-time bins 200 to 400 (excluded) of 5 ps"},
        // --tac-ns over the .set: 10 ps bins.
        {with_set, {"--gate", "1ns:2ns", "--tac-ns", "40.96", "--channels", "0"},
         [](const SpcPhoton& e) { return e.channel == 0 && e.micro >= 100 && e.micro < 200; },
         "1ns:2ns: micro-time bins 100 to 200 (excluded) of 10 ps"},
    };
    for (const auto& c : cases) {
        std::string what = c.file;
        for (const auto& o : c.options) what += " " + o;
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"convert", c.file, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_records(out), expected_gaps(events, c.keep));
        EXPECT_EQ(summary_value(run.out, "input", "gate"), c.gate);
        std::filesystem::remove(out);
    }
    const auto run = run_host({"convert", alone, out, "--gate", "1ns:2ns"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fcs-host: error: " + alone + ": --gate 1ns:2ns in ns needs the width of a micro-time bin, and no "
                       "set-up file (.set) lies beside it; give the TAC range with --tac-ns (or give the gate in bins)\n");
    // --tac-ns belongs to Becker & Hickl files alone.
    const std::string ipt = dir.file("times.ipt");
    write_file(ipt, fcs::test::record_bytes({5, 6, 7}));
    const auto misplaced = run_host({"convert", ipt, out, "--clock", "10ns", "--tac-ns", "50"}, dir.path());
    EXPECT_EQ(misplaced.status, 1);
    EXPECT_EQ(misplaced.err, "fcs-host: error: option --tac-ns: " + ipt + " is not a Becker & Hickl SPC file\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Records lost in a FIFO overflow (the GAP flag, here on a photon and on an
// invalid record): counted and warned about with the time they lie in, and
// never bridged: the correlation holds exactly the pairs within the parts
// between the gaps.
TEST(SpcFiles, AGapIsCountedWarnedAndNeverBridged) {
    TempDir dir;
    std::vector<SpcPhoton> events;
    std::vector<std::vector<std::uint64_t>> parts(1);
    std::uint64_t state = 11, t = 50, span = 0;
    for (int i = 0; i < 6000; ++i) {
        const bool gap = i == 2000 || i == 4000;
        t += gap ? 7 : 1 + lcg(state) % 30;  // close: pairs would span the gap, were it bridged
        if (gap) {
            span += t - parts.back().back();
            parts.emplace_back();
        }
        if (i == 4000) events.push_back({SpcPhoton::kInvalid, t, 0, 0, true});
        events.push_back({SpcPhoton::kPhoton, t, static_cast<unsigned>(i % 2), 100, i == 2000});
        parts.back().push_back(t);
    }
    const std::string in = dir.file("gaps.spc"), acq = dir.file("acq");
    write_file(in, fcs::test::spc_file(SpcLayout::k130, 250, events));
    const auto run = run_host({"acquire", in, "--max-lag", "1us", "--per-lag", "--trace-bin", "10us", "--segments", "4",
                               "--no-figure", "--out", acq},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    char span_s[32];
    std::snprintf(span_s, sizeof span_s, "%.6g", static_cast<double>(span) * 25e-9);
    EXPECT_NE(run.err.find("warning: " + in + ": 2 gaps in the recording (the board's FIFO overflowed and records were "
                           "lost); the records around them lie " + span_s + " s apart in all, which holds the time lost; "
                           "no photon pair across a gap is correlated\n"),
              std::string::npos)
        << run.err;
    const std::string summary = read_file(acq + "/summary.txt");
    EXPECT_EQ(summary_value(summary, "input", "flagged by the board"),
              "1 invalid records (skipped); 2 gaps where records were lost, within " + std::string(span_s) +
                  " s of the recording (the records around them); no photon pair across a gap is correlated");
    const auto results = nlohmann::json::parse(read_file(acq + "/results.json"));
    EXPECT_EQ(results["input"]["records"]["gaps"], 2);
    EXPECT_EQ(results["input"]["records"]["invalid"], 1);
    EXPECT_DOUBLE_EQ(results["input"]["gap_span_s"].get<double>(), static_cast<double>(span) * 25e-9);

    // Lag 0 counts each inter-photon time (no two photons share a tick); every
    // other lag the pairs within a part.
    const std::uint64_t mtau = 40;  // 1 us of 25 ns
    std::vector<double> pairs(mtau + 1, 0.0);
    pairs[0] = static_cast<double>(events.size() - 2);
    for (const auto& part : parts)
        for (std::size_t later = 1; later < part.size(); ++later)
            for (std::size_t earlier = later; earlier-- > 0 && part[later] - part[earlier] <= mtau;)
                pairs[part[later] - part[earlier]] += 1.0;
    EXPECT_EQ(fcs::test::read_csv(acq + "/correlation.csv")["pairs"], pairs);
}

// An inter-photon time file whose first time looks like an SPC header (2^31
// ticks and more, as a fine clock gives) stays an inter-photon time file:
// its other times do not run forward as SPC records.
TEST(SpcFiles, AnInterPhotonTimeFileIsNotTakenForOne) {
    TempDir dir;
    std::vector<std::uint32_t> times = {0x8000005Fu};
    std::uint64_t state = 5;
    for (int i = 0; i < 300; ++i) times.push_back(static_cast<std::uint32_t>(1 + lcg(state) % 20000));
    const std::string in = dir.file("fine.ipt"), out = dir.file("out.ipt");
    write_file(in, fcs::test::record_bytes(times));
    const auto run = run_host({"convert", in, out, "--clock", "1ps"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(summary_value(run.out, "input", "format").rfind("inter-photon time file", 0), 0u) << run.out;
    EXPECT_EQ(read_records(out), times);
}

// A Becker & Hickl file from standard input: no set-up file, the layout from
// its records.
TEST(SpcFiles, StandardInputIsReadFrontToBack) {
    TempDir dir;
    const auto events = events_for(SpcLayout::k600x256);
    const std::string in = dir.file("in.spc"), out = dir.file("out.ipt");
    write_file(in, fcs::test::spc_file(SpcLayout::k600x256, 500, events));
    fcs::test::RunSetting setting;
    setting.input = in;
    const auto run = run_host({"convert", "-", out}, dir.path(), setting);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_records(out), expected_gaps(events, any));
    EXPECT_NE(summary_value(run.out, "input", "format").find("256-channel mode"), std::string::npos) << run.out;
}

// The real SPC-150 recording: its photons are the vendor's own export of
// them, step for step in macro time, and the set-up file beside gives the
// clock's partner, the TAC.
TEST(SpcFiles, RealRecordingMatchesTheVendorsExport) {
    const std::string spc = std::string(FCS_REAL_DATA_DIR) + "/bh_spc150_noise.spc";
    const std::string asc = std::string(FCS_REAL_DATA_DIR) + "/bh_spc150_noise.asc";
    if (!std::filesystem::exists(spc) || !std::filesystem::exists(asc)) GTEST_SKIP() << "no real SPC recording at " << FCS_REAL_DATA_DIR;
    std::vector<std::uint64_t> macro;
    std::ifstream lines(asc);
    for (std::uint64_t m, micro; lines >> m >> micro;) macro.push_back(m);
    ASSERT_EQ(macro.size(), 6114u);
    std::vector<std::uint32_t> steps;
    for (std::size_t i = 1; i < macro.size(); ++i) steps.push_back(static_cast<std::uint32_t>(macro[i] - macro[i - 1]));

    TempDir dir;
    const std::string out = dir.file("noise.ipt");
    const auto run = run_host({"convert", spc, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_records(out), steps);
    EXPECT_EQ(summary_value(run.out, "input", "records"), "26111 (6114 photon records, 0 markers, 18910 overflows)");
    EXPECT_EQ(summary_value(run.out, "input", "clock"), "9.5 ns (the macro-time clock of the header, 9.5 ns)");
    // 50.03 ns TAC range over gain 5 and 4096 channels: 2.443 ps bins.
    const auto gated = run_host({"convert", spc, out, "--gate", "0:5ns"}, dir.path());
    ASSERT_EQ(gated.status, 0) << gated.err;
    EXPECT_EQ(summary_value(gated.out, "input", "gate"), "0:5ns: micro-time bins 0 to 2047 (excluded) of 2.443045605 ps");
}

}  // namespace
