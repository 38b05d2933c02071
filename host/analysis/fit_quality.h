// Whether a fitted model describes the curve, judged on its weighted
// residuals against what the segments' own scatter predicts for them.
//
// The noise of the averaged curve is correlated between neighbouring lags (a
// segment with more molecules than the mean raises the whole curve), and the
// fit absorbs much of it; so neither the chi-square distribution of n - k
// degrees of freedom nor a runs test for independent signs holds for a right
// model. The segments show the noise as it is: each segment's deviation from
// the segments' mean, scaled to the whole curve's standard error, is one draw
// of it. Projected off what the fit absorbs (the weighted Jacobian's columns),
// each draw gives the reduced chi-square and the number of sign runs that a
// right model leaves. The fit is judged against them:
//   - chi-square: the draws' reduced chi-squares are taken as c chi2(nu)/nu,
//     c their mean and nu = 2 c^2 / variance their effective degrees of
//     freedom; the model fails when its reduced chi-square lies beyond the
//     0.999 quantile of that distribution (Wilson-Hilferty's approximation);
//   - runs: the model fails when its residuals change sign in fewer runs than
//     the draws' mean less kRunsSpread of their standard deviations (and
//     fewer than the fewest draw), as a curve of the wrong shape leaves long
//     stretches on one side.
// Either failure is reported with the stretches of lags where the residuals
// run away: the runs of one sign whose summed residual exceeds
// kStretchErrors sqrt(bins), the most significant first.
#pragma once

#include "analysis/averaging.h"

#include <string>
#include <vector>

namespace fcs::host {

struct DiffusionFit;
struct ModelFit;

inline constexpr double kChi2Quantile = 0.999;
inline constexpr double kRunsSpread = 3.0;
inline constexpr double kStretchErrors = 3.0;

// Lags where the curve lies on one side of the model.
struct ResidualStretch {
    double first_ns = 0.0, last_ns = 0.0;
    std::size_t bins = 0;
    bool below = false;    // the curve below the model
    double extreme = 0.0;  // the largest weighted residual (g - model) / se in it, with its sign
    double significance = 0.0;  // |summed residual| / sqrt(bins)
};

struct FitQuality {
    bool judged = false;  // enough segments and points to judge
    std::string not_judged = "the fit-quality test did not run";  // why not, when !judged
    bool describes = true;
    std::string reason;  // why the model does not describe the curve; empty when it does
    double reduced_chi2 = 0.0;
    double chi2_expected = 0.0, chi2_limit = 0.0;  // the draws' mean, and the 0.999 quantile
    double effective_dof = 0.0;
    std::size_t runs = 0;
    double runs_expected = 0.0, runs_limit = 0.0;
    std::size_t draws = 0;
    std::vector<ResidualStretch> stretches;  // the most significant first; filled when the model fails
};

// `points` are the averaged points of the fit range and `segment_curves` the
// segments' correlations over the same bins; `fit` the model fitted to them.
FitQuality judge_fit(const std::vector<AveragedPoint>& points, const std::vector<std::vector<double>>& segment_curves,
                     const DiffusionFit& fit);

// The warning for the reported (primary) fit when it does not describe the
// curve, naming the models of the comparison that do; empty when it does or
// was not judged.
std::string fit_quality_warning(const std::vector<ModelFit>& fits, std::size_t primary);

// "the curve lies 0.97–4.9 ms below the model (to -7 errors), ...": the
// three most significant stretches in words, and how many more there are.
std::string stretches_text(const std::vector<ResidualStretch>& stretches);

}  // namespace fcs::host
