/*
 * Renders the human-readable summary as lines of text collected by Lines and returned by take().
 * source_lines describes the input: its format and clock, the records kept, skipped or flagged,
 * and bytes ignored. source_text puts the input name before those lines so they can be used alone.
 * summary_text builds the full report from a Report in a fixed order: warnings, input and
 * correlator counts, correlator setup, histogram, trace, normalization, the fit, artefact and
 * curve sections, the cross-check, outputs and timings.
 */
#include "output/summary.h"

#include "output/lines.h"
#include "output/summary_curves.h"
#include "output/summary_fits.h"
#include "output/value_text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numeric>

namespace fcs::host {

namespace {

// The "  name: value" lines of what was read and how. Record counts are
// named as records, never as photons: the photons are the correlator's count
// alone, one fewer than the photon records kept (the first starts the stream
// and has no inter-photon time).
std::string source_lines(const SourceInfo& info, const SourceCounts& n) {
    Lines out;
    const auto count = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    out.add("  format: %s, %s", info.format.c_str(), info.record_type.c_str());
    out.add("  clock: %.10g ns (%s)", info.clock_ns, info.clock_source.c_str());
    // Inter-photon time files have no channels, gate or record categories, so for them only
    // format, clock and any ignored data are shown.
    if (info.format != "inter-photon time file") {
        out.add("  channels: %s", info.channels.c_str());
        out.add("  gate: %s", info.gate.empty() ? "none" : info.gate.c_str());
        out.add("  records: %llu (%llu photon records, %llu markers, %llu overflows)", count(n.records),
                count(n.photons), count(n.markers), count(n.overflows));
        out.add("  photon records kept: %llu; skipped: %llu of other channels, %llu gated out; the first kept one "
                "starts the stream and gives no inter-photon time",
                count(n.selected), count(n.other_channels), count(n.gated_out));
        if (n.data_gaps > 0)
            out.add("  data gaps: %llu (records lost there, as the instrument marked; no photon pair spans one)",
                    count(n.data_gaps));
        if (n.invalid > 0 || n.gaps > 0) {
            // A 200-byte buffer holds the gap clause, and snprintf cuts a longer clause to fit.
            // The buffer stays empty when there are no gaps.
            char gaps[200] = "";
            if (n.gaps > 0)
                std::snprintf(gaps, sizeof gaps, "; %llu gaps where records were lost, within %.6g s of the recording "
                              "(the records around them); no photon pair across a gap is correlated",
                              count(n.gaps), n.gap_span_ns * 1e-9);
            out.add("  flagged by the board: %llu invalid records (skipped)%s", count(n.invalid), gaps);
        }
    }
    const auto counted = [](std::uint64_t v, const char* what) {
        // Pluralises by count: 1 record, 2 records, 0 records.
        return std::to_string(v) + " " + what + (v == 1 ? "" : "s");
    };
    std::string ignored;
    if (n.extra_records > 0)
        ignored = counted(n.extra_records, "record") + " beyond the " + std::to_string(n.records) + " the header declares";
    // Both kinds join with a comma, e.g. "2 records beyond the 1000 the header declares, 3
    // trailing bytes (no whole 16-byte record)".
    if (n.trailing_bytes > 0)
        ignored += (ignored.empty() ? "" : ", ") + counted(n.trailing_bytes, "trailing byte") + " (no whole " +
                   std::to_string(n.record_bytes) + "-byte record)";
    if (!ignored.empty()) out.add("  ignored: %s", ignored.c_str());
    return out.take();
}

}  // namespace

std::string source_text(const std::string& input, const SourceInfo& info, const SourceCounts& counts) {
    return "input: " + input + "\n" + source_lines(info, counts);
}

std::string summary_text(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const Setup& s = r.plan.setup;
    const double clock = s.clock_ns;
    // Same tick-based duration as the JSON: 2e9 ticks at 0.5 ns give 1 s.
    const double duration_s = static_cast<double>(a.ticks) * clock * 1e-9;
    Lines out;

    for (const std::string& warning : r.warnings) out.add("warning: %s", warning.c_str());
    out.add("input: %s", r.input.c_str());
    out.append(source_lines(r.source, r.source_counts));
    out.add("  inter-photon times: %llu", static_cast<unsigned long long>(r.scan.records));
    out.add("  photons: %llu (counted by the correlator, one per inter-photon time: the normalization's A)",
            static_cast<unsigned long long>(a.photons));
    out.add("  ticks: %llu (counted by the correlator, the sum of the inter-photon times: the normalization's T)",
            static_cast<unsigned long long>(a.ticks));
    out.add("  duration: %.6g s", duration_s);
    // 1e6 photons over 10 s give 100 kHz.
    out.add("  mean count rate: %.6g kHz", static_cast<double>(a.photons) / duration_s / 1e3);

    out.add("correlator (Dromilt):");
    out.add("  lags: 0 to %d ticks (%s)", s.mtau, time_text(s.mtau * clock).c_str());
    // An empty rate source means the duty factor was given directly. Otherwise it came from a
    // margin times a measured mean rate, and the line names where that rate came from.
    if (r.plan.rate_source.empty())
        out.add("  window bound: duty factor %.6g photons per tick (given), %d photons", s.duty_factor,
                static_cast<int>(s.duty_factor * s.mtau + 1.0));
    else
        out.add("  window bound: duty factor %.6g photons per tick, %d photons (%.6g x the mean rate %.6g kHz, %s)",
                s.duty_factor, static_cast<int>(s.duty_factor * s.mtau + 1.0), r.plan.margin, r.plan.rate_hz / 1e3,
                r.plan.rate_source.c_str());
    if (a.refused == 0) {
        out.add("  refused steps: 0");
    } else {
        out.add("  refused steps: %llu, the first at inter-photon time %llu; the window overflowed, so the program "
                "emptied it after each (raise --margin or --duty-factor)",
                static_cast<unsigned long long>(a.refused), static_cast<unsigned long long>(a.first_refused));
    }
    out.add("  lag 0: counts photons, not pairs; both fits leave it out");

    // Slots sum to the times that fell inside the histogram range, so the records minus this sum
    // gives the count outside lb to ub.
    const long long counted = std::accumulate(a.histogram.begin(), a.histogram.end(), 0LL);
    out.add("histogram (Quenlith): %zu slots of %d ticks (%s) from %d ticks; %lld times outside %d to %d ticks",
            a.histogram.size(), s.hist_itv, format_duration_ns(s.hist_itv * clock).c_str(), s.hist_lb,
            static_cast<long long>(r.scan.records) - counted, s.hist_lb, s.hist_ub);
    out.add("trace (Trelvin, joined with Vennitch): %zu closed bins of %d ticks (%s); the last, open bin is not reported",
            a.trace.size(), s.trace_ticks, format_duration_ns(s.trace_ticks * clock).c_str());
    out.add("normalization (Plavenne): G(lag) = pairs / ((A/T)^2 (T - lag)) - 1 with A = %llu photons and T = %llu ticks "
            "as the correlator counted them (getACFcnt)",
            static_cast<unsigned long long>(a.photons), static_cast<unsigned long long>(a.ticks));
    out.add("unit conversions: %s", r.plan.calculators
                                         ? "the libraries' calculators (calcRealACFmtau, calcRealACFdutyFactor, calcTrelvin)"
                                         : "in double precision here: the clock period is no whole number of a unit "
                                           "small enough for the calculators' 32-bit nanoseconds");
    for (const std::string& note : r.plan.notes) out.add("note: %s", note.c_str());

    out.append(library_fit_section(r));
    out.append(artefact_section(r));
    out.append(physical_fit_section(r));
    out.append(curves_section(r));
    out.append(truth_section(r));
    if (r.cross) {
        out.add("cross-check:");
        out.add("  correlation: %s", r.cross->correlation.c_str());
        out.add("  histogram: %s", r.cross->histogram.c_str());
    }

    std::string files;
    for (const std::string& name : r.outputs) files += (files.empty() ? "" : ", ") + name;
    out.add("outputs in %s: %s", r.folder.c_str(), files.c_str());
    if (r.figure) {
        if (r.figure->drawn)
            out.add("figure: %s", r.figure->path.c_str());
        else
            out.add("figure: not drawn: %s", r.figure->problem.c_str());
    }
    if (r.html_report) {
        if (r.html_report->written)
            out.add("report: %s (opens in a browser, from disk)", r.html_report->path.c_str());
        else
            out.add("report: not written: %s", r.html_report->problem.c_str());
    }
    // 48-byte buffers for the optional timing clauses. They stay empty when no figure or
    // cross-check ran, so the time line leaves those clauses out.
    char figure[48] = "", cross[48] = "";
    if (r.figure) std::snprintf(figure, sizeof figure, ", %.3g s figure", r.figure_seconds);
    if (r.cross) std::snprintf(cross, sizeof cross, ", %.3g s cross-check", r.cross_seconds);
    // The model count picks "model" or "models", so one fit reads "the 1 model".
    out.add("time: %.3g s feeding the libraries (%.3g s of it reading the file), %.3g s counts, normalization and "
            "libraries' fit, %.3g s averaging and physical fits (%.3g s the %zu model%s with jackknife and quality "
            "test)%s, %.3g s writing%s",
            a.feed_seconds, a.read_seconds, a.finish_seconds, r.fit_seconds, r.models_seconds, r.fits.size(),
            r.fits.size() == 1 ? "" : "s", cross, r.write_seconds, figure);
    return out.take();
}

}  // namespace fcs::host
