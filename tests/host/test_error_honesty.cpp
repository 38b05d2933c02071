// The errors that the physical fit reports follow the scatter between
// independent measurements of one sample: over 24 seeds of a short simulated
// sample, the mean reported error of tD and of N lies between 0.7 and 1.4
// times the standard deviation of the fitted values. (The covariance error
// of N falls to about half of that scatter, because the errors of
// neighbouring lags are correlated; the jackknife over segments counts that.)
#include "host.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace {

using fcs::test::read_file;
using fcs::test::run_host;
using fcs::test::TempDir;

TEST(ErrorHonesty, ReportedErrorsFollowTheScatterBetweenSeeds) {
    constexpr int kSeeds = 24;
    const char* const keys[] = {"tD_ns", "N"};
    std::vector<double> values[2], errors[2], covariance[2];
    for (int seed = 101; seed < 101 + kSeeds; ++seed) {
        TempDir dir;
        const auto run = run_host({"demo", "--duration", "2s", "--max-lag", "2ms", "--library-iterations", "1",
                                   "--seed", std::to_string(seed), "--no-figure", "--out", dir.file("out")},
                                  dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto results = nlohmann::json::parse(read_file(dir.file("out/results.json")));
        const auto& fit = results["physical_fits"][0];
        ASSERT_TRUE(fit["done"].get<bool>()) << "seed " << seed;
        ASSERT_EQ(fit["error_reported"], "jackknife") << "seed " << seed;
        for (int k = 0; k < 2; ++k) {
            const auto& p = fit["parameters"][keys[k]];
            values[k].push_back(p["value"].get<double>());
            errors[k].push_back(p["error"].get<double>());
            covariance[k].push_back(p["error_covariance"].get<double>());
            EXPECT_EQ(p["error"].get<double>(), p["error_jackknife"].get<double>()) << keys[k] << " seed " << seed;
        }
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    };
    for (int k = 0; k < 2; ++k) {
        const double m = mean(values[k]);
        double squares = 0.0;
        for (double x : values[k]) squares += (x - m) * (x - m);
        const double scatter = std::sqrt(squares / (kSeeds - 1));
        const double ratio = mean(errors[k]) / scatter;
        std::printf("%s: scatter %.4g, reported error %.4g (%.2f x), covariance error %.4g (%.2f x)\n", keys[k],
                    scatter, mean(errors[k]), ratio, mean(covariance[k]), mean(covariance[k]) / scatter);
        EXPECT_GT(ratio, 0.7) << keys[k];
        EXPECT_LT(ratio, 1.4) << keys[k];
    }
}

}  // namespace
