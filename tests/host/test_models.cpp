// The richer models on simulated samples with known truth: two species of
// different diffusion times in one focus are found by the two-component model,
// which the information criterion prefers, and the one-component models are
// judged not to describe that curve.
#include "host.h"
#include "photon_files.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fcs::test::read_file;
using fcs::test::read_records;
using fcs::test::record_bytes;
using fcs::test::run_host;
using fcs::test::TempDir;

// The photons of two simulated files in one: their times merged, as two
// species in one focus give them (a photon in the same tick as another is
// left out: one in a million here). Each file's first photon is at its first
// inter-photon time.
std::vector<std::uint32_t> merged(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    const auto times = [](const std::vector<std::uint32_t>& gaps) {
        std::vector<std::uint64_t> t;
        std::uint64_t now = 0;
        for (std::uint32_t gap : gaps) t.push_back(now += gap);
        return t;
    };
    std::vector<std::uint64_t> all = times(a), other = times(b);
    all.insert(all.end(), other.begin(), other.end());
    std::sort(all.begin(), all.end());
    std::vector<std::uint32_t> gaps;
    std::uint64_t last = 0;
    for (std::uint64_t t : all) {
        if (t == last) continue;
        gaps.push_back(static_cast<std::uint32_t>(t - last));
        last = t;
    }
    return gaps;
}

// Two species of 1.5 molecules each, equally bright (100 kHz), with diffusion
// times of 0.1 and 2 ms (D = w0^2 / 4 tD for w0 = 0.25 µm), 10 s each: a
// two-component model is preferred by AICc over every other shape; the 3D one
// finds both times, the 50/50 shares and N within two reported errors, and
// describes the curve, which the models of one freely diffusing component do
// not. The fit starts at 2 µs with 20 bins per decade: the fast component
// lies close to the short lags, and the curve's points there are what tells
// two components from anomalous diffusion.
TEST(Models, TwoSpeciesAreFoundByTheTwoComponentModel) {
    TempDir dir;
    const struct {
        const char* name;
        const char* diffusion;
        const char* seed;
    } species[] = {{"fast.ipt", "156.25", "1"}, {"slow.ipt", "7.8125", "2"}};
    std::vector<std::vector<std::uint32_t>> records;
    for (const auto& s : species) {
        const auto run = run_host({"simulate", dir.file(s.name), "--duration", "10s", "--molecules", "1.5",
                                   "--brightness", "100000", "--diffusion", s.diffusion, "--seed", s.seed},
                                  dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        records.push_back(read_records(dir.file(s.name)));
    }
    fcs::test::write_file(dir.file("both.ipt"), record_bytes(merged(records[0], records[1])));
    const std::string out = dir.file("out");
    const auto run = run_host({"acquire", dir.file("both.ipt"), "--clock", "12.5ns", "--max-lag", "20ms", "--fit-min",
                               "2us", "--per-decade", "20", "--model", "all", "--library-iterations", "1",
                               "--no-figure", "--out", out},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = read_file(out + "/summary.txt");
    const auto results = nlohmann::json::parse(read_file(out + "/results.json"));

    ASSERT_EQ(results["physical_fits"].size(), 12u);
    // A two-component model is the best supported, ahead of every model of
    // another shape (2D and 3D are alike on this curve).
    const std::string primary = results["primary_model"];
    EXPECT_TRUE(primary == "3d-two" || primary == "2d-two") << summary;
    double two_aicc = 0.0;
    for (const auto& fit : results["physical_fits"])
        if (fit["model"] == "3d-two") two_aicc = fit["aicc"];
    for (const auto& fit : results["physical_fits"]) {
        SCOPED_TRACE(fit["model"].get<std::string>());
        ASSERT_TRUE(fit["done"].get<bool>()) << fit;
        const std::string key = fit["model"];
        if (key.find("-two") == std::string::npos) {
            EXPECT_GT(fit["aicc"].get<double>(), two_aicc + 2.0);
        }
        if (key == "3d" || key == "2d") {
            EXPECT_FALSE(fit["describes_curve"].get<bool>()) << fit["fit_quality"];
            EXPECT_GT(fit["aicc"].get<double>(), two_aicc + 10.0);
        }
        if (key != "3d-two") continue;
        EXPECT_TRUE(fit["describes_curve"].get<bool>()) << fit["fit_quality"];
        const auto& p = fit["parameters"];
        const auto within = [&](const char* name, double truth) {
            const double value = p[name]["value"], error = p[name]["error"];
            EXPECT_LT(std::fabs(value - truth), 2.0 * error) << name << " " << value << " ± " << error << " truth " << truth;
            EXPECT_LT(error, 0.4 * truth) << name;
        };
        within("tD_ns", 0.1e6);
        within("tD2_ns", 2e6);
        within("F1", 0.5);
        // 3 molecules, seen through two backgrounds of 1 kHz each.
        within("N", 3.0 * std::pow(1.0 + 2000.0 / (3.0 * 100000.0 / (2.0 * std::sqrt(2.0))), 2.0));
        EXPECT_NE(summary.find("3D diffusion, two components: tD "), std::string::npos) << summary;
    }
}

}  // namespace
