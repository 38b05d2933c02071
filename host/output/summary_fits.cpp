#include "output/summary_fits.h"

#include "output/lines.h"
#include "output/value_text.h"

#include <cmath>

namespace fcs::host {

const char* param_name(Param p) {
    static const char* const names[kParamCount] = {
        "diffusion time",   "molecules", "offset G_inf", "structure factor", "triplet fraction", "triplet time",
        "anomalous exponent", "fraction of the first component", "second diffusion time"};
    return names[p];
}

namespace {

bool is_time(Param p) { return p == kTd || p == kTripletTime || p == kTd2; }

// "1.126 ± 0.074 ms" with the error to two digits, in the value's unit.
std::string with_error(Param p, double value, double error) {
    return is_time(p) ? time_with_error(value, error) : value_with_error(value, error);
}

// An error alone, to two significant digits, in the unit that `value` takes.
std::string error_only(Param p, double value, double error) {
    const std::string both = with_error(p, value, error);
    return both.substr(both.find("± "));
}

}  // namespace

std::string parameter_text(const ModelFit& m, Param p) {
    const DiffusionFit& f = m.fit;
    const double v = f.value(p);
    if (p == kKappa && !f.fitted[kKappa]) return value_with_error(v, 0.0) + " (fixed)";
    if (p == kKappa && f.kappa_at_bound) return value_with_error(v, 0.0) + " (at its bound)";
    if (p == kKappa && f.kappa_not_determined)
        return value_with_error(v, 0.0) + " (not determined: the fitted lags hardly depend on it, as in 2D diffusion)";
    if ((p == kTriplet || p == kTripletTime) && f.triplet_not_seen)
        return (is_time(p) ? time_text(v) : value_with_error(v, 0.0)) +
               " (not determined: no triplet seen, the data show no blinking apart from the diffusion)";
    if (p == kAlpha && f.alpha_at_bound) return value_with_error(v, 0.0) + " (at its bound)";
    if ((p == kFraction || p == kTd2) && f.two_not_seen)
        return (is_time(p) ? time_text(v) : value_with_error(v, 0.0)) +
               " (not determined: no second component seen, the curve shows one)";
    std::string text = with_error(p, v, m.error(p));
    if (m.jackknife_primary()) text += " (covariance " + error_only(p, v, f.se[p]) + ")";
    return text;
}

namespace {

// The verdict of the fit-quality test with the figures it rests on.
std::string quality_text(const FitQuality& q) {
    if (!q.judged) return "not judged: " + q.not_judged;
    char figures[256];
    std::snprintf(figures, sizeof figures,
                  "reduced chi-square %.3g against %.2g from the segments' scatter (limit %.2g), %zu sign runs of the "
                  "residuals against %.3g (limit %.3g)",
                  q.reduced_chi2, q.chi2_expected, q.chi2_limit, q.runs, q.runs_expected, q.runs_limit);
    if (q.describes) return std::string("yes (") + figures + ")";
    return "NO: " + q.reason;
}

std::string settings_text(const DiffusionFitSettings& s) {
    char text[160];
    const char* brightness = shape_of(s.model) == Shape::kTwo ? ", both species assumed equally bright" : "";
    if (!is_3d(s.model)) return model_title(s.model) + std::string(brightness);
    if (s.free_kappa())
        std::snprintf(text, sizeof text, "%s%s, structure factor fitted within %g to %g", model_title(s.model),
                      brightness, *s.kappa_low, *s.kappa_high);
    else
        std::snprintf(text, sizeof text, "%s%s, structure factor fixed at %g", model_title(s.model), brightness,
                      s.kappa);
    return text;
}

// How far a value lies from the truth, in reported errors.
std::string deviation(double value, double truth, double error) {
    char text[96];
    std::snprintf(text, sizeof text, " (fit - truth = %+.2f errors)", (value - truth) / error);
    return text;
}

}  // namespace

std::string library_fit_unreadable(const double c[4], double largest_lag_ns) {
    std::string why;
    const auto add = [&why](const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; };
    if (!(c[0] > 0.0)) add("the amplitude is not positive");
    if (!(c[2] > 0.0 && c[2] < 1.0))
        add("the square-root factor is not between 0 and 1, so 1/sqrt of it is no structure factor z0/w0 above 1");
    if (!(c[1] > 0.0 && c[1] <= largest_lag_ns))
        add("the characteristic lag lies outside the measured lags (0 to " + time_text(largest_lag_ns) + ")");
    return why;
}

std::string library_fit_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const Setup& s = r.plan.setup;
    const double* c = a.library_fit.coefficients;
    Lines out;
    out.add("libraries' fit (fitRealDromilt on the pair counts, lag 0 replaced by the lag-1 count, %d iteration%s at "
            "most; its coefficients as it returned them):",
            s.library_iterations, s.library_iterations == 1 ? "" : "s");
    out.add("  amplitude: %.6g pairs", c[0]);
    out.add("  characteristic lag: %s", time_text(c[1]).c_str());
    out.add("  square-root factor: %.4g", c[2]);
    out.add("  offset: %.6g pairs", c[3]);
    if (std::isfinite(c[3] / c[0]))
        out.add("  molecules (offset / amplitude): %.4g", c[3] / c[0]);
    else
        out.add("  molecules (offset / amplitude): not available (amplitude %.4g)", c[0]);
    const std::string why = library_fit_unreadable(c, s.mtau * s.clock_ns);
    if (why.empty())
        out.add("  read as the 3D model: tD = characteristic lag = %s, structure factor = 1/sqrt(square-root factor) "
                "= %.3g",
                time_text(c[1]).c_str(), 1.0 / std::sqrt(c[2]));
    else
        out.add("  not a diffusion time: %s; the coefficients describe the curve, not the sample (the figure draws "
                "this fit in its own panel)",
                why.c_str());
    out.add("  mean squared error: %.6g", a.library_fit.mse);
    if (a.library_fit.mse == 0.0) out.add("  note: a mean squared error of 0 means that the fit service did not run");
    return out.take();
}

std::string artefact_section(const Report& r) {
    const double clock = r.plan.setup.clock_ns;
    Lines out;
    out.add("detector artefacts at short lags:");
    const std::int32_t empty = r.dead_time.empty_lags;
    if (empty > 0)
        out.add("  dead time: lags 1 to %d (%s) hold no pairs; the shortest inter-photon time is %d ticks (%s); "
                "averaged bins without pairs have empty g and g_se and no_pairs 1",
                empty, time_range(clock, empty * clock).c_str(), empty + 1, time_text((empty + 1) * clock).c_str());
    else
        out.add("  dead time: none seen (lag 1 holds pairs)");
    const FitStart& start = r.fit_start;
    const Excess& e = start.excess;
    if (!start.probed) {
        out.add("  excess at short lags: not looked for (no fit from the probe start %s)", time_text(start.probe_ns).c_str());
    } else if (!e.found) {
        out.add("  excess at short lags: none (the bins below %s lie within %.1f errors of the model fitted from "
                "there)",
                time_text(start.probe_ns).c_str(), 3.5);
    } else {
        out.add("  excess at short lags: %s above the model fitted from %s, most at %s (G %.3g against %.3g, %.0f "
                "errors), as afterpulsing of the detector shows",
                time_range(e.first_ns, e.last_ns).c_str(), time_text(start.probe_ns).c_str(),
                time_text(e.peak_lag_ns).c_str(), e.peak_g, e.peak_model, e.peak_residual);
        if (r.excess.found)
            out.add("  over the reported fit: %s above it, most at %s (%.0f errors)",
                    time_range(r.excess.first_ns, r.excess.last_ns).c_str(), time_text(r.excess.peak_lag_ns).c_str(),
                    r.excess.peak_residual);
    }
    out.add("  fit start: %s, %s", time_text(r.fit_start_ns).c_str(), start.reason.c_str());
    if (e.found && !r.plan.fit_first_given)
        out.add("  suggested: --fit-min %s (the default); a start inside %s takes the excess for diffusion",
                time_argument(r.fit_start_ns).c_str(), time_range(e.first_ns, e.last_ns).c_str());
    if (!start.warning.empty()) out.add("  warning: %s", start.warning.c_str());
    return out.take();
}

std::string physical_fit_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    Lines out;
    const ModelFit& m = r.fits[r.primary];
    const DiffusionFit& f = m.fit;
    std::string which = settings_text(m.settings);
    if (r.fits.size() > 1) which += "; the best supported of the models fitted (lowest AICc)";
    if (m.quality.judged && !m.quality.describes)
        which += "; it does NOT describe the curve: the values below belong to a wrong model";
    out.add("physical fit (%s):", which.c_str());
    out.add("  fit range: %s, %zu averaged points, weighted by standard errors from %zu segments",
            time_range(r.fit_start_ns, r.fit_end_ns).c_str(), f.points, a.curves.front().segments.size());
    if (!f.done) {
        out.add("  not done: %s", f.problem.c_str());
        return out.take();
    }
    if (m.jackknife_primary())
        out.add("  errors: the jackknife over the %zu segments, which follows the scatter between independent "
                "measurements; the covariance error of the weighted fit in brackets",
                m.jackknife.fits);
    else
        out.add("  errors: from the covariance of the weighted fit (the jackknife failed: a fit without one of the "
                "segments did not converge); they may be too small where neighbouring lags' errors are correlated");
    for (int q = 0; q < kParamCount; ++q) {
        const auto p = static_cast<Param>(q);
        if (model_has(m.settings.model, p)) out.add("  %s: %s", param_name(p), parameter_text(m, p).c_str());
    }
    out.add("  reduced chi-square: %.3g (%d degrees of freedom)", f.reduced_chi2, f.degrees_of_freedom);
    out.add("  AICc: %.1f (%d parameters)", f.aicc, f.unknowns);
    out.add("  describes the curve: %s", quality_text(m.quality).c_str());

    if (r.fits.size() > 1) {
        out.add("model comparison (AICc = chi-square + 2k + 2k(k+1)/(n-k-1) for k parameters; a model more than 10 "
                "above the lowest has little support):");
        const double best = f.aicc;
        for (const ModelFit& other : r.fits) {
            const DiffusionFit& g = other.fit;
            if (!g.done) {
                out.add("  %s: not done: %s", model_title(other.settings.model), g.problem.c_str());
                continue;
            }
            std::string extra;
            if (shape_of(other.settings.model) == Shape::kAnomalous)
                extra = ", alpha " + (g.alpha_at_bound ? value_with_error(g.model.alpha, 0.0) + " (at its bound)"
                                                       : with_error(kAlpha, g.model.alpha, other.error(kAlpha)));
            if (shape_of(other.settings.model) == Shape::kTwo)
                extra = g.two_not_seen ? ", no second component seen"
                                       : ", F1 " + with_error(kFraction, g.model.fraction, other.error(kFraction)) +
                                             ", tD2 " + with_error(kTd2, g.model.td2_ns, other.error(kTd2));
            if (has_triplet(other.settings.model))
                extra += g.triplet_not_seen ? ", no triplet seen"
                                           : ", T " + with_error(kTriplet, g.model.triplet, other.error(kTriplet)) +
                                                 ", tT " + with_error(kTripletTime, g.model.triplet_ns,
                                                                      other.error(kTripletTime));
            char tail[96];
            if (&other == &m)
                std::snprintf(tail, sizeof tail, "AICc %.1f, best supported", g.aicc);
            else
                std::snprintf(tail, sizeof tail, "AICc %.1f (+%.1f)", g.aicc, g.aicc - best);
            const char* verdict = !other.quality.judged    ? ""
                                  : other.quality.describes ? ", describes the curve"
                                                            : ", does not describe the curve";
            out.add("  %s: tD %s, N %s%s; reduced chi-square %.3g%s, %s", model_title(other.settings.model),
                    with_error(kTd, g.model.td_ns, other.error(kTd)).c_str(),
                    with_error(kMolecules, g.value(kMolecules), other.error(kMolecules)).c_str(), extra.c_str(),
                    g.reduced_chi2, verdict, tail);
        }
    }
    return out.take();
}

std::string truth_section(const Report& r) {
    if (!r.truth) return "";
    const Sample& t = *r.truth;
    const ModelFit& m = r.fits[r.primary];
    const DiffusionFit& f = m.fit;
    Lines out;
    out.add("truth (simulated, seed %llu):", static_cast<unsigned long long>(t.seed));
    const double td_ns = t.diffusion_time_s() * 1e9;
    out.add("  diffusion time: %s%s", time_text(td_ns).c_str(),
            f.done ? deviation(f.model.td_ns, td_ns, m.error(kTd)).c_str() : "");
    out.add("  molecules: %.6g in the volume, %.6g as the correlation shows them through the background%s",
            t.molecules, t.apparent_molecules(),
            f.done ? deviation(f.value(kMolecules), t.apparent_molecules(), m.error(kMolecules)).c_str() : "");
    out.add("  structure factor: %.6g", t.structure_factor());
    out.add("  mean count rate: %.6g kHz (%.6g kHz from the molecules)", t.mean_rate_hz() / 1e3,
            t.signal_rate_hz() / 1e3);
    return out.take();
}

}  // namespace fcs::host
