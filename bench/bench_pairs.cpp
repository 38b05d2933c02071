// fcs-host's exact lag-binned pair counter on a simulated 1 Mcps stream of
// two channels (Poisson, half the photons each), clock 10 ns, lags from 10 ns
// to 1 s at 10 bins per decade: the merged autocorrelation alone (one group),
// and the curves of --cross (two groups: both autocorrelations and both
// directions; their sum is an addition at the end).
//
// per_photon is the time per photon in seconds with an SI prefix; at 1 Mcps
// the processing time over the measurement time is per_photon / 1 us. The
// stream lasts 4 s, so three quarters of it run with the full second of
// photons held.
#include "pairs/pair_counter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using benchmark::Counter;

constexpr double kRateHz = 1e6;
constexpr double kClockNs = 10.0;
constexpr double kSeconds = 4.0;

struct Stream {
    std::vector<std::uint64_t> times;
    std::vector<int> channels;
};

const Stream& two_channel_stream() {
    static const Stream stream = [] {
        std::mt19937_64 rng(29);
        std::exponential_distribution<double> gap(kRateHz * kClockNs * 1e-9);
        std::bernoulli_distribution second(0.5);
        Stream s;
        double t = 0.0;
        while (t < kSeconds * 1e9 / kClockNs) {
            t += gap(rng);
            s.times.push_back(static_cast<std::uint64_t>(t));
            s.channels.push_back(second(rng) ? 1 : 0);
        }
        return s;
    }();
    return stream;
}

void count_pairs(benchmark::State& state, int groups) {
    const Stream& s = two_channel_stream();
    const fcs::host::LagBins bins = fcs::host::quasi_log_bins(static_cast<std::int64_t>(1e9 / kClockNs), 10);
    for (auto _ : state) {
        fcs::host::PairCounter counter(bins, groups);
        for (std::size_t i = 0; i < s.times.size(); ++i) counter.add(s.times[i], groups == 1 ? 0 : s.channels[i]);
        benchmark::DoNotOptimize(counter.pairs(0, 0));
    }
    state.counters["per_photon"] =
        Counter(static_cast<double>(s.times.size()), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["bins"] = static_cast<double>(bins.size());
}

void PairCounterMerged(benchmark::State& state) { count_pairs(state, 1); }
void PairCounterCrossFiveCurves(benchmark::State& state) { count_pairs(state, 2); }

BENCHMARK(PairCounterMerged)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(PairCounterCrossFiveCurves)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
