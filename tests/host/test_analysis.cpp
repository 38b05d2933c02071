// The analysis on synthetic curves, where the truth is exact: each model
// finds its own parameters, the triplet term finds the blinking, the short-lag
// excess and the dead time are found where they are and nowhere else, and
// values are written to two digits of their error.
#include "analysis/artefacts.h"
#include "analysis/fit_quality.h"
#include "analysis/physical_fit.h"
#include "cli/units.h"
#include "output/value_text.h"
#include "synthetic_curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fcs::host;

// A curve measured in segments, as the program averages it: each of 20
// segments scatters about the truth with Gaussian errors of sqrt(20) times
// the whole curve's (1 % of the amplitude), seeded; the whole curve is their
// mean, and each leave-one-out curve the mean of the others, for the
// jackknife. With `smooth`, the segments' errors are correlated between
// neighbouring lags (an autoregression of coefficient 0.8 along the lags), as
// a real measurement's are. The truth is `model`, or `truth` over a bin when
// given (a curve that no model of the program has made).
struct Measured {
    std::vector<AveragedPoint> whole;
    std::vector<std::vector<AveragedPoint>> leave_outs;
    std::vector<std::vector<double>> segments;  // each segment's own curve
};

Measured measured(const DiffusionModel& model, std::int32_t mtau, unsigned seed, bool smooth = false,
                  const std::function<double(double, double)>& truth = {}) {
    constexpr int kSegments = 20;
    Measured m;
    m.whole = curve(model, mtau);
    std::mt19937 random(seed);
    const auto normal = [&random] {  // Box-Muller on the engine's own words, the same everywhere
        const double u = (random() + 1.0) / 4294967297.0, v = random() / 4294967296.0;
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    };
    std::vector<std::vector<double>> segment(kSegments, std::vector<double>(m.whole.size()));
    const double rho = smooth ? 0.8 : 0.0;
    std::vector<double> carried(kSegments, 0.0);
    for (std::size_t b = 0; b < m.whole.size(); ++b) {
        const AveragedPoint& p = m.whole[b];
        const double value = truth ? truth(p.first_ns, p.last_ns) : model.over(p.first_ns, p.last_ns);
        double sum = 0.0;
        for (int s = 0; s < kSegments; ++s) {
            carried[s] = rho * carried[s] + std::sqrt(1.0 - rho * rho) * normal();
            sum += segment[s][b] = value + carried[s] * p.se * std::sqrt(double{kSegments});
        }
        m.whole[b].g = sum / kSegments;
    }
    for (const auto& left_out : segment) {
        std::vector<AveragedPoint> points = m.whole;
        for (std::size_t b = 0; b < points.size(); ++b)
            points[b].g = (m.whole[b].g * kSegments - left_out[b]) / (kSegments - 1);
        m.leave_outs.push_back(points);
    }
    m.segments = std::move(segment);
    return m;
}

TEST(Analysis, EachModelFindsItsOwnParameters) {
    const struct {
        Model model;
        double td_ns, triplet, triplet_ns, alpha, fraction, td2_ns;
    } cases[] = {
        {Model::k3d, 400e3, 0.0, 0.0, 1.0, 1.0, 0.0},
        {Model::k2d, 400e3, 0.0, 0.0, 1.0, 1.0, 0.0},
        {Model::k3dTriplet, 400e3, 0.2, 3000.0, 1.0, 1.0, 0.0},
        {Model::k2dTriplet, 400e3, 0.3, 5000.0, 1.0, 1.0, 0.0},
        {Model::k3dAnomalous, 400e3, 0.0, 0.0, 0.75, 1.0, 0.0},
        {Model::k2dAnomalous, 400e3, 0.0, 0.0, 1.3, 1.0, 0.0},
        {Model::k3dAnomalousTriplet, 400e3, 0.2, 3000.0, 0.8, 1.0, 0.0},
        {Model::k3dTwo, 100e3, 0.0, 0.0, 1.0, 0.5, 2e6},
        {Model::k2dTwo, 100e3, 0.0, 0.0, 1.0, 0.3, 1e6},
        {Model::k2dTwoTriplet, 200e3, 0.2, 3000.0, 1.0, 0.4, 3e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(model_key(c.model));
        DiffusionModel truth{c.model, 0.002, 0.2, c.td_ns, 5.0, c.triplet, c.triplet_ns};
        truth.alpha = c.alpha;
        truth.fraction = c.fraction;
        truth.td2_ns = c.td2_ns;
        const auto points = curve(truth, 800000);  // 10 ms
        const DiffusionFit fit = fit_diffusion(points, {c.model, 5.0, std::nullopt, std::nullopt});
        ASSERT_TRUE(fit.done) << fit.problem;
        EXPECT_NEAR(fit.value(kMolecules), 5.0, 0.05);
        EXPECT_LT(fit.reduced_chi2, 0.5);  // the disturbance alone: 0.25 per point
        // Each shape's own parameters within 2 % of the truth, or 3 of their
        // errors where the curve determines them less well.
        for (const Param p : {kTd, kAlpha, kFraction, kTd2}) {
            if (!model_has(c.model, p)) continue;
            SCOPED_TRACE(param_key(p));
            EXPECT_TRUE(fit.determined(p));
            EXPECT_GT(fit.se[p], 0.0);
            EXPECT_NEAR(fit.value(p), truth.value(p), std::max(0.02 * truth.value(p), 3.0 * fit.se[p]));
            EXPECT_LT(fit.se[p], 0.3 * truth.value(p));
        }
        if (has_triplet(c.model)) {
            EXPECT_FALSE(fit.triplet_not_seen);
            EXPECT_NEAR(fit.model.triplet, c.triplet, 0.02);
            EXPECT_NEAR(fit.model.triplet_ns, c.triplet_ns, 0.15 * c.triplet_ns);
            EXPECT_GT(fit.se[kTriplet], 0.0);
        }
    }
}

// A 2D curve fitted as 2D and as 3D: the information criterion prefers the
// model that made it, and the triplet model finds no blinking in it.
TEST(Analysis, TheCriterionPrefersTheModelThatMadeTheCurve) {
    const DiffusionModel truth{Model::k2d, 0.0, 0.2, 1e6, 5.0, 0.0, 0.0};
    const auto points = curve(truth, 1600000);
    std::vector<ModelFit> fits;
    for (Model m : kAllModels) {
        ModelFit f;
        f.settings = {m, 1.0, std::nullopt, std::nullopt};
        f.fit = fit_diffusion(points, f.settings);
        ASSERT_TRUE(f.fit.done) << model_key(m) << ": " << f.fit.problem;
        fits.push_back(f);
    }
    EXPECT_EQ(fits[best_supported(fits)].settings.model, Model::k2d);
    EXPECT_GT(fits[0].fit.aicc, fits[1].fit.aicc + 10.0) << "3D with k = 1 is clearly worse";
    EXPECT_TRUE(fits[3].fit.triplet_not_seen || fits[3].fit.model.triplet < 0.01);
    // The richer 2D shapes find the one component of free diffusion in it.
    for (const ModelFit& f : fits) {
        SCOPED_TRACE(model_key(f.settings.model));
        if (is_3d(f.settings.model)) continue;
        if (shape_of(f.settings.model) == Shape::kAnomalous) {
            EXPECT_NEAR(f.fit.model.alpha, 1.0, 0.05);
        }
        if (shape_of(f.settings.model) == Shape::kTwo) {
            EXPECT_TRUE(f.fit.two_not_seen || std::fabs(f.fit.model.td2_ns / f.fit.model.td_ns - 1.0) < 0.5)
                << f.fit.model.fraction << " " << f.fit.model.td_ns << " " << f.fit.model.td2_ns;
        }
    }
}

// An afterpulsing-like excess (exponential, 300 ns) on a dead time of 5 lags:
// both are found, the excess's range ends where it fades into the errors, and
// the fit start lies beyond twice that.
TEST(Analysis, DeadTimeAndShortLagExcessAreFound) {
    const DiffusionModel truth{Model::k2d, 0.0, 0.17, 1e6, 5.0, 0.0, 0.0};
    auto points = curve(truth, 1600000);
    std::vector<std::int32_t> acf(1600001, 1000);
    for (std::size_t b = 0; b < points.size(); ++b) {
        AveragedPoint& p = points[b];
        if (p.last_ns <= 5 * 12.5) {
            p.pairs = 0;
            p.g = p.se = std::nan("");
            continue;
        }
        p.g += 1.5 * std::exp(-p.lag_ns / 300.0);
    }
    for (int lag = 1; lag <= 5; ++lag) acf[static_cast<std::size_t>(lag)] = 0;
    EXPECT_EQ(find_dead_time(acf).empty_lags, 5);
    acf[3] = 1;  // one pair inside: the dead time ends before it
    EXPECT_EQ(find_dead_time(acf).empty_lags, 2);

    std::size_t last = points.size() - 1;
    const FitStart start = choose_fit_start(points, last, {Model::k2d, 5.0, std::nullopt, std::nullopt}, std::nullopt);
    ASSERT_TRUE(start.probed);
    ASSERT_TRUE(start.excess.found);
    EXPECT_EQ(start.excess.first_ns, 6 * 12.5) << "from the first lag with pairs";
    // 1.5 exp(-t / 300 ns) falls below 3.5 errors (0.006) near 1.7 µs.
    EXPECT_GT(start.excess.last_ns, 1.2e3);
    EXPECT_LT(start.excess.last_ns, 3e3);
    EXPECT_GE(points[start.bin].first_ns, 2.0 * start.excess.last_ns);
    EXPECT_NE(start.reason.find("twice the last lag of the excess"), std::string::npos) << start.reason;

    // A start given inside the excess is kept, with a warning.
    const FitStart given = choose_fit_start(points, last, {Model::k2d, 5.0, std::nullopt, std::nullopt}, 10);
    EXPECT_EQ(given.bin, 10u);
    EXPECT_NE(given.warning.find("inside the excess"), std::string::npos);

    // Without the excess nothing is found, and the fit starts at the first
    // lag with pairs.
    auto clean = curve(truth, 1600000);
    const FitStart plain = choose_fit_start(clean, last, {Model::k2d, 5.0, std::nullopt, std::nullopt}, std::nullopt);
    EXPECT_TRUE(plain.probed);
    EXPECT_FALSE(plain.excess.found);
    EXPECT_EQ(plain.bin, 0u);
}

// A triplet fraction within two reported errors of 0 is no triplet seen, the
// same for the 2D and the 3D model, whichever way the fit ended (at T = 0, at
// tT's bound, or at a small fraction with a large error); a real triplet is
// still seen. Several seeds of a curve without blinking, so that fits ending
// in each of those ways are among them.
TEST(Analysis, ATripletFractionWithinItsErrorsOfZeroIsNoTripletSeen) {
    const DiffusionModel plain{Model::k2d, 0.0, 0.17, 1.1e6, 5.0, 0.0, 0.0};
    int small_but_not_zero = 0;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const Measured m = measured(plain, 1600000, seed);
        for (Model model : {Model::k2dTriplet, Model::k3dTriplet}) {
            SCOPED_TRACE(std::string(model_key(model)) + " seed " + std::to_string(seed));
            const ModelFit f = fit_model(m.whole, m.leave_outs, {model, 5.0, std::nullopt, std::nullopt});
            ASSERT_TRUE(f.fit.done) << f.fit.problem;
            ASSERT_TRUE(f.jackknife.done);
            if (f.fit.model.triplet > 1e-3 && f.fit.model.triplet_ns < 0.99 * f.fit.model.td_ns / 10.0) ++small_but_not_zero;
            EXPECT_TRUE(f.fit.triplet_not_seen) << "T " << f.fit.model.triplet << " ± " << f.jackknife.se[kTriplet]
                                                << ", tT " << f.fit.model.triplet_ns;
            EXPECT_FALSE(f.fit.determined(kTriplet));
            EXPECT_FALSE(f.fit.determined(kTripletTime));
            EXPECT_TRUE(f.fit.determined(kTd));
        }
    }
    EXPECT_GT(small_but_not_zero, 0) << "no fit ended at a small fraction inside its bounds: the case is not tested";

    const DiffusionModel blinking{Model::k2dTriplet, 0.0, 0.17, 1.1e6, 5.0, 0.2, 3000.0};
    const Measured m = measured(blinking, 1600000, 1);
    const ModelFit f = fit_model(m.whole, m.leave_outs, {Model::k2dTriplet, 5.0, std::nullopt, std::nullopt});
    ASSERT_TRUE(f.fit.done) << f.fit.problem;
    EXPECT_FALSE(f.fit.triplet_not_seen);
    EXPECT_NEAR(f.fit.model.triplet, 0.2, 0.03);
    EXPECT_GT(f.fit.model.triplet, kTripletSeenErrors * f.error(kTriplet));
}

// A structure factor fitted within a wide range on a curve that does not
// determine it (2D diffusion is the 3D model as k grows without bound): the
// fit is done with tD and N, the structure factor is reported as not
// determined (or at its bound), and the probe for the short-lag excess runs
// as it does with k fixed.
TEST(Analysis, AStructureFactorTheDataCannotDetermineLeavesTheRestOfTheFit) {
    const DiffusionModel truth{Model::k2d, 0.0, 0.17, 1.1e6, 5.0, 0.0, 0.0};
    Measured m = measured(truth, 1600000, 3);
    for (double high : {100.0, 1000.0}) {
        for (Model model : {Model::k3d, Model::k3dTriplet}) {
            SCOPED_TRACE(std::string(model_key(model)) + " k within 1 to " + std::to_string(high));
            const ModelFit f = fit_model(m.whole, m.leave_outs, {model, 5.0, 1.0, high});
            ASSERT_TRUE(f.fit.done) << f.fit.problem;
            EXPECT_TRUE(f.fit.kappa_not_determined || f.fit.kappa_at_bound) << "k " << f.fit.model.kappa;
            EXPECT_FALSE(f.fit.determined(kKappa));
            EXPECT_EQ(f.fit.se[kKappa], 0.0);
            EXPECT_NEAR(f.fit.model.td_ns, truth.td_ns, 0.05 * truth.td_ns);
            EXPECT_NEAR(f.fit.value(kMolecules), 1.0 / truth.amplitude, 0.1);
            EXPECT_GT(f.fit.se[kTd], 0.0);
            ASSERT_TRUE(f.jackknife.done) << "the leave-one-out fits end the same way";
            EXPECT_GT(f.error(kTd), 0.0);
            EXPECT_EQ(f.jackknife.se[kKappa], 0.0);
        }
    }

    // An afterpulsing-like excess: the probe runs with k fixed and finds it.
    for (AveragedPoint& p : m.whole) p.g += 1.5 * std::exp(-p.lag_ns / 300.0);
    const FitStart start = choose_fit_start(m.whole, m.whole.size() - 1, {Model::k3dTriplet, 5.0, 1.0, 1000.0}, std::nullopt);
    EXPECT_TRUE(start.probed);
    EXPECT_TRUE(start.excess.found);
    EXPECT_GE(m.whole[start.bin].first_ns, 2.0 * start.excess.last_ns);
    const DiffusionFitSettings probe = probe_settings({Model::k3dTriplet, 5.0, 10.0, 1000.0});
    EXPECT_EQ(probe.model, Model::k3d);
    EXPECT_FALSE(probe.free_kappa());
    EXPECT_EQ(probe.kappa, 10.0) << "the fixed value clamped into the range";
}

// The warning on a start given inside the excess names a --fit-min that the
// option takes as it is written, and that starts the fit at the bin it means.
TEST(Analysis, TheSuggestedFitStartIsAnArgumentTheOptionTakes) {
    const DiffusionModel truth{Model::k2d, 0.0, 0.17, 1e6, 5.0, 0.0, 0.0};
    auto points = curve(truth, 1600000);
    for (AveragedPoint& p : points) p.g += 1.5 * std::exp(-p.lag_ns / 300.0);
    const FitStart chosen = choose_fit_start(points, points.size() - 1, {Model::k2d, 5.0, std::nullopt, std::nullopt}, std::nullopt);
    const FitStart given = choose_fit_start(points, points.size() - 1, {Model::k2d, 5.0, std::nullopt, std::nullopt}, 10);
    const std::string option = "--fit-min ";
    const auto at = given.warning.find(option);
    ASSERT_NE(at, std::string::npos) << given.warning;
    const auto end = given.warning.find(" keeps clear of it", at);
    ASSERT_NE(end, std::string::npos) << given.warning;
    const std::string argument = given.warning.substr(at + option.size(), end - at - option.size());
    TimeValue t;
    ASSERT_NO_THROW(t = parse_time(argument, "--fit-min")) << given.warning;
    EXPECT_FALSE(t.in_ticks);
    // The program truncates it to whole ticks and starts the fit at the first
    // bin that begins there or later.
    const double ticks = std::floor(t.amount / 12.5 + 1e-9);
    std::size_t bin = 0;
    while (bin < points.size() && points[bin].first_ns < ticks * 12.5) ++bin;
    EXPECT_EQ(bin, chosen.bin) << argument;
}

TEST(Analysis, ValuesCarryTwoDigitsOfTheirError) {
    const struct {
        double value, error;
        const char* text;
    } cases[] = {
        {1.12569, 0.0609, "1.126 ± 0.061"}, {5.82963, 0.197, "5.83 ± 0.20"},
        {0.002669, 0.00448, "0.0027 ± 0.0045"}, {1.5, 0.0996, "1.50 ± 0.10"},
        {12345.6, 567.0, "12350 ± 570"},      {-0.0004, 0.0046, "-0.0004 ± 0.0046"},
        {3.0, 0.0, "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_with_error(c.value, c.error), c.text) << c.value;
    EXPECT_EQ(time_with_error(1125690.0, 60857.0), "1.126 ± 0.061 ms");
    EXPECT_EQ(time_with_error(157500.0, 3600.0), "157.5 ± 3.6 µs");
    EXPECT_EQ(time_range(3940.0, 2e7), "3.94 to 20000 µs");
    EXPECT_EQ(time_range(12.8, 64.0), "12.8 to 64.0 ns");
    EXPECT_EQ(time_argument(3944.9), "3.94us") << "rounded down, not past the lag meant";
}

// The fit-quality test. A right model is judged to describe its curve on
// every seed, with independent errors and with errors correlated along the
// lags (where a runs test for independent signs would expect more runs than
// the noise gives: the segments' draws show fewer). A curve of another shape
// is judged not described, and the lags where it leaves the model are named:
// two components fitted with one, and a curve that dips below the model at
// 2 to 5 ms as the real two-detector file does.
TEST(Analysis, TheFitQualityTestTellsAWrongModelFromARightOne) {
    const DiffusionModel one{Model::k3d, 0.0, 0.2, 400e3, 5.0, 0.0, 0.0};
    const auto two_components = [](double first_ns, double last_ns) {
        const auto at = [](double t) { return 0.1 / (1.0 + t / 100e3) + 0.1 / (1.0 + t / 2e6); };
        return (at(first_ns) + 4.0 * at((first_ns + last_ns) / 2.0) + at(last_ns)) / 6.0;
    };
    const auto dip = [&one](double first_ns, double last_ns) {
        const double t = (first_ns + last_ns) / 2.0, x = std::log(t / 3.2e6) / 0.35;
        return one.over(first_ns, last_ns) - 0.03 * std::exp(-x * x / 2.0);
    };
    const struct {
        const char* what;
        std::function<double(double, double)> truth;
        bool smooth, describes;
        double inside_ns;  // a lag inside the most significant stretch; 0: none expected
        bool below;
    } cases[] = {
        {"right model, independent errors", {}, false, true, 0.0, false},
        {"right model, errors correlated along the lags", {}, true, true, 0.0, false},
        {"two components fitted with one", two_components, false, false, 0.0, false},
        {"a dip at 2 to 5 ms", dip, true, false, 3.2e6, true},
    };
    for (const auto& c : cases)
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
            const Measured m = measured(one, 1600000, seed, c.smooth, c.truth);  // lags to 20 ms
            const ModelFit f = fit_model(m.whole, m.leave_outs, {Model::k3d, 5.0, std::nullopt, std::nullopt});
            ASSERT_TRUE(f.fit.done) << f.fit.problem;
            const FitQuality q = judge_fit(m.whole, m.segments, f.fit);
            ASSERT_TRUE(q.judged) << q.not_judged;
            EXPECT_EQ(q.draws, 20u);
            EXPECT_EQ(q.describes, c.describes) << q.reason << " (reduced chi-square " << q.reduced_chi2 << " limit "
                                                << q.chi2_limit << ", runs " << q.runs << " limit " << q.runs_limit << ")";
            if (c.smooth && c.describes) {
                EXPECT_LT(q.runs_expected, 0.6 * static_cast<double>(f.fit.points) / 2.0 + 1.0)
                    << "correlated errors change sign less often than independent ones";
            }
            if (!c.describes) {
                ASSERT_FALSE(q.stretches.empty());
                EXPECT_NE(q.reason.find("the curve lies "), std::string::npos) << q.reason;
            }
            if (c.inside_ns > 0.0) {
                const ResidualStretch& worst = q.stretches.front();
                EXPECT_LT(worst.first_ns, c.inside_ns);
                EXPECT_GT(worst.last_ns, c.inside_ns);
                EXPECT_EQ(worst.below, c.below);
                EXPECT_LT(worst.extreme, -3.0);
            }
        }
}

// The warning names the models that do describe the curve when the best
// supported does not, and is empty when the reported fit describes it.
TEST(Analysis, TheFitQualityWarningSaysWhichModelsDescribeTheCurve) {
    const auto fitted = [](Model model, bool judged, bool describes) {
        ModelFit f;
        f.settings.model = model;
        f.quality.judged = judged;
        f.quality.describes = describes;
        f.quality.reason = "the curve lies 2–5 ms below the model (to -9 errors)";
        return f;
    };
    const struct {
        std::vector<ModelFit> fits;
        std::size_t primary;
        const char* starts;  // "": no warning
    } cases[] = {
        {{fitted(Model::k3d, true, true)}, 0, ""},
        {{fitted(Model::k3d, false, false)}, 0, ""},
        {{fitted(Model::k3d, true, false)}, 0, "the model 3D diffusion does not describe the curve: the curve lies 2–5 ms"},
        {{fitted(Model::k3d, true, false), fitted(Model::k2d, true, false)}, 1,
         "no model fitted describes the curve; the best supported, 2D diffusion, is reported: the curve lies"},
        {{fitted(Model::k3d, true, false), fitted(Model::k2d, true, true)}, 0,
         "the best supported model, 3D diffusion, does not describe the curve (2D diffusion describes it, at a higher AICc)"},
    };
    for (const auto& c : cases) {
        const std::string warning = fit_quality_warning(c.fits, c.primary);
        if (*c.starts == '\0') {
            EXPECT_EQ(warning, "");
            continue;
        }
        EXPECT_EQ(warning.rfind(c.starts, 0), 0u) << warning;
        EXPECT_NE(warning.find("its parameters belong to a model that does not describe the curve"), std::string::npos);
    }
}

}  // namespace
