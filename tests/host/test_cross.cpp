// --cross A:B on the real two-detector measurement: the five curves and
// their files, the merged curve as the exact sum of the four channel curves,
// the same counts from a stream, the fit on the chosen curve, and the errors
// of the channel and lag options.
#include "host.h"
#include "results_fields.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using fcs::test::Csv;
using fcs::test::read_csv;
using fcs::test::read_file;
using fcs::test::run_host;
using fcs::test::TempDir;

const std::string kPt3 = std::string(FCS_REAL_DATA_DIR) + "/topfluorPE_2_1_1_1.pt3";
// Short lags keep Dromilt quick; the binned curves reach 20 ms.
const std::vector<std::string> kQuick = {"--max-lag", "20ms", "--linear-lag", "50us", "--no-figure"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::map<std::string, Csv> curves_of(const std::string& out, const nlohmann::json& results) {
    std::map<std::string, Csv> curves;
    for (const auto& c : results["curves"]) curves[c["name"].get<std::string>()] = read_csv(out + "/" + c["csv"].get<std::string>());
    return curves;
}

TEST(Cross, FiveCurvesAddUpToTheMergedCurveBinByBin) {
    if (!std::filesystem::exists(kPt3)) GTEST_SKIP() << kPt3 << " is not here";
    const TempDir dir;
    const auto merged_run = run_host(with({"acquire", kPt3, "--out", dir.file("merged")}, kQuick), dir.path());
    ASSERT_EQ(merged_run.status, 0) << merged_run.err;
    const auto cross_run = run_host(with({"acquire", kPt3, "--cross", "1:2", "--out", dir.file("cross")}, kQuick), dir.path());
    ASSERT_EQ(cross_run.status, 0) << cross_run.err;

    const auto results = nlohmann::json::parse(read_file(dir.file("cross") + "/results.json"));
    ASSERT_EQ(results["curves"].size(), 5u);
    const std::vector<std::string> names = {"A", "B", "AB", "BA", "cross"};
    const std::vector<std::string> kinds = {"auto", "auto", "cross", "cross", "cross_sum"};
    for (std::size_t k = 0; k < 5; ++k) {
        const auto& c = results["curves"][k];
        EXPECT_EQ(c["name"], names[k]);
        EXPECT_EQ(c["kind"], kinds[k]);
        EXPECT_EQ(c["fitted"].get<bool>(), names[k] == "cross");
    }
    EXPECT_EQ(results["curves"][3]["first_channels"], nlohmann::json({2}));
    EXPECT_EQ(results["curves"][3]["second_channels"], nlohmann::json({1}));
    EXPECT_EQ(results["curves"][4]["csv"], "correlation_averaged.csv");
    const auto n1 = results["curves"][0]["photons_first"].get<std::uint64_t>();
    const auto n2 = results["curves"][1]["photons_first"].get<std::uint64_t>();
    EXPECT_EQ(n1 + n2, results["input"]["records"]["photons_selected"].get<std::uint64_t>());
    EXPECT_EQ(results["curves"][4]["photons_second"].get<std::uint64_t>(), n2);
    // The real detectors share their timing electronics: no pair below 64 ns
    // even between them, and the summary says so.
    EXPECT_TRUE(results["artefacts"]["dead_time"]["shared_by_the_detectors"].get<bool>());
    EXPECT_NE(read_file(dir.file("cross") + "/summary.txt").find("a dead time that the detectors share"), std::string::npos);

    const auto curves = curves_of(dir.file("cross"), results);
    const Csv merged = read_csv(dir.file("merged") + "/correlation_averaged.csv");
    ASSERT_GT(merged.rows(), 50u);
    for (const auto& [name, csv] : curves) {
        ASSERT_EQ(csv.rows(), merged.rows()) << name;
        EXPECT_EQ(csv["first_lag_ticks"], merged["first_lag_ticks"]) << name;
    }
    double far_pairs = 0.0;
    for (std::size_t b = 0; b < merged.rows(); ++b) {
        const double a = curves.at("A")["pairs"][b], bb = curves.at("B")["pairs"][b];
        const double ab = curves.at("AB")["pairs"][b], ba = curves.at("BA")["pairs"][b];
        EXPECT_EQ(merged["pairs"][b], a + bb + ab + ba) << "bin " << b;
        EXPECT_EQ(curves.at("cross")["pairs"][b], ab + ba) << "bin " << b;
        if (merged["first_lag_ticks"][b] > 50000) far_pairs += merged["pairs"][b];  // beyond Dromilt's lags
    }
    EXPECT_GT(far_pairs, 1e8);
    // Afterpulsing lifts each detector's own curve at short lags, not the
    // cross-correlation.
    std::size_t b = 0;
    while (merged["first_lag_ns"][b] < 100.0) ++b;
    EXPECT_GT(curves.at("A")["g"][b], 1.0);
    EXPECT_LT(curves.at("cross")["g"][b], 0.5);
    fcs::test::expect_fields_documented(results);
}

// A stream is read once, with each photon's channel: the same counts as the file.
TEST(Cross, AStreamGivesTheFilesCurves) {
    if (!std::filesystem::exists(kPt3)) GTEST_SKIP() << kPt3 << " is not here";
    const TempDir dir;
    const auto file_run = run_host(with({"acquire", kPt3, "--cross", "1:2", "--out", dir.file("file")}, kQuick), dir.path());
    ASSERT_EQ(file_run.status, 0) << file_run.err;
    fcs::test::RunSetting stdin_file;
    stdin_file.input = kPt3;
    const auto stream_run =
        run_host(with({"acquire", "-", "--cross", "1:2", "--fit-curve", "AB", "--out", dir.file("stream")}, kQuick),
                 dir.path(), stdin_file);
    ASSERT_EQ(stream_run.status, 0) << stream_run.err;
    const auto file = nlohmann::json::parse(read_file(dir.file("file") + "/results.json"));
    const auto stream = nlohmann::json::parse(read_file(dir.file("stream") + "/results.json"));
    const auto a = curves_of(dir.file("file"), file), b = curves_of(dir.file("stream"), stream);
    for (const std::string name : {"A", "B", "AB", "BA", "cross"}) EXPECT_EQ(a.at(name)["pairs"], b.at(name)["pairs"]) << name;
    EXPECT_EQ(stream["curves"][2]["csv"], "correlation_averaged.csv") << "the fitted curve's file";
    EXPECT_EQ(stream["curves"][4]["csv"], "correlation_averaged_cross.csv");
    EXPECT_EQ(stream["physical_fits"], stream["curves"][2]["physical_fits"]);
}

// A simulated 3D sample seen by two detectors with afterpulsing and dead
// time: the merged curve lies far above the diffusion at short lags, each
// detector's own curve has no pairs within its dead time, and the cross-
// correlation, fitted from its shortest lag, gives the true tD and N.
TEST(Cross, TheCrossCorrelationIsFreeOfEachDetectorsArtefacts) {
    const TempDir dir;
    const std::string ptu = dir.file("two.ptu");
    const auto simulated = run_host({"simulate", ptu, "--duration", "10s", "--seed", "3", "--detectors", "2",
                                     "--afterpulsing", "0.05", "--dead-time", "50ns"},
                                    dir.path());
    ASSERT_EQ(simulated.status, 0) << simulated.err;
    EXPECT_NE(simulated.out.find("on 2 detectors (channel 0 and 1)"), std::string::npos) << simulated.out;
    const auto run = run_host({"acquire", ptu, "--cross", "0:1", "--max-lag", "50ms", "--linear-lag", "20us",
                               "--no-figure", "--out", dir.file("out")},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto results = nlohmann::json::parse(read_file(dir.file("out") + "/results.json"));
    const auto curves = curves_of(dir.file("out"), results);

    // The truth: tD = w0^2 / 4D = 156.25 us; N through the background,
    // 5 (1 + 1 kHz / 88.4 kHz)^2.
    const double td_ns = 156250.0, n = 5.0 * std::pow(1.0 + 1000.0 / (5.0 * 50000.0 / (2.0 * std::sqrt(2.0))), 2.0);
    const auto& fit = results["curves"][4]["physical_fits"][0];
    ASSERT_TRUE(fit["done"].get<bool>());
    EXPECT_NEAR(results["fit_range"]["first_lag_ns"].get<double>(), 12.5, 1e-9) << "from the shortest lag";
    const auto within = [&](const char* key, double truth) {
        const double value = fit["parameters"][key]["value"], error = fit["parameters"][key]["error"];
        EXPECT_LT(std::fabs(value - truth), 2.5 * error) << key << " " << value << " +- " << error << " against " << truth;
    };
    within("tD_ns", td_ns);
    within("N", n);

    // Each detector alone: nothing within its 50 ns dead time (4 ticks), and
    // afterpulses far above the cross-correlation near 400 ns.
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_EQ(results["curves"][k]["artefacts"]["dead_time"]["lags_without_pairs"].get<int>(), 3) << k;
    EXPECT_EQ(results["curves"][4]["artefacts"]["dead_time"]["lags_without_pairs"].get<int>(), 0);
    EXPECT_FALSE(results["curves"][4]["artefacts"]["dead_time"]["shared_by_the_detectors"].get<bool>());
    std::size_t b = 0;
    while (curves.at("A")["first_lag_ns"][b] < 400.0) ++b;
    const double merged_like = (curves.at("A")["g"][b] + curves.at("B")["g"][b]) / 2.0;
    EXPECT_GT(merged_like - curves.at("cross")["g"][b], 0.2) << "at " << curves.at("A")["lag_ns"][b] << " ns";
    EXPECT_TRUE(results["curves"][0]["artefacts"]["short_lag_excess"]["over_probe_fit"]["found"].get<bool>());
    EXPECT_FALSE(results["curves"][4]["artefacts"]["short_lag_excess"]["over_probe_fit"]["found"].get<bool>());
}

TEST(Cross, BadChannelAndLagOptionsAreNamedAndWriteNothing) {
    if (!std::filesystem::exists(kPt3)) GTEST_SKIP() << kPt3 << " is not here";
    const TempDir dir;
    fcs::test::write_file(dir.file("times.ipt"), std::string(4000, '\x05'));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--cross", "1:1,2"}, "option --cross: channel 1 is in both groups of 1:1,2"},
        {{"--cross", "1"}, "option --cross: '1' is not A:B (two channel lists)"},
        {{"--cross", "1:x"}, "option --cross: 'x' is not a number"},
        {{"--cross", "1:3"}, "option --cross 1:3: no photon of " + kPt3 + " is on channel 3"},
        {{"--cross", "1:2", "--channels", "1"}, "options --cross and --channels exclude each other"},
        {{"--fit-curve", "AB"}, "option --fit-curve: 'AB' is no curve of this run (merged); the channel pair curves need --cross A:B"},
        {{"--cross", "1:2", "--fit-curve", "merged"}, "option --fit-curve: 'merged' is no curve of this run (A, B, AB, BA, cross)"},
        {{"--max-lag", "20s"}, "the largest lag 20s (1562660820 ticks (20 s)) is not shorter than the measurement"},
        {{"--max-lag", "1ms", "--linear-lag", "2ms"}, "the last linear lag 2ms lies beyond the largest lag 1ms"},
        {{"--max-lag", "1ms", "--fit-max", "2ms"}, "the fit's last lag 2ms lies beyond the largest lag 1ms"},
        {{"--linear-lag", "50ns"}, "the last linear lag 50ns is 3 ticks; it must be at least 7 ticks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string out = dir.file("out");
        const auto run = run_host(with(with({"acquire", kPt3, "--no-figure", "--out", out}, c.args), {}), dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("fcs-host: error: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const auto ipt = run_host({"acquire", dir.file("times.ipt"), "--clock", "10ns", "--cross", "0:1", "--out",
                               dir.file("out")}, dir.path());
    EXPECT_EQ(ipt.status, 1);
    EXPECT_NE(ipt.err.find("keeps no channels apart: drop --channels (and --cross)"), std::string::npos) << ipt.err;
}

}  // namespace
