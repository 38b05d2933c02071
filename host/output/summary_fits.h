// The summary's sections on the fits: the libraries' fit and how far its
// coefficients can be read as a diffusion model, the detector artefacts at
// short lags and the fit start, the physical fit of the primary model, the
// comparison of every model fitted, and the truth of a simulated sample.
#pragma once

#include "output/summary.h"

#include <string>

namespace fcs::host {

// Why the libraries' coefficients cannot be read as the 3D model's diffusion
// time and structure factor; empty when they can.
std::string library_fit_unreadable(const double coefficients[4], double largest_lag_ns);

// A parameter's name in the summary: "diffusion time", "molecules", ...
const char* param_name(Param p);

// A parameter as the summary shows it: "1.126 ± 0.074 ms (covariance ± 0.061 ms)".
std::string parameter_text(const ModelFit& m, Param p);

std::string library_fit_section(const Report& r);
std::string artefact_section(const Report& r);
std::string physical_fit_section(const Report& r);
std::string truth_section(const Report& r);

}  // namespace fcs::host
