// The fit service's method against the method it replaced (Eigen's
// LevenbergMarquardt on the whole Jacobian), and on any number of threads.
#include "lm_fit.h"
#include "reference_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

double diffusion(double x, const double* a, std::int32_t) noexcept {
    const double root = std::pow(x * a[2] / a[1] + 1.0, 0.5);
    const double linear = a[0] / (x / a[1] + 1.0);
    return linear / root + a[3];
}

// A diffusion curve on the lag axis i * 12.5 ns, with Gaussian noise of the
// given deviation (none for 0).
struct Curve {
    Curve(std::size_t n, const std::vector<double>& truth, double deviation) : x(n), y(n) {
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, deviation > 0.0 ? deviation : 1.0);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = static_cast<double>(i) * 12.5;
            y[i] = diffusion(x[i], truth.data(), 4) + (deviation > 0.0 ? noise(rng) : 0.0);
        }
    }
    std::vector<double> x, y;
};

struct Result {
    std::int32_t status;
    std::vector<double> a, fitted;
    double mse;
};

template <class Fit>
Result run(const Fit& fit, const Curve& c, const std::vector<double>& start, std::int32_t limit) {
    Result r{0, start, std::vector<double>(c.x.size(), -1.0), -1.0};
    r.status = fit(c.x.data(), c.y.data(), r.fitted.data(), static_cast<std::int32_t>(c.x.size()), limit, diffusion,
                   r.a.data(), 4, &r.mse);
    return r;
}

Result reference(const Curve& c, const std::vector<double>& start, std::int32_t limit) {
    return run(fcs::test::reference_fit, c, start, limit);
}

Result method(const Curve& c, const std::vector<double>& start, std::int32_t limit, unsigned workers) {
    return run(
        [workers](const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                  fcs::FitModel* model, double* a, std::int32_t ncoef, double* mse) {
            return fcs::fit::least_squares(x, y, fitted, n, max_iter, model, a, ncoef, mse, workers);
        },
        c, start, limit);
}

double relative(double value, double truth) { return std::fabs(value - truth) / std::fabs(truth); }

// A noisy curve of 50,000 points spans several chunks of the method's work.
// Started, as the libraries start, from a square-root factor of 3, its fit
// settles in a sharp minimum where the factor exceeds 1.
const Curve& noisy() {
    static const Curve c(50000, {1.0e4, 3.0e3, 0.04, 2.0e3}, 10.0);
    return c;
}
const std::vector<double> kNoisyStart = {8.0e3, 1.5e3, 3.0, 2.1e3};

TEST(FitMethod, TakesTheStepsOfTheReferenceMethod) {
    const Curve noiseless(400, {1.0e6, 300.0, 1.0, 2.0e5}, 0.0);
    struct Case {
        const char* what;
        const Curve& curve;
        std::vector<double> start;
        std::int32_t limit;
    };
    const Case cases[] = {
        {"noiseless, converged", noiseless, {9.0e5, 450.0, 3.0, 2.1e5}, 100},
        {"noiseless, one iteration", noiseless, {9.0e5, 450.0, 3.0, 2.1e5}, 1},
        {"noisy over several chunks, converged", noisy(), kNoisyStart, 200},
        {"noisy, one iteration", noisy(), kNoisyStart, 1},
        {"noisy, three iterations", noisy(), kNoisyStart, 3},
        {"no iteration", noisy(), kNoisyStart, 0},
    };
    for (const auto& c : cases) {
        const auto expected = reference(c.curve, c.start, c.limit);
        const auto r = method(c.curve, c.start, c.limit, 2);
        ASSERT_EQ(r.status, expected.status) << c.what;
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_LT(relative(r.a[j], expected.a[j]), 1e-6) << c.what << ", coefficient " << j;
        if (expected.mse > 1e-6)
            EXPECT_LT(relative(r.mse, expected.mse), 1e-6) << c.what;
        else
            EXPECT_LT(r.mse, 1e-12) << c.what;  // both at the rounding of a noiseless curve
        // The curve written is the model at the coefficients returned.
        for (std::size_t i = 0; i < c.curve.x.size(); i += 97)
            ASSERT_EQ(r.fitted[i], diffusion(c.curve.x[i], r.a.data(), 4)) << c.what << ", point " << i;
    }
}

// Where the reference's converged coefficients move by more than about 1e-6
// when the data change by one rounding, the stopping rule leaves them that
// loose, and no other arithmetic can agree closer. The noisy curve above is
// not such a curve: it is well posed.
TEST(FitMethod, TheNoisyCurveIsWellPosed) {
    Curve rounded = noisy();
    for (double& v : rounded.y) v *= 1.0 + 2.3e-16;
    const auto expected = reference(noisy(), kNoisyStart, 200);
    const auto r = reference(rounded, kNoisyStart, 200);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_LT(relative(r.a[j], expected.a[j]), 1e-7) << "coefficient " << j;
}

TEST(FitMethod, TheResultDoesNotDependOnTheThreads) {
    for (std::int32_t limit : {2, 200}) {
        const auto one = method(noisy(), kNoisyStart, limit, 1);
        ASSERT_EQ(one.status, fcs::kFitDone);
        for (unsigned workers : {2u, 3u, 8u}) {
            const auto r = method(noisy(), kNoisyStart, limit, workers);
            const std::string what = std::to_string(workers) + " threads, limit " + std::to_string(limit);
            EXPECT_EQ(r.a, one.a) << what;
            EXPECT_EQ(r.fitted, one.fitted) << what;
            EXPECT_EQ(r.mse, one.mse) << what;
        }
    }
}

}  // namespace
