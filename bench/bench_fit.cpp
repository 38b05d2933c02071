// The fit service on a curve as long as a real measurement's (20 ms of lags
// at a 12.7987 ns clock: 1,562,659 points), with the libraries' diffusion
// model, beside the method it replaced (Eigen's LevenbergMarquardt on the
// whole Jacobian) and the floor of the method: its model evaluations alone.
//
// Every fit runs the same 4 iterations from the same start, far from the
// optimum, so none stops early. Counters: per_point_iteration, the time per
// point per iteration (seconds with an SI prefix: 38.2n is 38.2 ns), from
// the wall-clock time, since the service uses every core; evaluations, the
// model evaluations per point per iteration, counted in a run of their own.
// The CPU column is the process's, all threads together.
// ModelFloor times exactly the evaluations of the method's fit, on one
// thread: what any method that evaluates the model as often must spend.
#include "diffusion_model.h"
#include "host.h"
#include "lm_fit.h"
#include "reference_fit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kPoints = 1562659;
constexpr std::int32_t kIterations = 4;

struct Curve {
    std::vector<double> x, y, start;
};

// A noisy diffusion curve of pair counts around 1000 per lag, an amplitude of
// 1000 and a diffusion time of 1 ms, started as the libraries start: a
// square-root factor of 3 and a characteristic lag off by half.
const Curve& curve() {
    static const Curve c = [] {
        Curve c;
        const double truth[4] = {1000.0, 1.0e6, 0.04, 1000.0};
        std::mt19937 rng(3);
        std::normal_distribution<double> noise(0.0, 30.0);
        for (std::int32_t i = 0; i < kPoints; ++i) {
            c.x.push_back(static_cast<double>(i) * 12.7987);
            c.y.push_back(fcs::fit::diffusion_model(c.x.back(), truth, 4) + noise(rng));
        }
        c.start = {900.0, 0.5e6, 3.0, 1010.0};
        return c;
    }();
    return c;
}

using Fit = std::function<std::int32_t(const double*, const double*, double*, std::int32_t, std::int32_t,
                                       fcs::FitModel*, double*, std::int32_t, double*)>;

// The model, counting its evaluations (on one thread only).
long long evaluations = 0;
double counted_model(double x, const double* a, std::int32_t ncoef) noexcept {
    ++evaluations;
    return fcs::fit::diffusion_model(x, a, ncoef);
}

double fit_once(const Fit& fit, fcs::FitModel* model) {
    const Curve& c = curve();
    std::vector<double> fitted(kPoints), a = c.start;
    double mse = 0.0;
    if (fit(c.x.data(), c.y.data(), fitted.data(), kPoints, kIterations, model, a.data(), 4, &mse) != 0) return -1.0;
    return mse;
}

// Model evaluations per point per iteration of a fit on one thread.
double evaluations_per_point_iteration(const Fit& fit) {
    evaluations = 0;
    fit_once(fit, counted_model);
    return static_cast<double>(evaluations) / (static_cast<double>(kPoints) * kIterations);
}

void report(benchmark::State& state, double per_iteration) {
    using benchmark::Counter;
    state.counters["per_point_iteration"] = Counter(static_cast<double>(kPoints) * kIterations,
                                                    Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["evaluations"] = per_iteration;
}

void run(benchmark::State& state, const Fit& fit, const Fit& counted) {
    const double per_iteration = evaluations_per_point_iteration(counted);
    for (auto _ : state)
        if (fit_once(fit, fcs::fit::diffusion_model) < 0.0) state.SkipWithError("the fit failed");
    report(state, per_iteration);
}

Fit method_on(unsigned workers) {
    return [workers](const double* x, const double* y, double* fitted, std::int32_t n, std::int32_t max_iter,
                     fcs::FitModel* model, double* a, std::int32_t ncoef, double* mse) {
        return fcs::fit::least_squares(x, y, fitted, n, max_iter, model, a, ncoef, mse, workers);
    };
}

void FitReference(benchmark::State& state) { run(state, fcs::test::reference_fit, fcs::test::reference_fit); }

// The service as the libraries find it, on every core.
void FitService(benchmark::State& state) {
    fcs::test::Library lib(std::string(FCS_LIBRARY_DIR) + "/" + fcs::kFitServiceFile);
    run(state, lib.fn<fcs::FitServiceFn>(fcs::kFitServiceExport), method_on(1));
}

// The service's method on the given number of threads.
void FitMethod(benchmark::State& state) {
    run(state, method_on(static_cast<unsigned>(state.range(0))), method_on(1));
}

// As many evaluations of the model, with its start coefficients, as the
// method's fit makes.
void ModelFloor(benchmark::State& state) {
    const double per_iteration = evaluations_per_point_iteration(method_on(1));
    const auto passes = static_cast<int>(std::lround(per_iteration * kIterations));
    const Curve& c = curve();
    for (auto _ : state)
        for (int pass = 0; pass < passes; ++pass) {
            double sum = 0.0;
            for (double x : c.x) sum += fcs::fit::diffusion_model(x, c.start.data(), 4);
            benchmark::DoNotOptimize(sum);
        }
    report(state, per_iteration);
}

BENCHMARK(FitReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);
BENCHMARK(FitService)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);
BENCHMARK(FitMethod)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);
BENCHMARK(ModelFloor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

}  // namespace
