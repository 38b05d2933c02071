// The fit as our service first ran it, kept as the reference that the
// service's results and speed are measured against: Eigen's
// LevenbergMarquardt on the whole Jacobian of every point, from Eigen's
// NumericalDiff (forward differences), one minimizeOneStep per iteration.
#pragma once

#include "fit_service.h"

#include <cstdint>

namespace fcs::test {

// The service's export in every respect (fit_service.h), on one thread.
FitServiceFn reference_fit;

}  // namespace fcs::test
