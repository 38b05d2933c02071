/*
 * Turns the acquisitions of a series into one pooled result. combine_series takes the first done
 * file as the reference for the lag bins and keeps only files whose clock, largest lag and bin
 * count match it. It then flags outliers, dropping them unless pool_all is set, and pools the
 * remaining pair sums. The fit range comes from the reference's results.json. Every requested
 * model is fitted on the pooled points with leave-one-out curves, the best supported model becomes
 * primary, and a global fit over the pooled files follows. run_series_fit reads the plan as JSON
 * from standard input, combines the files, writes the outputs into a staging folder and commits
 * them.
 */
#include "series/series_fit.h"

#include "analysis/artefacts.h"
#include "failure.h"
#include "output/figure.h"
#include "output/html_report.h"
#include "output/output_folder.h"
#include "series/series_output.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <iterator>

namespace fcs::host {

std::size_t SeriesResult::pooled_count() const {
    std::size_t n = 0;
    for (const SeriesFile& f : files) n += f.pooled ? 1 : 0;
    return n;
}

namespace {

DiffusionFitSettings fit_settings(const AcquireSettings& settings, Model m) {
    return DiffusionFitSettings{m, settings.kappa, settings.kappa_low, settings.kappa_high};
}

// The files that can go into one pool: done, on the first done file's lags.
void check_lags(std::vector<SeriesFile>& files, const LagBins& bins, const SeriesFile& first) {
    // Files that are not done keep pooled false. The first done file always passes its own
    // comparison.
    for (SeriesFile& f : files) {
        if (!f.done) continue;
        f.pooled = f.clock_ns == first.clock_ns && f.largest_lag_ticks == first.largest_lag_ticks &&
                   f.curve.size() == bins.size();
        if (!f.pooled) {
            char why[160];
            // The message is truncated to fit the 160-byte buffer.
            std::snprintf(why, sizeof why, "its lags differ from those of %s (clock %.6g ns, largest lag %d ticks)",
                          first.input.c_str(), first.clock_ns, first.largest_lag_ticks);
            f.not_pooled = why;
        }
    }
}

void flag_outliers(std::vector<SeriesFile>& files, bool pool_all) {
    std::vector<std::size_t> judged;
    std::vector<double> rates;
    std::vector<std::optional<double>> tds;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SeriesFile& f = files[i];
        if (!f.pooled) continue;
        judged.push_back(i);
        // The rate is photons divided by the duration in seconds. For example, 1e6 photons over
        // 1e9 ticks at 10 ns (10 s) gives 1e5 Hz.
        rates.push_back(static_cast<double>(f.photons) / (static_cast<double>(f.ticks) * f.clock_ns * 1e-9));
        const nlohmann::json& fit = primary_fit(f);
        // A diffusion time is judged only from a primary fit marked done; otherwise an empty
        // optional keeps the positions aligned.
        if (!fit.is_null() && fit.value("done", false))
            tds.push_back(fit.at("parameters").at("tD_ns").at("value").get<double>());
        else
            tds.emplace_back();
    }
    const std::vector<std::string> reasons = find_outliers(rates, tds);
    // find_outliers saw only the pooled files, so reasons[k] belongs to files[judged[k]].
    for (std::size_t k = 0; k < judged.size(); ++k) {
        if (reasons[k].empty()) continue;
        SeriesFile& f = files[judged[k]];
        f.outlier = reasons[k];
        // With pool_all the reason is recorded but the file stays in the pool.
        if (pool_all) continue;
        f.pooled = false;
        f.not_pooled = "an outlier: " + reasons[k];
    }
}

// The pooled curve's fit range: its end that of the files, its start theirs
// when given, else chosen on the pooled curve as on one file's.
std::size_t fit_range(SeriesResult& r, const SeriesFile& first, const DiffusionFitSettings& settings) {
    const nlohmann::json& range = first.results.at("fit_range");
    const double last_ns = range.at("last_lag_ns").get<double>();
    const std::vector<AveragedPoint>& points = r.pooled.points;
    std::size_t last_bin = 0;
    while (last_bin + 1 < points.size() && points[last_bin + 1].last_ns <= last_ns * (1.0 + 1e-12)) ++last_bin;
    std::optional<std::size_t> user_bin;
    if (range.at("start_given").get<bool>()) {
        const double first_ns = range.at("first_lag_ns").get<double>();
        std::size_t j = 0;
        while (j < points.size() && points[j].first_ns < first_ns * (1.0 - 1e-12)) ++j;
        user_bin = j;
    }
    const FitStart start = choose_fit_start(points, last_bin, settings, user_bin);
    r.fit_start_reason = start.reason;
    r.in_fit.assign(points.size(), false);
    // The `j < points.size()` bound keeps the loop inside the points even when last_bin was never
    // advanced.
    for (std::size_t j = start.bin; j <= last_bin && j < points.size(); ++j) r.in_fit[j] = true;
    return start.bin;
}

std::vector<AveragedPoint> in_range(const std::vector<AveragedPoint>& points, const std::vector<bool>& in_fit) {
    std::vector<AveragedPoint> chosen;
    for (std::size_t j = 0; j < points.size(); ++j)
        if (in_fit[j]) chosen.push_back(points[j]);
    return chosen;
}

// The global fit takes the pooled curve's primary model, holding what that
// fit could not determine: a structure factor at its bound or undetermined
// stays where it ended, a triplet that was not seen is left out.
void fit_all_at_once(SeriesResult& r) {
    const ModelFit& pooled = r.fits[r.primary];
    // A global fit needs a completed pooled fit and at least two pooled files.
    if (!pooled.fit.done || r.pooled_count() < 2) return;
    DiffusionFitSettings settings = pooled.settings;
    // A structure factor that was fitted but left undetermined is fixed at the pooled value, and
    // its bounds are dropped.
    if (pooled.fit.fitted[kKappa] && !pooled.fit.determined(kKappa)) {
        settings.kappa = pooled.fit.model.kappa;
        settings.kappa_low = settings.kappa_high = std::nullopt;
    }
    if (has_triplet(settings.model) && pooled.fit.triplet_not_seen)
        settings.model = is_3d(settings.model) ? Model::k3d : Model::k2d;
    std::vector<std::vector<AveragedPoint>> curves;
    std::vector<DiffusionModel> starts;
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        if (!r.files[i].pooled) continue;
        r.global_files.push_back(i);
        curves.push_back(in_range(r.files[i].curve, r.in_fit));
        // A file's own fit supplies its starting values for the parameters that are not shared;
        // the pooled model is used when that fit fails.
        const DiffusionFit own = fit_diffusion(curves.back(), settings);
        DiffusionModel start = own.done ? own.model : pooled.fit.model;
        start.kind = settings.model;
        // Every curve starts from the pooled curve's shared values.
        start.td_ns = pooled.fit.model.td_ns;
        start.kappa = is_3d(settings.model) && settings.free_kappa() ? pooled.fit.model.kappa : settings.kappa;
        start.triplet = pooled.fit.model.triplet;
        start.triplet_ns = pooled.fit.model.triplet_ns;
        starts.push_back(start);
    }
    // curves, starts and global_files are in the same order, one entry per pooled file.
    r.global = fit_global(curves, settings, starts);
}

}  // namespace

SeriesResult combine_series(std::vector<SeriesFile> files, const AcquireSettings& settings, bool pool_all) {
    SeriesResult r;
    r.files = std::move(files);
    const SeriesFile* first = nullptr;
    for (const SeriesFile& f : r.files)
        if (f.done) {
            first = &f;
            break;
        }
    // With no done file, the result holds only the files and nothing is pooled or fitted.
    if (!first) return r;
    // The bins are rebuilt from the reference's largest lag; check_lags compares each file's bin
    // count against them.
    r.bins = quasi_log_bins(first->largest_lag_ticks, settings.per_decade);
    check_lags(r.files, r.bins, *first);
    flag_outliers(r.files, pool_all);
    std::vector<CurveSums> sums;
    const SeriesFile* reference = nullptr;
    for (const SeriesFile& f : r.files) {
        if (!f.pooled) continue;
        // The first pooled file can differ from the first done file when that one is an outlier.
        // Its clock sets the pooled lags.
        if (!reference) reference = &f;
        CurveSums c;
        c.photons = f.photons;
        c.ticks = f.ticks;
        for (std::size_t b = 0; b < f.curve.size(); ++b) {
            c.pairs.push_back(f.curve[b].pairs);
            c.se.push_back(f.curve[b].se);
        }
        c.library_fit = f.library_fit;
        sums.push_back(std::move(c));
    }
    if (!reference) return r;
    r.pooled = pool_curves(r.bins, sums, reference->clock_ns);

    std::vector<Model> models;
    if (settings.model == "all")
        models.assign(std::begin(kAllModels), std::end(kAllModels));
    else
        models.push_back(*model_from_key(settings.model));
    // The fit range is chosen once, with the first model's settings, and shared by every model.
    fit_range(r, *reference, fit_settings(settings, models.front()));
    std::vector<std::vector<AveragedPoint>> leave_outs;
    // The leave-outs are trimmed to the same range, so that each point lines up with the pooled
    // points of each fit.
    for (const auto& rest : r.pooled.leave_outs) leave_outs.push_back(in_range(rest, r.in_fit));
    for (Model m : models)
        r.fits.push_back(fit_model(in_range(r.pooled.points, r.in_fit), leave_outs, fit_settings(settings, m)));
    r.primary = best_supported(r.fits);
    // Runs after primary is set, because the global fit starts from the primary model's pooled
    // fit.
    fit_all_at_once(r);
    return r;
}

void run_series_fit(const Command& command, std::istream& plan_text) {
    const AcquireSettings& settings = command.acquire;
    const std::string& out = settings.out_folder;
    nlohmann::json plan;
    try {
        plan = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(plan_text), {}));
    } catch (const std::exception& e) {
        throw Failure(std::string("series-fit: the list of files on standard input is not JSON: ") + e.what());
    }
    std::vector<SeriesFile> files;
    for (const nlohmann::json& entry : plan.at("files")) {
        SeriesFile f;
        f.input = entry.at("input").get<std::string>();
        f.folder = entry.at("folder").get<std::string>();
        f.done = entry.at("status").get<std::string>() == "done";
        f.message = entry.value("message", "");
        if (f.done) {
            try {
                // A file whose outputs cannot be read turns into a failed file with that message,
                // and the series goes on without it.
                read_file_results(out, f);
            } catch (const Failure& failure) {
                f.done = false;
                f.message = failure.what();
            }
        }
        files.push_back(std::move(f));
    }
    const SeriesResult result = combine_series(std::move(files), settings, command.series.pool_all);

    // Files are written into the staging folder; commit then publishes only those listed in
    // outputs.
    OutputFolder folder(out);
    const std::string& dir = folder.staging();
    std::vector<std::string> outputs = {"series.csv", "series.json"};
    write_series_csv(dir + "/series.csv", result);
    // The averaged CSV and the figure are produced only when at least one file was pooled.
    if (result.pooled_count() > 0) {
        write_series_averaged_csv(dir + "/series_averaged.csv", result);
        outputs.push_back("series_averaged.csv");
    }
    write_series_json(dir + "/series.json", result, plan.value("options", nlohmann::json::array()));
    std::string figure_problem;
    if (settings.figure && result.pooled_count() > 0) {
        const Figure figure = draw_figure(dir, "fcs-series-plot.py", "series.png");
        if (figure.drawn)
            outputs.push_back("series.png");
        else
            figure_problem = figure.problem;
    }
    if (settings.report) {  // the series' page, linking to the files' own
        const HtmlReport html = html_report_for(out);
        if (html.written) {
            write_series_report(dir, out);
            outputs.push_back("report.html");
        } else {
            std::fprintf(stderr, "warning: series report not written: %s\n", html.problem.c_str());
        }
    }
    folder.commit(outputs);
    // The figure warning is printed after commit, so the committed outputs are already in place.
    if (!figure_problem.empty()) std::fprintf(stderr, "warning: series figure not drawn: %s\n", figure_problem.c_str());
    std::fputs(series_summary_text(result, out, outputs).c_str(), stdout);
}

}  // namespace fcs::host
