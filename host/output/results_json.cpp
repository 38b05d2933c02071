/*
 * Builds results.json from a Report as one ordered JSON object. A helper per section (input,
 * correlator, library fit, fit range, artefacts, fits, curves) returns its own object, and
 * results_json_text places the sections in a fixed order and dumps them with two-space indentation
 * and a trailing newline. Missing values are written as JSON null. model_json renders one model's
 * fit; physical_fits_json applies it to the report's own fits and to each curve's fits, marking
 * the primary one. The report itself is passed where a CurveFit is taken.
 */
#include "output/results_json.h"

#include "output/summary_fits.h"

#include <nlohmann/json.hpp>

namespace fcs::host {

namespace {

using Json = nlohmann::ordered_json;  // fields stay in the order written

Json input_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const double clock = r.plan.setup.clock_ns;
    // Ticks times the clock period: 2e9 ticks at 0.5 ns give 1 s.
    const double duration_s = static_cast<double>(a.ticks) * clock * 1e-9;
    Json j;
    j["file"] = r.input;
    j["format"] = r.source.format;
    j["record_type"] = r.source.record_type;
    j["clock_ns"] = clock;
    j["clock_source"] = r.source.clock_source;
    j["channels"] = r.source.channels;
    // An empty gate string is written as null rather than "".
    j["gate"] = r.source.gate.empty() ? Json(nullptr) : Json(r.source.gate);
    const SourceCounts& n = r.source_counts;
    j["records"] = {{"read", n.records}, {"photons", n.photons}, {"markers", n.markers}, {"overflows", n.overflows},
                    {"photons_selected", n.selected}, {"other_channels", n.other_channels}, {"gated_out", n.gated_out},
                    {"invalid", n.invalid}, {"gaps", n.gaps}, {"data_gaps", n.data_gaps}};
    j["gap_span_s"] = n.gap_span_ns * 1e-9;
    j["inter_photon_times"] = r.scan.records;
    j["extra_records_ignored"] = n.extra_records;
    j["trailing_bytes_ignored"] = n.trailing_bytes;
    j["photons"] = a.photons;
    j["ticks"] = a.ticks;
    j["duration_s"] = duration_s;
    // Photons per second over the correlator's own tick span, matching duration_s.
    j["count_rate_hz"] = static_cast<double>(a.photons) / duration_s;
    return j;
}

Json correlator_section(const Report& r) {
    const Acquisition& a = *r.acquisition;
    const Setup& s = r.plan.setup;
    Json j;
    // Lag 1: lag 0 counts photons, not pairs, and the averaged curve's first
    // bin is lag 1 alone.
    j["smallest_lag_ticks"] = 1;
    j["smallest_lag_ns"] = s.clock_ns;
    j["largest_lag_ticks"] = s.max_lag;
    j["largest_lag_ns"] = static_cast<double>(s.max_lag) * s.clock_ns;
    j["linear_lag_ticks"] = s.mtau;
    j["linear_lag_ns"] = s.mtau * s.clock_ns;
    j["photons_held_most"] = a.photons_held;
    j["duty_factor"] = s.duty_factor;
    j["refused_steps"] = a.refused;
    // The guard makes zero photons give 0 instead of dividing by zero; 3 refused steps among 1000
    // photons give 0.003.
    j["refused_fraction"] = a.photons > 0 ? static_cast<double>(a.refused) / static_cast<double>(a.photons) : 0.0;
    j["duty_factor_needed"] = r.plan.duty_factor_needed;
    // The count is read from the first curve only; front() needs the acquisition to hold at least
    // one curve.
    j["segments"] = a.curves.front().segments.size();
    j["unit_conversions"] = r.plan.calculators ? "libraries' calculators" : "double precision in the host";
    return j;
}

Json library_fit_json(const Report& r) {
    const Acquisition& a = *r.acquisition;
    // The four coefficients are read by index in a fixed order: amplitude, characteristic lag,
    // square-root factor, offset.
    const double* c = a.library_fit.coefficients;
    Json j;
    j["source"] = "the libraries' own fit (fitRealDromilt) on the pair counts, as it returned them";
    j["iterations_limit"] = r.plan.setup.library_iterations;
    j["amplitude_pairs"] = c[0];
    j["characteristic_lag_ns"] = c[1];
    j["square_root_factor"] = c[2];
    j["offset_pairs"] = c[3];
    j["mean_squared_error"] = a.library_fit.mse;
    // An empty result means the coefficients read as a 3D model, given the linear lag span in ns.
    // Otherwise the text is the reason, written out below.
    const std::string why = library_fit_unreadable(c, r.plan.setup.mtau * r.plan.setup.clock_ns);
    j["readable_as_3d_model"] = why.empty();
    j["not_readable_because"] = why.empty() ? Json() : Json(why);
    return j;
}

Json fit_range_section(const Report& r) {
    Json j;
    j["first_lag_ns"] = r.fit_start_ns;
    j["last_lag_ns"] = r.fit_end_ns;
    j["start_given"] = r.plan.fit_first_given;
    j["start_reason"] = r.fit_start.reason;
    j["start_warning"] = r.fit_start.warning.empty() ? Json() : Json(r.fit_start.warning);
    return j;
}

Json excess_json(const Excess& e) {
    Json j;
    j["found"] = e.found;
    // An excess that was not found yields only "found": false, so readers must check that field
    // before any other.
    if (!e.found) return j;
    j["first_lag_ns"] = e.first_ns;
    j["last_lag_ns"] = e.last_ns;
    j["peak_lag_ns"] = e.peak_lag_ns;
    j["peak_g"] = e.peak_g;
    j["peak_model"] = e.peak_model;
    j["peak_residual"] = e.peak_residual;
    return j;
}

Json artefacts_json(const CurveFit& f, const DeadTime& dead, double clock, bool cross) {
    Json j;
    Json& d = j["dead_time"];
    d["lags_without_pairs"] = dead.empty_lags;
    d["lags_without_pairs_ns"] = dead.empty_lags * clock;
    // With no empty lags the shortest time is 1 tick. For example, 3 empty lags mean no
    // inter-photon time shorter than 4 ticks.
    d["shortest_inter_photon_time_ticks"] = dead.empty_lags + 1;
    // Only cross curves get this field; it is true when at least one lag has no pairs.
    if (cross) d["shared_by_the_detectors"] = dead.empty_lags > 0;
    Json& e = j["short_lag_excess"];
    e["probe_start_ns"] = f.fit_start.probe_ns;
    e["looked_for"] = f.fit_start.probed;
    e["over_probe_fit"] = excess_json(f.fit_start.excess);
    e["over_reported_fit"] = excess_json(f.excess);
    // The likely cause is named from the probe fit's excess only, not from the reported fit's.
    e["likely_cause"] = f.fit_start.excess.found ? Json(cross ? "correlated detector artefacts at short lags"
                                                              : "afterpulsing of the detector")
                                                 : Json();
    return j;
}

Json fit_quality_json(const FitQuality& q) {
    Json j;
    j["judged"] = q.judged;
    // An unjudged fit carries only the reason it was not judged, none of the statistics.
    if (!q.judged) {
        j["not_judged_because"] = q.not_judged;
        return j;
    }
    j["describes_curve"] = q.describes;
    j["reason"] = q.describes ? Json() : Json(q.reason);
    j["reduced_chi2"] = q.reduced_chi2;
    j["reduced_chi2_expected"] = q.chi2_expected;
    j["reduced_chi2_limit"] = q.chi2_limit;
    j["effective_degrees_of_freedom"] = q.effective_dof;
    j["sign_runs"] = q.runs;
    j["sign_runs_expected"] = q.runs_expected;
    j["sign_runs_limit"] = q.runs_limit;
    j["segment_draws"] = q.draws;
    // Starts as an empty array, so a fit without stretches writes [] rather than null.
    Json& stretches = j["stretches"] = Json::array();
    for (const ResidualStretch& s : q.stretches)
        stretches.push_back({{"first_lag_ns", s.first_ns}, {"last_lag_ns", s.last_ns}, {"bins", s.bins},
                             {"curve", s.below ? "below the model" : "above the model"}, {"extreme_residual", s.extreme}});
    return j;
}

}  // namespace

nlohmann::ordered_json model_json(const ModelFit& m, bool best) {
    const DiffusionFit& f = m.fit;
    Json j;
    j["model"] = model_key(m.settings.model);
    j["title"] = model_title(m.settings.model);
    j["best_supported"] = best;
    j["done"] = f.done;
    if (!f.done) {
        j["problem"] = f.problem;
        return j;
    }
    // Null when quality was not judged, so false always means judged and found not to describe the
    // curve.
    j["describes_curve"] = m.quality.judged ? Json(m.quality.describes) : Json();
    j["error_reported"] = m.jackknife_primary() ? "jackknife" : "covariance";
    Json& params = j["parameters"];
    // Walks every parameter index and skips those the model lacks; q indexes the fit's se and
    // fitted and the jackknife's se alike.
    for (int q = 0; q < kParamCount; ++q) {
        const auto p = static_cast<Param>(q);
        if (!model_has(m.settings.model, p)) continue;
        Json v;
        v["value"] = f.value(p);
        const bool determined = f.determined(p);
        // Each error field is null for a parameter the fit did not determine; the jackknife one is
        // also null when no jackknife ran.
        v["error"] = determined ? Json(m.error(p)) : Json();
        v["error_covariance"] = determined ? Json(f.se[q]) : Json();
        v["error_jackknife"] = determined && m.jackknife.done ? Json(m.jackknife.se[q]) : Json();
        v["text"] = parameter_text(m, p);
        if (!f.fitted[q]) v["fixed"] = true;
        if ((p == kKappa && f.kappa_at_bound) || (p == kAlpha && f.alpha_at_bound)) v["at_bound"] = true;
        // Marks a fitted parameter left undetermined for a reason other than a bound. Fixed
        // parameters get "fixed" instead, and a bound takes precedence.
        if (f.fitted[q] && !f.determined(p) && !v.contains("at_bound")) v["not_determined"] = true;
        params[param_key(p)] = v;
    }
    // Written only for a free kappa, as [low, high]; both optionals must then hold values.
    if (m.settings.free_kappa()) j["kappa_bounds"] = {*m.settings.kappa_low, *m.settings.kappa_high};
    j["points"] = f.points;
    j["parameters_fitted"] = f.unknowns;
    j["degrees_of_freedom"] = f.degrees_of_freedom;
    j["chi2"] = f.chi2;
    j["reduced_chi2"] = f.reduced_chi2;
    j["aicc"] = f.aicc;
    j["jackknife_fits"] = m.jackknife.fits;
    j["fit_quality"] = fit_quality_json(m.quality);
    return j;
}

namespace {

Json physical_fits_json(const CurveFit& f) {
    Json j = Json::array();
    // The entry whose index equals primary is the one flagged best_supported.
    for (std::size_t i = 0; i < f.fits.size(); ++i) j.push_back(model_json(f.fits[i], i == f.primary));
    return j;
}

Json curves_section(const Report& r) {
    Json j = Json::array();
    for (std::size_t k = 0; k < r.curves.size(); ++k) {
        const CurveReport& c = r.curves[k];
        const CurveCounts& n = *c.counts;
        Json curve;
        curve["name"] = n.name;
        curve["kind"] = n.kind;
        curve["fitted"] = k == r.fitted_curve;
        curve["first_channels"] = n.first_channels;
        curve["second_channels"] = n.second_channels;
        curve["photons_first"] = n.whole.photons;
        curve["photons_second"] = n.whole.photons_second;
        curve["csv"] = c.csv;
        // Any kind other than "auto" is treated as a cross curve.
        curve["artefacts"] = artefacts_json(c.fit, c.dead_time, r.plan.setup.clock_ns, n.kind != "auto");
        // Requires the curve's fit list to contain the primary index.
        curve["primary_model"] = model_key(c.fit.fits[c.fit.primary].settings.model);
        curve["physical_fits"] = physical_fits_json(c.fit);
        j.push_back(curve);
    }
    return j;
}

}  // namespace

std::string results_json_text(const Report& r) {
    Json j;
    j["program"] = "fcs-host";
    j["warnings"] = r.warnings;
    j["input"] = input_section(r);
    j["correlator"] = correlator_section(r);
    j["library_fit"] = library_fit_json(r);
    j["fit_range"] = fit_range_section(r);
    // Whether the top-level artefacts count as cross follows the fitted curve's kind.
    const bool cross = r.curves[r.fitted_curve].counts->kind != "auto";
    j["artefacts"] = artefacts_json(r, r.dead_time, r.plan.setup.clock_ns, cross);
    j["primary_model"] = model_key(r.fits[r.primary].settings.model);
    j["physical_fits"] = physical_fits_json(r);
    j["curves"] = curves_section(r);
    return j.dump(2) + "\n";
}

}  // namespace fcs::host
