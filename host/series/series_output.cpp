/*
 * Turns a SeriesResult into the series' four outputs: a CSV row per file, the pooled curve as CSV,
 * one JSON document, and the summary text. Failed files still get a row or entry, with their
 * numeric fields NaN in CSV or null in JSON, and their message shown. The parameter columns are
 * the union over the done files' primary fits, so every row has the same columns. Each file writer
 * calls commit only after every row, or the whole document, has been produced.
 */
#include "series/series_output.h"

#include "output/csv_writer.h"
#include "output/lines.h"
#include "output/results_json.h"
#include "output/summary_fits.h"
#include "output/value_text.h"

#include <cmath>

namespace fcs::host {

namespace {

using Json = nlohmann::ordered_json;

// The parameters that the files' fits report, in the fits' order.
std::vector<Param> reported_parameters(const SeriesResult& r) {
    // A parameter is reported if at least one done file's primary fit has it. The outer loop over
    // Param values keeps the enum's order, and break stops at the first file that has it.
    std::vector<Param> params;
    for (int q = 0; q < kParamCount; ++q) {
        const auto p = static_cast<Param>(q);
        for (const SeriesFile& f : r.files)
            if (f.done && primary_fit(f).contains("parameters") && primary_fit(f)["parameters"].contains(param_key(p))) {
                params.push_back(p);
                break;
            }
    }
    return params;
}

// NaN when the fit lacks the parameter or the field is not a number, such as a null error. A null
// fit also gives NaN, since it contains no "parameters".
double file_value(const SeriesFile& f, Param p, const char* field) {
    const nlohmann::json& fit = primary_fit(f);
    if (!fit.contains("parameters") || !fit["parameters"].contains(param_key(p))) return std::nan("");
    const nlohmann::json& v = fit["parameters"][param_key(p)][field];
    return v.is_number() ? v.get<double>() : std::nan("");
}

// Failed files give NaN. For done files, at() throws if the section or field is missing, so done
// results must carry them.
double input_value(const SeriesFile& f, const char* section, const char* field) {
    return f.done ? f.results.at(section).at(field).get<double>() : std::nan("");
}

std::string warnings_text(const SeriesFile& f) {
    std::string text;
    if (!f.done) return text;
    // Warnings are joined with "; " into one cell. A done file without a warnings array gives an
    // empty text.
    for (const auto& w : f.results.value("warnings", nlohmann::json::array())) text += (text.empty() ? "" : "; ") + w.get<std::string>();
    return text;
}

std::string status_text(const SeriesFile& f) { return f.done ? "done" : "failed: " + f.message; }
std::string pooled_text(const SeriesFile& f) {
    if (f.pooled) return "yes";
    return "no: " + (f.done ? f.not_pooled : std::string("it failed"));
}

// Non-finite values become null because JSON has no NaN or infinity.
Json values_json(const std::vector<double>& values) {
    Json j = Json::array();
    for (double v : values) j.push_back(std::isfinite(v) ? Json(v) : Json());
    return j;
}

// field picks which member of each point is listed, so one function serves g, se and the three lag
// columns.
Json curve_json(const std::vector<AveragedPoint>& points, double AveragedPoint::*field) {
    std::vector<double> values;
    for (const AveragedPoint& p : points) values.push_back(p.*field);
    return values_json(values);
}

Json global_json(const SeriesResult& r) {
    const GlobalFit& g = r.global;
    Json j;
    // An empty file list means no global fit was attempted. The problem text is chosen by
    // pooled_count alone: below two it names too few files, and otherwise the missing pooled fit.
    if (r.global_files.empty()) {
        j["done"] = false;
        j["problem"] = r.pooled_count() < 2 ? "fewer than two pooled files" : "the pooled curve has no fit";
        return j;
    }
    j["model"] = model_key(g.settings.model);
    j["title"] = model_title(g.settings.model);
    j["done"] = g.done;
    if (!g.done) {
        j["problem"] = g.problem;
        return j;
    }
    j["error_reported"] = g.jackknife_reported() ? "jackknife over the files" : "covariance";
    Json& shared = j["shared"];
    // Only the shared parameters the model has are listed. A covariance error that is not positive
    // marks a parameter held fixed: its error fields are null and it is flagged fixed. The value
    // is read from the first curve, since all curves share it.
    for (const Param p : {kTd, kKappa, kTriplet, kTripletTime}) {
        if (!model_has(g.settings.model, p)) continue;
        Json v;
        v["value"] = g.curves.front().value(p);
        const bool fitted = g.se_shared[p] > 0.0;
        v["error"] = fitted ? Json(g.error(p)) : Json();
        v["error_covariance"] = fitted ? Json(g.se_shared[p]) : Json();
        // The jackknife error is given only when the jackknife ran, even when the covariance error
        // is present.
        v["error_jackknife"] = fitted && g.jackknife_done ? Json(g.se_jackknife[p]) : Json();
        if (!fitted) v["fixed"] = true;
        shared[param_key(p)] = v;
    }
    Json& files = j["files"];
    // global_files[i] is the index in r.files of the file behind curve i. Each entry therefore
    // pairs a file's names with its own N and G_inf, whose errors are from the covariance only.
    for (std::size_t i = 0; i < r.global_files.size(); ++i) {
        const SeriesFile& f = r.files[r.global_files[i]];
        const DiffusionModel& m = g.curves[i];
        files.push_back({{"input", f.input}, {"folder", f.folder},
                         {"N", {{"value", m.value(kMolecules)}, {"error_covariance", g.se_molecules[i]}}},
                         {"G_inf", {{"value", m.offset}, {"error_covariance", g.se_offset[i]}}}});
    }
    j["points"] = g.points;
    j["parameters_fitted"] = g.unknowns;
    j["degrees_of_freedom"] = g.degrees_of_freedom;
    j["chi2"] = g.chi2;
    j["reduced_chi2"] = g.reduced_chi2;
    return j;
}

}  // namespace

void write_series_csv(const std::string& path, const SeriesResult& r) {
    // The header is built from the same params list that each row writes, two columns per
    // parameter (value, then error), so header and rows stay aligned.
    const std::vector<Param> params = reported_parameters(r);
    std::string header = "file,folder,format,photons,duration_s,count_rate_hz,refused_fraction,model";
    for (Param p : params) header += std::string(",") + param_key(p) + "," + param_key(p) + "_error";
    header += ",reduced_chi2,warnings,status,pooled,outlier";
    CsvWriter csv(path, header.c_str());
    for (const SeriesFile& f : r.files) {
        // A failed file's results are never read: its format is empty and its input numbers are
        // NaN.
        csv.text(f.input).text(f.folder).text(f.done ? f.results["input"].value("format", "") : "");
        csv.number(input_value(f, "input", "photons")).number(input_value(f, "input", "duration_s"));
        csv.number(input_value(f, "input", "count_rate_hz")).number(input_value(f, "correlator", "refused_fraction"));
        const nlohmann::json& fit = primary_fit(f);
        // A null primary fit leaves the model cell empty, and file_value then gives NaN for every
        // parameter.
        csv.text(fit.is_null() ? "" : fit.value("model", ""));
        for (Param p : params) csv.number(file_value(f, p, "value")).number(file_value(f, p, "error"));
        csv.number(fit.contains("reduced_chi2") ? fit["reduced_chi2"].get<double>() : std::nan(""));
        csv.text(warnings_text(f)).text(status_text(f)).text(pooled_text(f)).text(f.outlier);
        csv.end_row();
    }
    csv.commit();
}

void write_series_averaged_csv(const std::string& path, const SeriesResult& r) {
    CsvWriter csv(path, "lag_ns,first_lag_ns,last_lag_ns,lags,g,g_se,fit,in_fit,pairs,no_pairs,residual,library_fit");
    // Needs r.fits to hold index r.primary. The fit's done flag decides below whether model values
    // exist.
    const DiffusionFit& fit = r.fits[r.primary].fit;
    for (std::size_t j = 0; j < r.pooled.points.size(); ++j) {
        const AveragedPoint& p = r.pooled.points[j];
        // The model is evaluated over the bin's lag span from first_ns to last_ns. It is NaN when
        // the fit failed, which makes the residual NaN too.
        const double model = fit.done ? fit.model.over(p.first_ns, p.last_ns) : std::nan("");
        csv.number(p.lag_ns).number(p.first_ns).number(p.last_ns).integer(p.lags).number(p.g).number(p.se);
        csv.number(model).integer(r.in_fit[j] ? 1 : 0).integer(p.pairs).integer(p.pairs == 0 ? 1 : 0);
        // The residual is in units of the point's standard error: (g - model) / se.
        csv.number((p.g - model) / p.se).number(r.pooled.library_fit[j]);
        csv.end_row();
    }
    csv.commit();
}

void write_series_json(const std::string& path, const SeriesResult& r, const nlohmann::json& options) {
    Json j;
    j["program"] = "fcs-host series";
    j["options"] = options;
    j["outlier_criterion"] = outlier_criterion_text();
    const std::vector<Param> params = reported_parameters(r);
    Json& files = j["files"];
    files = Json::array();
    for (const SeriesFile& f : r.files) {
        Json e;
        e["input"] = f.input;
        e["folder"] = f.folder;
        e["status"] = f.done ? "done" : "failed";
        e["message"] = f.done ? Json() : Json(f.message);
        e["pooled"] = f.pooled;
        e["not_pooled_because"] = f.pooled ? Json() : Json(f.done ? f.not_pooled : "it failed");
        e["outlier"] = f.outlier.empty() ? Json() : Json(f.outlier);
        if (f.done) {
            e["format"] = f.results["input"].value("format", "");
            for (const char* field : {"photons", "duration_s", "count_rate_hz"}) e[field] = f.results["input"][field];
            e["refused_fraction"] = f.results["correlator"]["refused_fraction"];
            e["warnings"] = f.results.value("warnings", nlohmann::json::array());
            const nlohmann::json& fit = primary_fit(f);
            // Copied by dumping and reparsing, to carry the fit from nlohmann::json into this
            // ordered_json document.
            e["fit"] = fit.is_null() ? Json() : Json::parse(fit.dump());
            e["curve"] = {{"g", curve_json(f.curve, &AveragedPoint::g)}, {"g_se", curve_json(f.curve, &AveragedPoint::se)}};
        }
        files.push_back(e);
    }
    Json& pooled = j["pooled"];
    // pooled is null when no file was pooled, and then r.in_fit, r.points and r.fits are not read.
    if (r.pooled_count() == 0) {
        pooled = Json();
    } else {
        Json names = Json::array();
        for (const SeriesFile& f : r.files)
            if (f.pooled) names.push_back(f.folder);
        pooled["files"] = names;
        pooled["errors"] = r.pooled.errors_from_scatter ? "the scatter between the files"
                                                        : "the files' own errors (their segments)";
        pooled["lags"] = {{"lag_ns", curve_json(r.pooled.points, &AveragedPoint::lag_ns)},
                          {"first_lag_ns", curve_json(r.pooled.points, &AveragedPoint::first_ns)},
                          {"last_lag_ns", curve_json(r.pooled.points, &AveragedPoint::last_ns)}};
        pooled["g"] = curve_json(r.pooled.points, &AveragedPoint::g);
        pooled["g_se"] = curve_json(r.pooled.points, &AveragedPoint::se);
        // first scans down from the end and last scans up from the start, so they end as the
        // lowest and highest in-fit bins: in_fit {0,1,1,0} gives 1 and 2. With no bin in the fit,
        // both stay 0.
        std::size_t first = 0, last = 0;
        for (std::size_t b = r.in_fit.size(); b-- > 0;)
            if (r.in_fit[b]) first = b;
        for (std::size_t b = 0; b < r.in_fit.size(); ++b)
            if (r.in_fit[b]) last = b;
        pooled["fit_range"] = {{"first_lag_ns", r.pooled.points[first].first_ns},
                               {"last_lag_ns", r.pooled.points[last].last_ns},
                               {"start_reason", r.fit_start_reason}};
        pooled["primary_model"] = model_key(r.fits[r.primary].settings.model);
        // Every fitted model is listed, and model_json is told which one is at r.primary.
        for (std::size_t i = 0; i < r.fits.size(); ++i) pooled["physical_fits"].push_back(model_json(r.fits[i], i == r.primary));
    }
    // global_fit is always present, even when nothing was pooled; global_json then reports why it
    // was not done.
    j["global_fit"] = global_json(r);
    OutputFile file(path);
    file.write(j.dump(2) + "\n");
    file.commit();
}

std::string series_summary_text(const SeriesResult& r, const std::string& folder, const std::vector<std::string>& outputs) {
    Lines out;
    std::size_t done = 0;
    // Failed files are counted as all files minus the done ones, so done plus failed always equals
    // the total.
    for (const SeriesFile& f : r.files) done += f.done ? 1 : 0;
    out.add("series: %s", folder.c_str());
    out.add("  files: %zu (%zu done, %zu failed), pooled: %zu", r.files.size(), done, r.files.size() - done,
            r.pooled_count());
    out.add("  outliers: %s", outlier_criterion_text().c_str());
    // Each file gets at most one line, chosen in the order failed, outlier, not pooled. A done,
    // pooled file that is not an outlier is not listed. An outlier's line says whether --pool-all
    // kept it in the pool.
    for (const SeriesFile& f : r.files) {
        if (!f.done) out.add("  failed: %s: %s", f.input.c_str(), f.message.c_str());
        else if (!f.outlier.empty())
            out.add("  outlier: %s: %s (%s)", f.input.c_str(), f.outlier.c_str(),
                    f.pooled ? "pooled all the same: --pool-all" : "left out of the pool; --pool-all pools it");
        else if (!f.pooled) out.add("  not pooled: %s: %s", f.input.c_str(), f.not_pooled.c_str());
    }
    if (r.pooled_count() > 0) {
        const ModelFit& m = r.fits[r.primary];
        out.add("pooled curve (%zu files; errors from %s): %s", r.pooled_count(),
                r.pooled.errors_from_scatter ? "the scatter between the files" : "the files' own segments",
                model_title(m.settings.model));
        if (!m.fit.done) {
            out.add("  not fitted: %s", m.fit.problem.c_str());
        } else {
            // The parameters listed are those the primary model has, each formatted by
            // parameter_text.
            for (int q = 0; q < kParamCount; ++q)
                if (model_has(m.settings.model, static_cast<Param>(q)))
                    out.add("  %s: %s", param_name(static_cast<Param>(q)), parameter_text(m, static_cast<Param>(q)).c_str());
            out.add("  reduced chi-square: %.3g (%d degrees of freedom)", m.fit.reduced_chi2, m.fit.degrees_of_freedom);
        }
    }
    const GlobalFit& g = r.global;
    if (!r.global_files.empty()) {
        out.add("global fit (%s; tD shared, N and G_inf per file): %s", model_title(g.settings.model),
                g.done ? (g.jackknife_reported() ? "errors: jackknife over the files" : "errors: covariance")
                       : ("not done: " + g.problem).c_str());
        if (g.done) {
            for (const Param p : {kTd, kKappa, kTriplet, kTripletTime}) {
                // Unlike series.json, the summary leaves out fixed shared parameters instead of
                // flagging them. tD and the triplet time are formatted through time_with_error,
                // and the others through value_with_error.
                if (!(g.se_shared[p] > 0.0)) continue;  // not fitted
                const double v = g.curves.front().value(p);
                const bool time = p == kTd || p == kTripletTime;
                out.add("  %s: %s", param_name(p),
                        (time ? time_with_error(v, g.error(p)) : value_with_error(v, g.error(p))).c_str());
            }
            for (std::size_t i = 0; i < r.global_files.size(); ++i)
                out.add("  %s: N %s, G_inf %s (covariance errors)", r.files[r.global_files[i]].folder.c_str(),
                        value_with_error(g.curves[i].value(kMolecules), g.se_molecules[i]).c_str(),
                        value_with_error(g.curves[i].offset, g.se_offset[i]).c_str());
            out.add("  reduced chi-square: %.3g (%d degrees of freedom)", g.reduced_chi2, g.degrees_of_freedom);
        }
    }
    std::string written;
    // The output names are joined with ", " into one line.
    for (const std::string& name : outputs) written += (written.empty() ? "" : ", ") + name;
    out.add("outputs: %s in %s", written.c_str(), folder.c_str());
    return out.take();
}

}  // namespace fcs::host
