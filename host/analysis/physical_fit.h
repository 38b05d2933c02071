// The physical fit: a model of diffusion through a Gaussian detection
// volume, three-dimensional (a solution) or two-dimensional (a membrane),
// alone or with a triplet (blinking) term,
//   G(t) = G_inf + (1/N) X(t) D(t),
//   X(t) = (1 - T + T exp(-t/tT)) / (1 - T)       (with triplet; else 1)
// with the diffusion term D(t) of one of three shapes, where
//   d(t, tD, a) = 1 / (1 + (t/tD)^a)  [/ sqrt(1 + (t/tD)^a / k^2) in 3D; k = z0/w0]:
//   free diffusion         D(t) = d(t, tD, 1)
//   anomalous diffusion    D(t) = d(t, tD, alpha), alpha within (0, 2]
//   two components         D(t) = F1 d(t, tD, 1) + (1 - F1) d(t, tD2, 1),
//                          tD < tD2, F1 the fraction of the molecules that
//                          diffuse faster, both species equally bright
// fitted to the averaged correlation, weighted by its standard errors, with
// Eigen's Levenberg-Marquardt. The structure factor k is fixed, or fitted
// within bounds.
#pragma once

#include "analysis/averaging.h"
#include "analysis/fit_quality.h"

#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

enum class Model {
    k3d, k2d, k3dTriplet, k2dTriplet,
    k3dAnomalous, k2dAnomalous, k3dAnomalousTriplet, k2dAnomalousTriplet,
    k3dTwo, k2dTwo, k3dTwoTriplet, k2dTwoTriplet,
};
enum class Shape { kFree, kAnomalous, kTwo };
inline constexpr Model kAllModels[] = {
    Model::k3d,          Model::k2d,          Model::k3dTriplet,          Model::k2dTriplet,
    Model::k3dAnomalous, Model::k2dAnomalous, Model::k3dAnomalousTriplet, Model::k2dAnomalousTriplet,
    Model::k3dTwo,       Model::k2dTwo,       Model::k3dTwoTriplet,       Model::k2dTwoTriplet};
const char* model_key(Model m);    // "3d", "2d", "3d-triplet", ..., "3d-anomalous", ..., "2d-two-triplet"
const char* model_title(Model m);  // "3D diffusion", ..., "2D diffusion, two components, with triplet"
std::optional<Model> model_from_key(const std::string& key);
std::string model_keys();  // "3d, 2d, ..., 2d-two-triplet"
bool is_3d(Model m);
bool has_triplet(Model m);
Shape shape_of(Model m);
// The model of the same dimension and shape without (false) or with (true) a triplet.
Model with_triplet(Model m, bool triplet);
// The model of the same dimension and triplet with another shape.
Model with_shape(Model m, Shape shape);

// The quantities a fit reports; which of them a model has: model_has().
enum Param { kTd, kMolecules, kOffset, kKappa, kTriplet, kTripletTime, kAlpha, kFraction, kTd2, kParamCount };
const char* param_key(Param p);  // "tD_ns", "N", "G_inf", "kappa", "T", "tauT_ns", "alpha", "F1", "tD2_ns"
bool model_has(Model m, Param p);

struct DiffusionModel {
    Model kind = Model::k3d;
    double offset = 0.0;      // G_inf
    double amplitude = 0.0;   // 1/N
    double td_ns = 0.0;       // diffusion time
    double kappa = 5.0;       // structure factor z0/w0 (3D)
    double triplet = 0.0;     // triplet fraction T
    double triplet_ns = 0.0;  // triplet time tT
    double alpha = 1.0;       // anomalous exponent
    double fraction = 1.0;    // F1: the fraction of the first (faster) component
    double td2_ns = 0.0;      // the second component's diffusion time

    double at(double lag_ns) const;
    // The model's mean over the lags of a bin from first_ns to last_ns (the
    // data are pooled over the same lags), by Simpson's rule.
    double over(double first_ns, double last_ns) const;
    double value(Param p) const;
};

struct DiffusionFitSettings {
    Model model = Model::k3d;
    double kappa = 5.0;
    std::optional<double> kappa_low, kappa_high;  // both set: k is fitted within them (3D)
    bool free_kappa() const { return is_3d(model) && kappa_low && kappa_high; }
};

struct DiffusionFit {
    bool done = false;
    std::string problem;  // why there is no fit, when !done
    DiffusionModel model;
    double se[kParamCount] = {};         // from the covariance; 0 where not fitted or not determined
    bool fitted[kParamCount] = {};       // a free parameter of the fit
    bool kappa_at_bound = false;         // fitted, and ended at one of its bounds
    bool kappa_not_determined = false;   // fitted, and the fitted lags hardly depend on it
    bool triplet_not_seen = false;       // T at 0, at a bound, or within kTripletSeenErrors of 0: no blinking seen
    bool alpha_at_bound = false;         // the anomalous exponent ended at 2
    bool two_not_seen = false;           // one component holds (nearly) all molecules, or both have one time
    std::size_t points = 0;
    int unknowns = 0;                    // free parameters
    int degrees_of_freedom = 0;
    double chi2 = 0.0;
    double reduced_chi2 = 0.0;
    double aicc = 0.0;  // chi2 + 2k + 2k(k+1)/(n-k-1): Akaike's criterion for small samples
    // The weighted Jacobian at the solution, d((model - g) / se) / dp, one
    // column per parameter that has an error, over the usable points: what
    // the fit can absorb of any change of the curve (the fit-quality test).
    std::vector<std::vector<double>> jacobian_columns;

    double value(Param p) const { return model.value(p); }
    // A free parameter that the data determine: it has an error.
    bool determined(Param p) const;
};

// A point the fits use: a finite value with a finite, positive standard error.
bool usable_point(const AveragedPoint& p);

// Fits the points with a finite, positive standard error. The standard errors
// of the results come from the covariance of the weighted fit, (J^T J)^-1 at
// the solution, with the given standard errors taken as they are. A triplet
// model starts from the fit of its diffusion model alone.
DiffusionFit fit_diffusion(const std::vector<AveragedPoint>& points, const DiffusionFitSettings& settings);

// Standard errors that also hold when the errors of neighbouring lags are
// correlated (they are: a segment with more molecules than the mean raises
// the whole curve): the jackknife over segments, from the fits of the curves
// that leave one segment out each, started from the fit of the whole curve
// (a structure factor that it does not determine held where it ended).
struct JackknifeErrors {
    bool done = false;
    double se[kParamCount] = {};
    std::size_t fits = 0;
};
JackknifeErrors jackknife_errors(const std::vector<std::vector<AveragedPoint>>& leave_outs,
                                 const DiffusionFitSettings& settings, const DiffusionFit& whole);

// One model fitted to the whole curve and to the leave-one-out curves. Its
// reported error is the jackknife's, which follows the scatter between
// independent measurements; the covariance error stands in only where the
// jackknife could not run.
struct ModelFit {
    DiffusionFitSettings settings;
    DiffusionFit fit;
    JackknifeErrors jackknife;
    FitQuality quality;  // judged by judge_fit once fitted
    bool jackknife_primary() const { return jackknife.done; }
    double error(Param p) const { return jackknife.done ? jackknife.se[p] : fit.se[p]; }
};

// A triplet fraction within this many reported errors of 0 is no blinking
// seen: its time is then not determined either. Two errors leave a fraction
// that noise alone gives in about one fit of twenty.
inline constexpr double kTripletSeenErrors = 2.0;

// The fit of one model to the whole curve, its jackknife over the
// leave-one-out curves, and the triplet judged against its reported error.
ModelFit fit_model(const std::vector<AveragedPoint>& points, const std::vector<std::vector<AveragedPoint>>& leave_outs,
                   const DiffusionFitSettings& settings);

// The model of the lowest information criterion among those fitted; the
// first when none was fitted.
std::size_t best_supported(const std::vector<ModelFit>& fits);

}  // namespace fcs::host
