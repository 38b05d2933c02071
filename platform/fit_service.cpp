// Our fit service: Levenberg-Marquardt least squares with a forward-difference
// Jacobian (lm_fit.h), on as many threads as the machine runs at once.
#include "fit_service.h"

#include "lm_fit.h"

#include <thread>
#include <type_traits>

FCS_SERVICE_EXPORT fcs::FitServiceFn AALFunc131;

std::int32_t AALFunc131(const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                        fcs::FitModel* model, double* a, std::int32_t ncoef, double* mse) noexcept {
    return fcs::fit::least_squares(x, y, fitted, n, max_iter, model, a, ncoef, mse,
                                   std::thread::hardware_concurrency());
}

static_assert(std::is_same_v<decltype(AALFunc131), fcs::FitServiceFn>);
