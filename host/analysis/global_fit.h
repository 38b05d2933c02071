// The global fit: one model fitted to several curves at once, the diffusion
// time (and the structure factor and the triplet, where fitted) shared by all
// of them and N and G_inf of each its own. A titration (the same molecule at
// several concentrations) determines its diffusion time so from every curve.
#pragma once

#include "analysis/physical_fit.h"

#include <string>
#include <vector>

namespace fcs::host {

struct GlobalFit {
    bool done = false;
    std::string problem;                 // why there is no fit, when !done
    DiffusionFitSettings settings;       // the model, and the structure factor fixed or free
    std::vector<DiffusionModel> curves;  // each curve's model: shared values, its own N and G_inf
    double se_shared[kParamCount] = {};  // covariance errors of the shared parameters
    std::vector<double> se_molecules, se_offset;  // covariance errors of each curve's N and G_inf
    // The jackknife over the curves (three or more): the shared parameters
    // fitted with each curve left out. It follows the scatter between the
    // measurements, but from a few of them it is itself uncertain (a third
    // from five): it is the reported error from kJackknifeCurves curves on,
    // the covariance below (for tD that of one curve's fit was measured to
    // follow the scatter between seeds; see the host's README).
    bool jackknife_done = false;
    std::size_t jackknife_fits = 0;
    double se_jackknife[kParamCount] = {};
    static constexpr std::size_t kJackknifeCurves = 10;
    bool jackknife_reported() const { return jackknife_done && jackknife_fits >= kJackknifeCurves; }
    std::size_t points = 0;
    int unknowns = 0;
    int degrees_of_freedom = 0;
    double chi2 = 0.0;
    double reduced_chi2 = 0.0;

    // The reported error of a shared parameter.
    double error(Param p) const { return jackknife_reported() ? se_jackknife[p] : se_shared[p]; }
};

// Fits the points of every curve that have a finite, positive standard
// error, from the starting models (one per curve; the shared values are
// taken from the first). A structure factor or triplet that the settings
// fit is shared.
GlobalFit fit_global(const std::vector<std::vector<AveragedPoint>>& curves, const DiffusionFitSettings& settings,
                     const std::vector<DiffusionModel>& starts);

}  // namespace fcs::host
