// The method of our fit service: Levenberg-Marquardt least squares on a
// forward-difference Jacobian, the iteration of Eigen's LevenbergMarquardt
// module (MINPACK's) step for step, with the points worked in chunks: the
// Jacobian is triangularized block by block as it is computed, never held
// whole, and the chunks may run on several threads.
#pragma once

#include "fit_service.h"

#include <cstdint>

namespace fcs::fit {

// The service's export (fit_service.h: arguments, statuses, what is written)
// on up to `workers` threads. The result does not depend on `workers`.
std::int32_t least_squares(const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                           FitModel* model, double* a, std::int32_t ncoef, double* mse, unsigned workers) noexcept;

}  // namespace fcs::fit
