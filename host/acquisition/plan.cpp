#include "acquisition/plan.h"

#include "acquisition/limits.h"
#include "failure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fcs::host {

namespace {

constexpr std::int64_t kMostHistogramSlots = 1 << 24;
constexpr int kHistogramBins = 400;

}  // namespace

namespace {

constexpr double kDefaultLinearNs = 1e7;  // Dromilt's lags stop at 10 ms unless told

// A lag in ticks, truncated: with the libraries' calculator where it fits
// 32 bits, else in double precision (lags of seconds at fine clocks).
std::int64_t lag_ticks(const TickConverter& convert, const TimeValue& t, const std::string& what) {
    const double ticks = t.in_ticks ? t.amount : t.amount / convert.clock_ns();
    if (ticks < 2147483647.0) return convert.truncated_ticks(t, what);
    if (!(ticks < 4e18)) throw Failure(what + " " + t.text + " is beyond 4 x 10^18 ticks");
    return static_cast<std::int64_t>(std::floor(ticks * (1.0 + 1e-15)));
}

}  // namespace

std::int64_t largest_lag_ticks(const AcquireSettings& s, const LibrarySet& libs) {
    const TickConverter convert(*s.clock_ns, libs.dromilt, libs.trelvin);
    const std::int64_t largest = lag_ticks(convert, s.max_lag, "the largest lag");
    if (largest < 7)
        throw Failure("the largest lag " + s.max_lag.text + " is " + std::to_string(largest) +
                      " ticks; it must be at least 7 ticks (the libraries' fit needs 7 lags)");
    return largest;
}

std::int32_t linear_lag_ticks(const AcquireSettings& s, const LibrarySet& libs) {
    const TickConverter convert(*s.clock_ns, libs.dromilt, libs.trelvin);
    const std::int64_t largest = largest_lag_ticks(s, libs);
    if (!s.linear_lag) {
        const TimeValue cap{kDefaultLinearNs, false, "10ms"};
        const std::int64_t linear = std::min(largest, lag_ticks(convert, cap, "the linear lags' end"));
        return static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(linear, 7), kMostLags));
    }
    const std::int64_t linear = lag_ticks(convert, *s.linear_lag, "the last linear lag");
    if (linear < 7)
        throw Failure("the last linear lag " + s.linear_lag->text + " is " + std::to_string(linear) +
                      " ticks; it must be at least 7 ticks (the libraries' fit needs 7 lags)");
    if (linear > largest)
        throw Failure("the last linear lag " + s.linear_lag->text + " lies beyond the largest lag " + s.max_lag.text);
    if (linear > kMostLags)
        throw Failure("the last linear lag " + s.linear_lag->text + " is " + std::to_string(linear) +
                      " ticks; at most " + std::to_string(kMostLags) + " are supported");
    return static_cast<std::int32_t>(linear);
}

Plan make_plan(const AcquireSettings& s, const FileScan& scan, const LibrarySet& libs, const ScanCoverage& coverage) {
    Plan plan;
    const double clock = *s.clock_ns;
    const TickConverter convert(clock, libs.dromilt, libs.trelvin);
    Setup& setup = plan.setup;
    setup.clock_ns = clock;
    setup.segments = coverage.whole ? static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(s.segments), scan.records))
                                    : s.segments;
    setup.library_iterations = s.library_iterations;
    setup.library_guess = s.library_guess;

    // Correlator: the largest lag of the binned curves, Dromilt's last lag,
    // and Dromilt's window bound with its margin.
    setup.max_lag = largest_lag_ticks(s, libs);
    const std::int64_t mtau = linear_lag_ticks(s, libs);
    setup.mtau = static_cast<std::int32_t>(mtau);
    if (coverage.whole) check_measurement_length(scan, setup.max_lag, s.max_lag.text, clock);
    else if (scan.ticks == 0 && !s.duty_factor && !s.rate_hz)
        throw Failure("the first " + std::to_string(scan.records) +
                      " inter-photon times of the stream last no time, so they give no count rate for the "
                      "correlator's window bound; give --rate or --duty-factor");

    const double mean_gap = static_cast<double>(scan.ticks) / static_cast<double>(scan.records);
    const double measured_hz = 1e9 / (mean_gap * clock);
    if (s.duty_factor) {
        setup.duty_factor = *s.duty_factor;
    } else {
        plan.rate_hz = s.rate_hz ? *s.rate_hz : measured_hz;
        plan.rate_source = s.rate_hz ? "given" : "measured from " + coverage.words;
        plan.margin = s.margin;
        setup.duty_factor = convert.photons_per_tick(plan.rate_hz) * s.margin;
    }
    // The delay list must hold the most photons that the input has within
    // one largest lag: a bound below that refuses steps and biases the
    // correlation. Unless told otherwise, the bound is raised to it (for a
    // stream, to what its head needs).
    plan.duty_factor_needed = static_cast<double>(scan.most_in_window) / static_cast<double>(mtau);
    if (!s.duty_factor && !s.rate_hz && setup.duty_factor < plan.duty_factor_needed) {
        setup.duty_factor = plan.duty_factor_needed;
        char note[224];
        std::snprintf(note, sizeof note,
                      "window bound raised to the %llu photons that %s holds within one largest lag at its "
                      "densest (%g x the mean rate would refuse steps)",
                      static_cast<unsigned long long>(scan.most_in_window), coverage.words.c_str(), s.margin);
        plan.notes.push_back(note);
    }
    if (!std::isfinite(setup.duty_factor) || setup.duty_factor * static_cast<double>(mtau) + 1.0 > (1 << 28))
        throw Failure("the window bound (duty factor x largest lag) is beyond 2^28 photons; "
                      "lower the rate, the margin or the largest lag");

    // Time trace: 1 ms bins unless told; a width that is no whole number of
    // clock periods, given or not, is rounded to whole ticks, and the summary
    // says so.
    const TimeValue trace_bin = s.trace_bin ? *s.trace_bin : TimeValue{1e6, false, "1ms"};
    std::int64_t width = 0;
    try {
        width = convert.whole_ticks(trace_bin, "the trace bin width");
    } catch (const Failure&) {
        width = std::llround(trace_bin.amount / clock);
        if (width >= 1) {
            // To 9 digits: the width differs from the one asked by less than 6 show.
            char exact[48];
            std::snprintf(exact, sizeof exact, " (%.9g ns)", static_cast<double>(width) * clock);
            plan.notes.push_back("trace bin: " + trace_bin.text + " is no whole number of clock periods; rounded to " +
                                 std::to_string(width) + " ticks" + exact);
        }
    }
    if (width < 1) throw Failure("the trace bin width " + trace_bin.text + " must be at least one clock period");
    if (width > 0x7FFFFFFF) throw Failure("the trace bin width is beyond 2^31 - 1 ticks");
    if (coverage.whole) check_trace_length(scan, width);
    setup.trace_ticks = static_cast<std::int32_t>(width);
    check_largest_gap(scan, width);

    // Histogram of inter-photon times: 400 bins over 10 mean gaps unless told.
    std::int64_t lb = s.hist_min ? convert.truncated_ticks(*s.hist_min, "the histogram's lowest time") : 0;
    std::int64_t itv = 0, ub = 0;
    if (s.hist_bin) {
        itv = convert.whole_ticks(*s.hist_bin, "the histogram bin width");
        if (itv < 1) throw Failure("the histogram bin width " + s.hist_bin->text + " must be at least one clock period");
    }
    if (s.hist_max) {
        ub = convert.truncated_ticks(*s.hist_max, "the histogram's highest time");
        if (ub < lb) throw Failure("the histogram's highest time " + s.hist_max->text + " lies below its lowest");
        if (!s.hist_bin) itv = std::max<std::int64_t>(1, std::llround(static_cast<double>(ub - lb + 1) / kHistogramBins));
    } else {
        const double span = std::clamp(10.0 * mean_gap, 1.0, 1e9);
        if (!s.hist_bin) itv = std::max<std::int64_t>(1, std::llround(span / kHistogramBins));
        ub = lb + static_cast<std::int64_t>(std::ceil(span / static_cast<double>(itv))) * itv - 1;
        plan.notes.push_back("histogram range: 10 mean inter-photon times");
    }
    if (ub > 0x7FFFFFFF) {
        if (s.hist_max) throw Failure("the histogram's highest time " + s.hist_max->text + " is beyond 2^31 - 1 ticks");
        ub = 0x7FFFFFFF;
    }
    if ((ub - lb) / itv + 1 > kMostHistogramSlots)
        throw Failure("the histogram would have more than " + std::to_string(kMostHistogramSlots) +
                      " bins; widen --hist-bin");
    setup.hist_lb = static_cast<std::int32_t>(lb);
    setup.hist_ub = static_cast<std::int32_t>(ub);
    setup.hist_itv = static_cast<std::int32_t>(itv);

    // Lag range of the physical fit.
    const std::int64_t first =
        s.fit_min ? std::max<std::int64_t>(1, convert.truncated_ticks(*s.fit_min, "the fit's first lag")) : 1;
    const std::int64_t last = s.fit_max ? lag_ticks(convert, *s.fit_max, "the fit's last lag") : setup.max_lag;
    if (last > setup.max_lag) throw Failure("the fit's last lag " + s.fit_max->text + " lies beyond the largest lag " + s.max_lag.text);
    if (first >= last)
        throw Failure("the fit's first lag " + (s.fit_min ? s.fit_min->text : std::string("1 tick")) + " must lie below its last (" +
                      ticks_text(last, clock) + ")");
    plan.fit_first = first;
    plan.fit_first_given = s.fit_min.has_value();
    plan.fit_last = last;
    plan.calculators = convert.used_calculators();
    return plan;
}

void finish_stream_plan(Plan& plan, const AcquireSettings& s, const FileScan& whole) {
    const Setup& setup = plan.setup;
    check_measurement_length(whole, setup.max_lag, s.max_lag.text, setup.clock_ns);
    plan.duty_factor_needed = static_cast<double>(whole.most_in_window) / static_cast<double>(setup.mtau);
}

}  // namespace fcs::host
