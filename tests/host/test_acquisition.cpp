// The acquisition end to end, on simulated samples: every output agrees with
// the photon file it came from and with the other outputs, and the physical
// fit finds the diffusion time that the simulation was given.
#include "host.h"
#include "results_fields.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using fcs::test::expect_fields_documented;
using fcs::test::read_csv;
using fcs::test::read_file;
using fcs::test::read_records;
using fcs::test::run_host;
using fcs::test::summary_value;
using fcs::test::TempDir;

constexpr double kClockNs = 12.5;

// Absolute photon times in ticks, the first photon at 0.
std::vector<std::uint64_t> photon_times(const std::vector<std::uint32_t>& records) {
    std::vector<std::uint64_t> times(records.size() + 1, 0);
    for (std::size_t i = 0; i < records.size(); ++i) times[i + 1] = times[i] + records[i];
    return times;
}

// Pair counts by lag from 0 to mtau, as the streaming correlator defines
// them: entry 0 has one count per inter-photon time plus one per pair of
// photons in the same tick; entry d counts the pairs d ticks apart.
std::vector<std::int64_t> reference_pairs(const std::vector<std::uint64_t>& times, std::uint64_t mtau) {
    std::vector<std::int64_t> pairs(mtau + 1, 0);
    for (std::size_t later = 1; later < times.size(); ++later) {
        ++pairs[0];
        for (std::size_t earlier = later; earlier-- > 0;) {
            const std::uint64_t lag = times[later] - times[earlier];
            if (lag > mtau) break;
            ++pairs[lag];
        }
    }
    return pairs;
}

void expect_close(double value, double expected, const std::string& what) {
    EXPECT_NEAR(value, expected, 1e-8 * std::max(1.0, std::fabs(expected))) << what;
}

// A short demo sample (1 s, lags to 1 ms; the structure factor fitted within
// bounds) with every output checked against the photon file that the demo
// wrote and acquired.
TEST(Acquisition, OutputsAgreeWithThePhotonFileAndWithEachOther) {
    TempDir dir;
    const std::string out = dir.file("out");
    const auto run = run_host({"demo", "--duration", "1s", "--max-lag", "1ms", "--trace-bin", "100us", "--segments",
                               "10", "--seed", "7", "--library-iterations", "20", "--kappa-range", "2:20",
                               "--cross-check", "--per-lag", "--no-figure", "--out", out},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string summary = read_file(out + "/summary.txt");
    ASSERT_GE(run.out.size(), summary.size());
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary) << "stdout ends with the summary file";

    const auto records = read_records(out + "/demo.ipt");
    const auto times = photon_times(records);
    ASSERT_GT(records.size(), 50000u);
    const auto A = static_cast<double>(records.size());
    const auto T = static_cast<double>(times.back());
    EXPECT_EQ(std::stoull(summary_value(summary, "input", "photons")), records.size());
    EXPECT_EQ(std::stoull(summary_value(summary, "input", "ticks")), times.back());
    EXPECT_EQ(summary_value(summary, "correlator", "refused steps"), "0");
    EXPECT_EQ(summary_value(summary, "cross-check", "correlation").rfind("identical", 0), 0u) << summary;
    EXPECT_EQ(summary_value(summary, "cross-check", "histogram").rfind("identical", 0), 0u) << summary;

    // The correlation: pair counts as counted from the photon times, and the
    // normalized curve and the normalized library fit recomputed from them.
    const auto corr = read_csv(out + "/correlation.csv");
    const std::uint64_t mtau = 80000;  // 1 ms of 12.5 ns
    ASSERT_EQ(corr.rows(), mtau + 1);
    const auto expected_pairs = reference_pairs(times, mtau);
    std::size_t wrong_pairs = 0;
    for (std::size_t i = 0; i <= mtau; ++i) {
        if (corr["pairs"][i] != static_cast<double>(expected_pairs[i]) && wrong_pairs++ < 5)
            ADD_FAILURE() << "pairs at lag " << i << ": " << corr["pairs"][i] << ", counted " << expected_pairs[i];
        const double baseline = (A / T) * (A / T) * (T - static_cast<double>(i));
        expect_close(corr["lag_ns"][i], static_cast<double>(i) * kClockNs, "lag " + std::to_string(i));
        expect_close(corr["normalized"][i], corr["pairs"][i] / baseline - 1.0, "normalized " + std::to_string(i));
        expect_close(corr["library_fit_normalized"][i], corr["library_fit"][i] / baseline - 1.0,
                     "library fit " + std::to_string(i));
    }
    EXPECT_EQ(wrong_pairs, 0u);

    // The averaged curve: each bin pooled from the single lags of correlation.csv.
    const auto results = nlohmann::json::parse(read_file(out + "/results.json"));
    const auto& fit = results["physical_fits"][0];
    ASSERT_TRUE(fit["done"].get<bool>()) << summary;
    const auto parameter = [&](const char* key) { return fit["parameters"][key]["value"].get<double>(); };
    const double td_ns = parameter("tD_ns");
    const double molecules = parameter("N");
    const double offset = parameter("G_inf");
    const double kappa = parameter("kappa");
    EXPECT_GE(kappa, 2.0);
    EXPECT_LE(kappa, 20.0);
    const auto avg = read_csv(out + "/correlation_averaged.csv");
    ASSERT_GT(avg.rows(), 30u);
    EXPECT_EQ(avg["first_lag_ns"][0], kClockNs) << "lag 0 is left out";
    EXPECT_EQ(avg["last_lag_ns"][avg.rows() - 1], static_cast<double>(mtau) * kClockNs);
    for (std::size_t b = 0; b < avg.rows(); ++b) {
        const auto first = static_cast<std::size_t>(std::llround(avg["first_lag_ns"][b] / kClockNs));
        const auto last = static_cast<std::size_t>(std::llround(avg["last_lag_ns"][b] / kClockNs));
        if (b > 0) {
            EXPECT_EQ(first, static_cast<std::size_t>(std::llround(avg["last_lag_ns"][b - 1] / kClockNs)) + 1);
        }
        EXPECT_EQ(avg["lags"][b], static_cast<double>(last - first + 1));
        EXPECT_EQ(avg["first_lag_ticks"][b], static_cast<double>(first));
        EXPECT_EQ(avg["last_lag_ticks"][b], static_cast<double>(last));
        // The binned counter's pairs are exactly Dromilt's summed over the
        // bin; its normalization counts every photon, the first one too.
        const double n = A + 1.0;
        double pairs = 0.0, baseline = 0.0;
        for (std::size_t i = first; i <= last; ++i) {
            pairs += corr["pairs"][i];
            baseline += (n / T) * (n / T) * (T - static_cast<double>(i));
        }
        EXPECT_EQ(avg["pairs"][b], pairs) << "averaged bin " << b;
        expect_close(avg["g"][b], pairs / baseline - 1.0, "averaged bin " + std::to_string(b));
        if (avg["in_fit"][b] == 1.0) {
            EXPECT_GT(avg["g_se"][b], 0.0) << b;
        }
        // The fit column: the model of results.json's fit, averaged over the
        // bin's lags as the data are.
        double model = 0.0;
        for (std::size_t i = first; i <= last; ++i) {
            const double t = static_cast<double>(i) * kClockNs;
            model += offset + 1.0 / molecules / (1.0 + t / td_ns) / std::sqrt(1.0 + t / (kappa * kappa * td_ns));
        }
        model /= static_cast<double>(last - first + 1);
        EXPECT_NEAR(avg["fit"][b], model, 1e-5 / molecules) << "fit over bin " << b;
    }

    // The histogram: every record counted in its slot; the range is whole slots.
    const auto hist = read_csv(out + "/histogram.csv");
    ASSERT_GT(hist.rows(), 100u);
    const auto lb = static_cast<std::uint64_t>(hist["ipt_ticks"][0]);
    const auto itv = static_cast<std::uint64_t>(hist["ipt_ticks"][1] - hist["ipt_ticks"][0]);
    std::vector<double> counted(hist.rows(), 0.0);
    for (std::uint32_t ipt : records)
        if (ipt >= lb && (ipt - lb) / itv < counted.size()) ++counted[(ipt - lb) / itv];
    for (std::size_t k = 0; k < hist.rows(); ++k) {
        EXPECT_EQ(hist["count"][k], counted[k]) << "histogram slot " << k;
        expect_close(hist["ipt_ns"][k], hist["ipt_ticks"][k] * kClockNs, "histogram slot " + std::to_string(k));
    }

    // The trace: photons per 100 us bin from the photon times; the bin of the
    // last photon is still open and not reported.
    const auto trace = read_csv(out + "/trace.csv");
    const std::uint64_t width = 8000;
    std::vector<double> per_bin(times.back() / width + 1, 0.0);
    for (std::uint64_t t : times) ++per_bin[t / width];
    per_bin.pop_back();
    ASSERT_EQ(trace.rows(), per_bin.size());
    for (std::size_t k = 0; k < per_bin.size(); ++k) {
        EXPECT_EQ(trace["photons"][k], per_bin[k]) << "trace bin " << k;
        expect_close(trace["time_s"][k], static_cast<double>(k) * 100e-6, "trace bin " + std::to_string(k));
    }
    // The libraries' fit saw the lag-0 entry replaced by the lag-1 count: its
    // molecules (offset / amplitude) then land near those of the sample, where
    // a photon count at lag 0 would have pulled the amplitude far up.
    // results.json: the counts as numbers, and the fit as the summary rounds it.
    EXPECT_EQ(results["input"]["photons"].get<std::uint64_t>(), records.size());
    EXPECT_EQ(results["input"]["ticks"].get<std::uint64_t>(), times.back());
    EXPECT_EQ(results["input"]["clock_ns"].get<double>(), kClockNs);
    EXPECT_EQ(results["correlator"]["largest_lag_ticks"].get<std::uint64_t>(), mtau);
    EXPECT_EQ(results["correlator"]["smallest_lag_ticks"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(results["correlator"]["smallest_lag_ns"].get<double>(), avg["first_lag_ns"][0]) << "the averaged curve's first bin";
    EXPECT_EQ(avg["lags"][0], 1.0);
    expect_fields_documented(results);
    EXPECT_EQ(summary_value(summary, "physical fit", "diffusion time"), fit["parameters"]["tD_ns"]["text"].get<std::string>());
    const double library_molecules = std::stod(summary_value(summary, "libraries' fit", "molecules (offset / amplitude)"));
    const auto& library = results["library_fit"];
    EXPECT_NEAR(library["offset_pairs"].get<double>() / library["amplitude_pairs"].get<double>(), library_molecules,
                1e-3 * library_molecules);
    EXPECT_NEAR(library_molecules, 5.11, 1.0);
    EXPECT_NE(summary.find("lag-1 count, 20 iterations at most;"), std::string::npos) << summary;

    // The libraries' fit settles where its square-root factor exceeds 1 (and
    // here with its characteristic lag past the largest lag): results.json
    // and the summary say that its coefficients are no diffusion time, each
    // reason following from the coefficients.
    const double factor = library["square_root_factor"].get<double>();
    const double lag = library["characteristic_lag_ns"].get<double>();
    const bool factor_out = !(factor > 0.0 && factor < 1.0);
    const bool lag_out = !(lag > 0.0 && lag <= static_cast<double>(mtau) * kClockNs);
    ASSERT_TRUE(factor_out) << "the demo's sample no longer shows the libraries' fit unreadable: " << factor;
    EXPECT_FALSE(library["readable_as_3d_model"].get<bool>());
    const std::string why = library["not_readable_because"].get<std::string>();
    EXPECT_EQ(why.rfind("the square-root factor is not between 0 and 1, so 1/sqrt of it is no structure factor z0/w0 "
                        "above 1", 0),
              0u)
        << why;
    EXPECT_EQ(why.find("; the characteristic lag lies outside the measured lags (0 to 1.00 ms)") != std::string::npos,
              lag_out)
        << why;
    EXPECT_EQ(summary_value(summary, "libraries' fit", "not a diffusion time"),
              why + "; the coefficients describe the curve, not the sample (the figure draws this fit in its own panel)");
    EXPECT_EQ(summary_value(summary, "libraries' fit", "read as the 3D model"), "");

    // The models' and the cross-check's times have their place in the time line.
    const std::string time_line = summary.substr(summary.rfind("\ntime: ") + 1);
    const std::string fits = " s the 1 model with jackknife and quality test), ";
    const auto at = time_line.find(fits);
    ASSERT_NE(at, std::string::npos) << time_line;
    double cross = -1, writing = -1;
    int used = 0;
    std::sscanf(time_line.c_str() + at + fits.size(), "%lf s cross-check, %lf s writing%n", &cross, &writing, &used);
    EXPECT_GT(used, 0) << time_line;
    EXPECT_GE(cross, 0.0) << time_line;
    EXPECT_GE(writing, 0.0) << time_line;
}

// A sample long enough that 10 % is about two and a half errors of the fitted
// diffusion time: 6 s, lags to 5 ms, 32 diffusion times.
TEST(Acquisition, PhysicalFitFindsTheSimulatedDiffusionTime) {
    TempDir dir;
    const auto run = run_host({"demo", "--duration", "6s", "--max-lag", "5ms", "--seed", "3", "--library-iterations",
                               "1", "--no-figure", "--out", dir.file("out")},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = read_file(dir.file("out/summary.txt"));
    EXPECT_NE(summary.find("lag-1 count, 1 iteration at most;"), std::string::npos) << summary;
    EXPECT_EQ(summary.substr(summary.rfind("\ntime: ")).find("cross-check"), std::string::npos) << "none was run";
    const auto results = nlohmann::json::parse(read_file(dir.file("out/results.json")));
    const auto& fit = results["physical_fits"][0];
    ASSERT_TRUE(fit["done"].get<bool>()) << summary;
    EXPECT_EQ(fit["error_reported"], "jackknife");
    const double td = fit["parameters"]["tD_ns"]["value"].get<double>();
    const double n = fit["parameters"]["N"]["value"].get<double>();
    const double truth_ns = 0.25 * 0.25 / (4.0 * 100.0) * 1e9;
    EXPECT_NEAR(td, truth_ns, 0.1 * truth_ns) << summary;
    // The reported error is a small fraction of the value, and the truth lies
    // within a few of them.
    const double se = fit["parameters"]["tD_ns"]["error"].get<double>();
    EXPECT_EQ(se, fit["parameters"]["tD_ns"]["error_jackknife"].get<double>());
    EXPECT_GT(se, 0.0);
    EXPECT_LT(se, 0.06 * truth_ns);
    EXPECT_LT(std::fabs(td - truth_ns), 4.0 * se) << summary;
    EXPECT_NEAR(n, 5.1138, 0.1 * 5.1138) << summary;
    // The summary shows the value in µs with two digits of its error.
    const std::string td_text = summary_value(summary, "physical fit", "diffusion time");
    EXPECT_NE(td_text.find(" ± "), std::string::npos) << td_text;
    EXPECT_NE(td_text.find(" µs (covariance ± "), std::string::npos) << td_text;
    // The truth beside it: N, and N as the background dilutes the amplitude.
    EXPECT_EQ(summary_value(summary, "truth (simulated", "molecules")
                  .rfind("5 in the volume, 5.11378 as the correlation shows them through the background", 0),
              0u)
        << summary;
    EXPECT_EQ(summary_value(summary, "truth (simulated", "diffusion time").rfind("156 µs (fit - truth = ", 0), 0u)
        << summary;
}

// A trace bin width that is no whole number of clock periods is rounded to
// whole ticks with a note, the same when the default (1 ms) is given
// explicitly as when it is left out; a whole number of periods has no note.
// The clock is the real measurement's, 12.7987 ns: 1 ms is 78132.94 periods.
TEST(Acquisition, ATraceBinIsRoundedTheSameWayGivenOrNot) {
    TempDir dir;
    const std::string input = dir.file("in.ipt");
    ASSERT_EQ(run_host({"simulate", input, "--duration", "0.2s", "--clock", "12.7987ns"}, dir.path()).status, 0);
    const std::string rounded =
        "note: trace bin: 1ms is no whole number of clock periods; rounded to 78133 ticks (1000000.83 ns)\n";
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string note;
        double width_ticks;
    } cases[] = {
        {"left out", {}, rounded, 78133},
        {"given", {"--trace-bin", "1ms"}, rounded, 78133},
        {"whole periods", {"--trace-bin", "12.7987us"}, "", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(c.what);
        std::vector<std::string> args = {"acquire", input, "--clock", "12.7987ns", "--max-lag", "100us",
                                         "--library-iterations", "1", "--no-figure", "--out", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string summary = read_file(out + "/summary.txt");
        std::string notes;
        for (std::size_t at = summary.find("note: trace bin"); at != std::string::npos;
             at = summary.find("note: trace bin", at + 1))
            notes += summary.substr(at, summary.find('\n', at) + 1 - at);
        EXPECT_EQ(notes, c.note) << summary;
        const auto trace = read_csv(out + "/trace.csv");
        ASSERT_GT(trace.rows(), 2u);
        EXPECT_NEAR(trace["time_s"][1], c.width_ticks * 12.7987e-9, 1e-11) << "10 digits in the file";
    }
}

// Bursts that overflow a small window: every refused step is counted, and the
// window is emptied after it so that counting goes on.
// Photons 50 ticks apart, and every 100th photon a burst of 10 photons 2
// ticks apart: with lags to 160 ticks a window bound of 5 photons holds the
// regular stream but not the bursts. Returns the number of records.
std::size_t write_bursts(const std::string& path) {
    std::string bytes;
    std::size_t records = 0;
    for (int group = 0; group < 200; ++group)
        for (int i = 0; i < 110; ++i, ++records) {
            const std::uint32_t tau = i < 100 ? 50 : 2;
            for (int b = 0; b < 4; ++b) bytes += static_cast<char>((tau >> (8 * b)) & 0xFF);
        }
    fcs::test::write_file(path, bytes);
    return records;
}

TEST(Acquisition, RefusedStepsAreCountedAndCountingGoesOn) {
    TempDir dir;
    const std::size_t records = write_bursts(dir.file("bursts.ipt"));
    const auto run = run_host({"acquire", dir.file("bursts.ipt"), "--clock", "12.5", "--max-lag", "160ticks",
                               "--duty-factor", "0.025", "--cross-check", "--per-lag", "--no-figure", "--out",
                               dir.file("out")},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = read_file(dir.file("out/summary.txt"));
    const std::string refused_text = summary_value(summary, "correlator", "refused steps");
    const auto refused = std::stoull(refused_text);
    EXPECT_GT(refused, 0u) << summary;
    EXPECT_LT(refused, records / 10) << "the window was emptied after each refusal\n" << summary;
    // Each step taken counts its photon at lag 0 (the stream has no zero gaps).
    const auto corr = read_csv(dir.file("out/correlation.csv"));
    ASSERT_EQ(corr.rows(), 161u);
    EXPECT_EQ(corr["pairs"][0] + static_cast<double>(refused), static_cast<double>(records));
    EXPECT_GT(corr["pairs"][50], 0.9 * 200 * 99) << "regular pairs after the bursts are still counted";
    EXPECT_EQ(summary_value(summary, "cross-check", "correlation").rfind("not run", 0), 0u) << summary;
}

// Refused steps bias the correlation: the run says so on standard error, at
// the top of the summary and in results.json, with the count, the fraction
// and the duty factor that avoids them; that duty factor refuses nothing.
// Left to itself the program measures the bound on the file and refuses
// nothing even with a margin of 1.
TEST(Acquisition, ABiasedCorrelationSaysSoAndTheMeasuredBoundRefusesNothing) {
    TempDir dir;
    const std::size_t records = write_bursts(dir.file("bursts.ipt"));
    const auto acquire = [&](const std::string& out, std::vector<std::string> options) {
        std::vector<std::string> args = {"acquire", dir.file("bursts.ipt"), "--clock", "12.5", "--max-lag", "160ticks",
                                         "--no-figure", "--out", dir.file(out)};
        args.insert(args.end(), options.begin(), options.end());
        return run_host(args, dir.path());
    };
    const auto biased = acquire("biased", {"--duty-factor", "0.025"});
    ASSERT_EQ(biased.status, 0) << biased.err;
    const std::string summary = read_file(dir.file("biased/summary.txt"));
    const auto refused = std::stoull(summary_value(summary, "correlator", "refused steps"));
    ASSERT_GT(refused, 0u);
    const std::string warning = "warning: the correlator refused " + std::to_string(refused) + " of " +
                                std::to_string(records) + " steps (";
    EXPECT_EQ(biased.err.rfind(warning, 0), 0u) << biased.err;
    EXPECT_EQ(summary.rfind(warning, 0), 0u) << summary;
    const auto results = nlohmann::json::parse(read_file(dir.file("biased/results.json")));
    // The bursts are no diffusion either: a warning that the model does not
    // describe the curve may follow.
    ASSERT_GE(results["warnings"].size(), 1u);
    std::string warnings;
    for (const auto& w : results["warnings"]) warnings += "warning: " + w.get<std::string>() + "\n";
    EXPECT_EQ(warnings, biased.err);
    for (std::size_t i = 1; i < results["warnings"].size(); ++i)
        EXPECT_EQ(results["warnings"][i].get<std::string>().rfind("the model 3D diffusion does not describe the curve", 0), 0u);
    EXPECT_DOUBLE_EQ(results["correlator"]["refused_fraction"].get<double>(),
                     static_cast<double>(refused) / static_cast<double>(records));
    expect_fields_documented(results);

    const std::string advice = "--duty-factor ";
    const auto at = biased.err.find(advice);
    ASSERT_NE(at, std::string::npos) << biased.err;
    const std::string duty = biased.err.substr(at + advice.size(), biased.err.find(' ', at + advice.size()) - at - advice.size());
    for (const auto& [out, options] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"advised", {"--duty-factor", duty}}, {"measured", {"--margin", "1"}}}) {
        SCOPED_TRACE(out);
        const auto run = acquire(out, options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
        const std::string text = read_file(dir.file(out + "/summary.txt"));
        EXPECT_EQ(summary_value(text, "correlator", "refused steps"), "0") << text;
        EXPECT_EQ(text.find("refused"), text.find("refused steps: 0")) << text;
    }
    EXPECT_NE(read_file(dir.file("measured/summary.txt")).find("note: window bound raised to the "), std::string::npos);
}

// A measurement too short for anything but the correlation: the fits that
// cannot run say so in words, and no NaN or infinity reaches the summary.
TEST(Acquisition, ATinyMeasurementShowsNoNotANumber) {
    TempDir dir;
    fcs::test::write_file(dir.file("tiny.ipt"), std::string("\x64\0\0\0\x10\0\0\0\x30\0\0\0", 12));
    const auto run = run_host({"acquire", dir.file("tiny.ipt"), "--clock", "12.5", "--max-lag", "100ns", "--fit-min",
                               "20ns", "--no-figure", "--out", dir.file("out")},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    std::string summary = read_file(dir.file("out/summary.txt"));
    EXPECT_EQ(summary_value(summary, "libraries' fit", "molecules (offset / amplitude)"), "not available (amplitude 0)");
    EXPECT_EQ(summary_value(summary, "physical fit", "not done").empty(), false) << summary;
    expect_fields_documented(nlohmann::json::parse(read_file(dir.file("out/results.json"))));
    for (char& c : summary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(summary.find("nan"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("inf"), std::string::npos) << summary;
}

// The figure, where matplotlib is there to draw it.
TEST(Acquisition, DrawsTheFigureWithMatplotlib) {
    if (std::system("/usr/bin/python3 -c 'import matplotlib' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "matplotlib for /usr/bin/python3 is not installed";
    TempDir dir;
    const auto run = run_host({"demo", "--duration", "0.3s", "--max-lag", "100us", "--library-iterations", "1",
                               "--out", dir.file("out")},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string png = read_file(dir.file("out/figure.png"));
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(run.out.find("figure: " + dir.file("out/figure.png")), std::string::npos) << run.out;
}

}  // namespace

namespace {

// The real measurement (a lipid in a membrane, a detector with dead time and
// afterpulsing): every model is fitted and compared, the dead time of 5 lags
// and the excess at short lags are reported, and the fit starts past it. So
// with the structure factor fitted within wide ranges too, which the
// membrane's curve cannot determine (2D diffusion is the 3D model as k
// grows): the 3D models are still fitted, with k reported as not determined
// or at its bound, and the excess is still looked for.
TEST(Acquisition, RealMeasurementWithEveryModel) {
    const std::string input = std::string(FCS_REAL_DATA_DIR) + "/topfluorPE.ipt";
    if (!std::filesystem::exists(input)) GTEST_SKIP() << input << " is not there";
    TempDir dir;
    const struct {
        const char* what;
        std::vector<std::string> options;
    } cases[] = {
        {"k fixed", {}},
        {"k within 1 to 100", {"--kappa-range", "1:100"}},
        {"k within 1 to 1000", {"--kappa-range", "1:1000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(std::string("out ") + c.what);
        std::vector<std::string> args = {"acquire", input, "--clock", "12.7987ns", "--max-lag", "20ms", "--model", "all",
                                         "--library-iterations", "1", "--no-figure", "--out", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string summary = read_file(out + "/summary.txt");
        EXPECT_EQ(summary_value(summary, "detector artefacts", "dead time").rfind("lags 1 to 5 ", 0), 0u) << summary;
        EXPECT_NE(summary_value(summary, "detector artefacts", "excess at short lags").find("afterpulsing"),
                  std::string::npos)
            << summary;
        const auto results = nlohmann::json::parse(read_file(out + "/results.json"));
        expect_fields_documented(results);
        EXPECT_EQ(results["artefacts"]["dead_time"]["lags_without_pairs"], 5);
        const auto& excess = results["artefacts"]["short_lag_excess"]["over_probe_fit"];
        ASSERT_TRUE(excess["found"].get<bool>()) << summary;
        EXPECT_LT(excess["first_lag_ns"].get<double>(), 200.0);
        EXPECT_GT(excess["last_lag_ns"].get<double>(), 1000.0);
        EXPECT_GE(results["fit_range"]["first_lag_ns"].get<double>(), 2.0 * excess["last_lag_ns"].get<double>());
        ASSERT_EQ(results["physical_fits"].size(), 12u);
        int best = 0;
        for (const auto& fit : results["physical_fits"]) {
            SCOPED_TRACE(fit["model"].get<std::string>());
            ASSERT_TRUE(fit["done"].get<bool>()) << summary;
            best += fit["best_supported"].get<bool>() ? 1 : 0;
            // A diffusion time of about a millisecond, with a reported error
            // that is the jackknife's.
            const auto& td = fit["parameters"]["tD_ns"];
            EXPECT_GT(td["value"].get<double>(), 0.8e6);
            EXPECT_LT(td["value"].get<double>(), 1.6e6);
            EXPECT_EQ(td["error"], td["error_jackknife"]);
            EXPECT_EQ(fit["error_reported"], "jackknife");
            EXPECT_TRUE(fit["describes_curve"].get<bool>()) << fit["fit_quality"];
            // No blinking on this curve: both triplet models say so alike.
            if (fit["model"].get<std::string>().find("triplet") != std::string::npos) {
                EXPECT_TRUE(fit["parameters"]["T"].value("not_determined", false)) << fit["parameters"]["T"];
                EXPECT_TRUE(fit["parameters"]["T"]["error"].is_null());
                const auto line = summary.find(fit["title"].get<std::string>() + ": tD ");
                ASSERT_NE(line, std::string::npos) << summary;
                EXPECT_NE(summary.substr(line, summary.find('\n', line) - line).find(", no triplet seen;"),
                          std::string::npos)
                    << summary;
            }
            // The one-component 3D models (two components can take a small k
            // for their faster one).
            if (!c.options.empty() && (fit["model"] == "3d" || fit["model"] == "3d-triplet")) {
                const auto& kappa = fit["parameters"]["kappa"];
                EXPECT_TRUE(kappa.value("not_determined", false) || kappa.value("at_bound", false)) << kappa;
                EXPECT_TRUE(kappa["error"].is_null()) << kappa;
                EXPECT_NE(kappa["text"].get<std::string>().find(kappa.value("at_bound", false) ? "(at its bound)"
                                                                                                 : "(not determined"),
                          std::string::npos)
                    << kappa;
            }
        }
        EXPECT_EQ(best, 1);
        // The averaged bins of the dead time say "no pairs", never a zero error.
        const auto avg = read_csv(out + "/correlation_averaged.csv");
        for (std::size_t b = 0; b < 5; ++b) {
            EXPECT_EQ(avg["no_pairs"][b], 1.0) << b;
            EXPECT_TRUE(std::isnan(avg["g"][b]) && std::isnan(avg["g_se"][b])) << b;
        }
        EXPECT_EQ(avg["no_pairs"][5], 0.0);
        EXPECT_GT(avg["g_se"][5], 0.0);
    }
}

// The fit-quality verdict on real and simulated curves. The two-detector T2
// file's curve dips below zero around 2 to 5 ms and no model describes it:
// the summary says so first, names the lags where the curve lies below the
// model, marks the reported parameters, and results.json says
// describes_curve false with the reason; so too with lags to 100 ms. The real
// lipid file as recorded and the demo sample are described.
TEST(Acquisition, TheProgramSaysWhenNoModelDescribesTheCurve) {
    const std::string data = FCS_REAL_DATA_DIR;
    if (!std::filesystem::exists(data + "/picoharp_t2_two_detectors.ptu")) GTEST_SKIP() << data << " is not there";
    TempDir dir;
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool described;
    } cases[] = {
        {"T2 file", {"acquire", data + "/picoharp_t2_two_detectors.ptu"}, false},
#ifndef __SANITIZE_ADDRESS__  // lags to 100 ms take the correlator minutes there
        {"T2 file, lags to 100 ms", {"acquire", data + "/picoharp_t2_two_detectors.ptu", "--max-lag", "100ms"}, false},
#endif
        {"lipid file as recorded", {"acquire", data + "/topfluorPE_2_1_1_1.pt3"}, true},
        {"demo", {"demo"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(std::string("out ") + c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--model", "all", "--library-iterations", "1", "--no-figure", "--out", out});
        const auto run = run_host(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string summary = read_file(out + "/summary.txt");
        const auto results = nlohmann::json::parse(read_file(out + "/results.json"));
        expect_fields_documented(results);
        const auto& fits = results["physical_fits"];
        ASSERT_EQ(fits.size(), 12u);
        for (const auto& fit : fits) {
            SCOPED_TRACE(fit["model"].get<std::string>());
            ASSERT_TRUE(fit["fit_quality"]["judged"].get<bool>()) << fit["fit_quality"];
            EXPECT_EQ(fit["describes_curve"].get<bool>(), c.described) << fit["fit_quality"];
            EXPECT_EQ(fit["fit_quality"]["reason"].is_null(), c.described);
        }
        const std::string verdict = summary_value(summary, "physical fit", "describes the curve");
        if (c.described) {
            EXPECT_EQ(verdict.rfind("yes (", 0), 0u) << summary;
            EXPECT_EQ(summary.find("describes the curve;"), std::string::npos) << summary;
            continue;
        }
        const std::string warning = "warning: no model fitted describes the curve; the best supported, ";
        EXPECT_EQ(summary.rfind(warning, 0), 0u) << "the summary's first line: " << summary;
        EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
        EXPECT_NE(summary.find("it does NOT describe the curve: the values below belong to a wrong model"),
                  std::string::npos)
            << summary;
        EXPECT_EQ(verdict.rfind("NO: the curve lies ", 0), 0u) << verdict;
        ASSERT_EQ(results["warnings"].size(), 1u);
        // The curve's dip: the reported fit's most significant stretch lies
        // below the model and takes in 2 to 5 ms.
        std::size_t best = 0;
        while (best < fits.size() && !fits[best]["best_supported"].get<bool>()) ++best;
        ASSERT_LT(best, fits.size());
        const auto& primary = fits[best];
        EXPECT_EQ(results["primary_model"], primary["model"]);
        EXPECT_NE(summary.find("the best supported, " + primary["title"].get<std::string>() + ", is reported"),
                  std::string::npos);
        const auto& worst = primary["fit_quality"]["stretches"][0];
        EXPECT_EQ(worst["curve"], "below the model") << worst;
        EXPECT_LT(worst["first_lag_ns"].get<double>(), 2e6) << worst;
        EXPECT_GT(worst["last_lag_ns"].get<double>(), 4.5e6) << worst;
        EXPECT_LT(worst["extreme_residual"].get<double>(), -3.0) << worst;
        EXPECT_GT(primary["fit_quality"]["reduced_chi2"].get<double>(),
                  2.0 * primary["fit_quality"]["reduced_chi2_limit"].get<double>());
        // The models of one freely diffusing component fail by far more.
        EXPECT_EQ(fits[0]["model"], "3d");
        EXPECT_GT(fits[0]["fit_quality"]["reduced_chi2"].get<double>(),
                  10.0 * fits[0]["fit_quality"]["reduced_chi2_limit"].get<double>());
    }
}

}  // namespace
