// The analysis of a series on synthetic curves: the global fit shares tD
// (and the triplet) across curves of different N and finds each N, from
// starts far off; the pooled curve's standard errors come from the scatter
// between curves with three or more, from their own errors with fewer.
#include "analysis/global_fit.h"
#include "series/pooling.h"
#include "synthetic_curve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace fcs::host;

TEST(SeriesAnalysis, TheGlobalFitSharesTdAndFindsEachN) {
    const struct {
        Model model;
        double triplet, triplet_ns;
    } cases[] = {{Model::k3d, 0.0, 0.0}, {Model::k2d, 0.0, 0.0}, {Model::k3dTriplet, 0.2, 3000.0}};
    const double molecules[] = {1, 2, 4, 8, 16};
    for (const auto& c : cases) {
        SCOPED_TRACE(model_key(c.model));
        std::vector<std::vector<AveragedPoint>> curves;
        std::vector<DiffusionModel> starts;
        for (double n : molecules) {
            const DiffusionModel truth{c.model, 0.001, 1.0 / n, 400e3, 5.0, c.triplet, c.triplet_ns};
            curves.push_back(curve(truth, 800000));
            DiffusionModel start = truth;  // 40 % off, the other way for N
            start.td_ns *= 1.4;
            start.amplitude *= 0.6;
            start.triplet_ns *= 0.5;
            starts.push_back(start);
        }
        const GlobalFit fit = fit_global(curves, {c.model, 5.0, std::nullopt, std::nullopt}, starts);
        ASSERT_TRUE(fit.done) << fit.problem;
        ASSERT_EQ(fit.curves.size(), 5u);
        EXPECT_NEAR(fit.curves.front().td_ns, 400e3, 0.02 * 400e3);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(fit.curves[i].value(kMolecules), molecules[i], 0.02 * molecules[i]);
            EXPECT_EQ(fit.curves[i].td_ns, fit.curves.front().td_ns);  // shared
            EXPECT_GT(fit.se_molecules[i], 0.0);
        }
        if (has_triplet(c.model)) {
            EXPECT_NEAR(fit.curves.front().triplet, c.triplet, 0.02);
            EXPECT_GT(fit.se_shared[kTriplet], 0.0);
        }
        EXPECT_EQ(fit.unknowns, 2 * 5 + (has_triplet(c.model) ? 3 : 1));
        EXPECT_LT(fit.reduced_chi2, 0.5);  // the disturbance alone: 0.25 per point
        // Five curves: the jackknife runs, the covariance is reported.
        EXPECT_TRUE(fit.jackknife_done);
        EXPECT_FALSE(fit.jackknife_reported());
        EXPECT_EQ(fit.error(kTd), fit.se_shared[kTd]);
    }
}

TEST(SeriesAnalysis, TheJackknifeIsReportedFromTenCurves) {
    const DiffusionModel truth{Model::k3d, 0.001, 0.2, 400e3, 5.0, 0.0, 0.0};
    const std::vector<std::vector<AveragedPoint>> curves(10, curve(truth, 800000));
    const GlobalFit fit = fit_global(curves, {Model::k3d, 5.0, std::nullopt, std::nullopt},
                                     std::vector<DiffusionModel>(10, truth));
    ASSERT_TRUE(fit.done) << fit.problem;
    EXPECT_TRUE(fit.jackknife_reported());
    EXPECT_EQ(fit.error(kTd), fit.se_jackknife[kTd]);
    EXPECT_LT(fit.se_jackknife[kTd], 1e-6 * truth.td_ns);  // ten copies of one curve: no scatter
}

TEST(SeriesAnalysis, PooledErrorsComeFromTheScatterWithThreeCurves) {
    const LagBins bins = quasi_log_bins(100, 10);
    const auto sums = [&](std::int64_t pairs, double se) {
        CurveSums c;
        c.photons = 1000;
        c.ticks = 1000000;
        c.pairs.assign(bins.size(), pairs);
        c.se.assign(bins.size(), se);
        c.library_fit.assign(bins.size(), 0.0);
        return c;
    };
    // Two equal curves: each weighs half, so the error is se / sqrt(2).
    const PooledCurve two = pool_curves(bins, {sums(10, 0.4), sums(10, 0.4)}, 12.5);
    EXPECT_FALSE(two.errors_from_scatter);
    EXPECT_TRUE(two.leave_outs.empty());
    EXPECT_NEAR(two.points[5].se, 0.4 / std::sqrt(2.0), 1e-12);
    // Three equal curves have no scatter; three that differ have.
    const PooledCurve same = pool_curves(bins, {sums(10, 0.4), sums(10, 0.4), sums(10, 0.4)}, 12.5);
    EXPECT_TRUE(same.errors_from_scatter);
    EXPECT_EQ(same.points[5].se, 0.0);
    EXPECT_EQ(same.leave_outs.size(), 3u);
    const PooledCurve spread = pool_curves(bins, {sums(8, 0.4), sums(10, 0.4), sums(12, 0.4)}, 12.5);
    const double u = uncorrelated_pairs(bins, 1000, 1000000)[5];
    // Equal weights: the scatter of the three g over sqrt(3), and the pooled g
    // that of the summed pairs.
    EXPECT_NEAR(spread.points[5].se, std::sqrt((4.0 + 0.0 + 4.0) / u / u / 2.0 / 3.0), 1e-9);
    EXPECT_NEAR(spread.points[5].g, 30.0 / (3.0 * u) - 1.0, 1e-12);
    EXPECT_NEAR(spread.leave_outs[0][5].g, 22.0 / (2.0 * u) - 1.0, 1e-12);
}

}  // namespace
