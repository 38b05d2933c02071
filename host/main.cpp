// fcs-host: the reference host program. It loads the seven library files at
// run time and runs the typical acquisition on an inter-photon time file, on
// a simulated one, or on the embedded default sample (demo).
#include "acquisition/acquisition.h"
#include "analysis/artefacts.h"
#include "analysis/averaging.h"
#include "output/csv_output.h"
#include "acquisition/cross_check.h"
#include "failure.h"
#include "output/figure.h"
#include "output/html_report.h"
#include "output/ipt_output.h"
#include "libraries/library_set.h"
#include "cli/options.h"
#include "output/interruption.h"
#include "output/output_file.h"
#include "output/output_folder.h"
#include "output/results_json.h"
#include "output/standard_output.h"
#include "analysis/physical_fit.h"
#include "acquisition/plan.h"
#include "acquisition/stream_head.h"
#include "series/series_command.h"
#include "series/series_fit.h"
#include "simulate/simulator.h"
#include "output/summary.h"
#include "output/summary_curves.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

namespace fcs::host {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock since `start`, so the phase timings stored in the report are
// not affected by changes to the wall clock.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Refused steps bias the correlation: how many, and what avoids them.
std::string refused_warning(const Acquisition& a, const Plan& plan, const AcquireSettings& settings, bool stream) {
    // The advice added after the warning. If rate or duty factor was given for a file, it suggests
    // dropping them so the bound is measured on the file. If neither was given for a stream, it
    // explains that the bound came from the stream's head, as plan.rate_source records.
    std::string other;
    if (settings.duty_factor || settings.rate_hz) {
        if (!stream) other = " (or leave out --rate and --duty-factor: the bound is then measured on the file)";
    } else if (stream) {
        other = " (a stream is read once: its bound was " + plan.rate_source + ")";
    }
    char text[512];
    // The suggested duty factor is scaled by 1 + 1e-6 so that printing it with %.6g does not round
    // it below what is needed. For example, 0.1234565 scales to about 0.1234566 and prints as
    // 0.123457 rather than 0.123456. If the text is longer than the 512-byte buffer, snprintf cuts
    // it short.
    std::snprintf(text, sizeof text,
                  "the correlator refused %llu of %llu steps (%.3g%%), the first at inter-photon time %llu: the "
                  "window held more photons than its bound, which biases the correlation; --duty-factor %.6g or "
                  "more avoids it%s",
                  static_cast<unsigned long long>(a.refused), static_cast<unsigned long long>(a.photons),
                  100.0 * static_cast<double>(a.refused) / static_cast<double>(a.photons),
                  static_cast<unsigned long long>(a.first_refused), plan.duty_factor_needed * (1.0 + 1e-6),
                  other.c_str());
    return text;
}

// The demo's own run: the folder that already holds its simulated file, and
// that file's name as the user will find it.
struct DemoRun {
    // Points at the OutputFolder that run() owns and that outlives run_acquire, so the
    // acquisition's outputs join demo.ipt in that folder.
    OutputFolder* folder;
    // The simulated sample, copied into the report as its truth.
    Sample truth;
    // The path shown to the user, out_folder + "/demo.ipt", not the path inside the staging
    // folder.
    std::string input_name;
};

// The physical fits of one curve: the fit range (its start chosen clear of
// detector artefacts unless given), every model asked for with its jackknife,
// and the excess at short lags over the model that is reported first.
void fit_models(CurveFit& fit, const Plan& plan, const AcquireSettings& settings, const LagBins& bins,
                const std::vector<AveragedPoint>& averaged, const CurveCounts& counts, bool past_dead_time) {
    // With "all", every model in kAllModels is fitted in table order. Otherwise only the keyed
    // model is fitted, and the key is assumed to name one. models.front() sets up the choice of
    // fit start.
    std::vector<Model> models;
    if (settings.model == "all")
        models.assign(std::begin(kAllModels), std::end(kAllModels));
    else
        models.push_back(*model_from_key(settings.model));
    // Fit settings that differ only in the model and share the kappa value and its bounds.
    const auto with_model = [&](Model m) {
        return DiffusionFitSettings{m, settings.kappa, settings.kappa_low, settings.kappa_high};
    };

    // The last bin whose upper lag is within plan.fit_last. Bin 0 is kept even if it reaches past
    // that. Example: with bins.last = {1,2,4,8} and fit_last 5, the loop stops at last_bin 2.
    std::size_t last_bin = 0;
    while (last_bin + 1 < bins.size() && bins.last[last_bin + 1] <= plan.fit_last) ++last_bin;
    // If a fit start was given, this is the first bin whose first lag is at or past it, or
    // bins.size() if there is none. Example: with bins.first = {1,2,3,5} and fit_first 4, j is 3.
    std::optional<std::size_t> user_bin;
    if (plan.fit_first_given) {
        std::size_t j = 0;
        while (j < bins.size() && bins.first[j] < plan.fit_first) ++j;
        user_bin = j;
    }
    fit.fit_start = choose_fit_start(averaged, last_bin, with_model(models.front()), user_bin);
    // Between two detectors that share a dead time, the first bin with pairs
    // straddles its end and lies far below the curve.
    if (past_dead_time && !user_bin && fit.fit_start.bin < averaged.size() && fit.fit_start.bin < last_bin &&
        fit.fit_start.reason.rfind("the first lag with pairs", 0) == 0) {
        // The start moves by one bin only when all of these hold: it was chosen automatically, it
        // lies inside the curve and before last_bin, and its reason begins with that text (rfind
        // at position 0 tests for a prefix). A user's start is never moved.
        ++fit.fit_start.bin;
        fit.fit_start.reason = "past the end of the dead time that the detectors share (the first bin with pairs "
                               "straddles it)";
    }
    // The fit covers bins fit_first_bin to last_bin inclusive. If the start lies past last_bin, no
    // bin is marked and the range is empty.
    fit.fit_first_bin = fit.fit_start.bin;
    fit.fit_last_bin = last_bin;
    fit.in_fit.assign(averaged.size(), false);
    for (std::size_t j = fit.fit_first_bin; j <= last_bin && j < averaged.size(); ++j) fit.in_fit[j] = true;
    // fit_start_ns is set only when the start bin exists. fit_end_ns always comes from last_bin.
    if (fit.fit_first_bin < averaged.size()) fit.fit_start_ns = averaged[fit.fit_first_bin].first_ns;
    fit.fit_end_ns = averaged[last_bin].last_ns;

    // Keeps only the points marked in in_fit, so every vector passed here must line up index for
    // index with `averaged`.
    const auto fit_range = [&](const std::vector<AveragedPoint>& points) {
        std::vector<AveragedPoint> chosen;
        for (std::size_t j = 0; j < points.size(); ++j)
            if (fit.in_fit[j]) chosen.push_back(points[j]);
        return chosen;
    };
    // The jackknife inputs: for each segment, the averaged curve recomputed with that segment left
    // out of the whole, then cut to the fit range.
    std::vector<std::vector<AveragedPoint>> leave_outs;
    for (const PairSums& segment : counts.segments)
        leave_outs.push_back(fit_range(leave_segment_out(averaged, bins, counts.whole, segment)));
    // Each segment's own correlation, cut to the same fit range. judge_fit compares a fit against
    // the spread of these curves.
    std::vector<std::vector<double>> segment_curves;
    for (const std::vector<double>& curve : segment_correlations(bins, counts.whole, counts.segments)) {
        segment_curves.emplace_back();
        for (std::size_t j = 0; j < curve.size(); ++j)
            if (fit.in_fit[j]) segment_curves.back().push_back(curve[j]);
    }
    // Every model is fitted to the same points and leave-outs. Its quality verdict is stored next
    // to its fit, in the same order as `models`.
    for (Model m : models) {
        fit.fits.push_back(fit_model(fit_range(averaged), leave_outs, with_model(m)));
        fit.fits.back().quality = judge_fit(fit_range(averaged), segment_curves, fit.fits.back().fit);
    }
    // best_supported returns the index of the primary fit. The excess at short lags is searched
    // for only when that fit completed, and only from the fit start onward.
    fit.primary = best_supported(fit.fits);
    const DiffusionFit& primary = fit.fits[fit.primary].fit;
    if (primary.done) fit.excess = find_excess(averaged, primary.model, fit.fit_first_bin);
}

// Every binned curve: its averaged points, dead time and fits, and the file
// of its averaged curve; the fitted curve's fits are the report's own, and
// its fit-quality verdict is the run's warning.
void analyse_curves(Report& report, const AcquireSettings& settings, const LagBins& bins) {
    // Requires report.acquisition to be set. run_acquire sets it just before calling this
    // function.
    const Acquisition& a = *report.acquisition;
    const bool cross = settings.cross.has_value();
    // The name of the curve whose fits become the report's own. The default depends on whether
    // channels are cross-correlated.
    const std::string fitted = settings.fit_curve.value_or(default_fit_curve(cross));
    const auto start = Clock::now();
    for (const CurveCounts& counts : a.curves) {
        CurveReport c;
        c.counts = &counts;
        c.averaged = average_correlation(bins, counts.whole, counts.segments, report.plan.setup.clock_ns);
        // For cross curves, the dead time is found on each curve's averaged points. Otherwise it
        // is found on the acquisition's per-lag acf.
        c.dead_time = cross ? find_dead_time(c.averaged) : find_dead_time(a.acf);
        fit_models(c.fit, report.plan, settings, bins, c.averaged, counts,
                   counts.kind != "auto" && c.dead_time.empty_lags > 0);
        const bool is_fitted = counts.name == fitted;
        // The fitted curve's file has the fixed name. Every other curve's file gets its name as a
        // suffix, for example "x" gives correlation_averaged_x.csv.
        c.csv = is_fitted ? "correlation_averaged.csv" : "correlation_averaged_" + counts.name + ".csv";
        // Set before push_back, so it holds the index this curve will have.
        if (is_fitted) report.fitted_curve = report.curves.size();
        report.curves.push_back(std::move(c));
    }
    report.models_seconds = seconds_since(start);
    const CurveReport& chosen = report.curves[report.fitted_curve];
    // Copies the chosen curve's fit into the CurveFit part of the report, which the summary, JSON
    // and figure read.
    static_cast<CurveFit&>(report) = chosen.fit;
    report.dead_time = chosen.dead_time;
    // A fit-quality problem is printed at once and also kept among the report's warnings.
    if (std::string warning = fit_quality_warning(report.fits, report.primary); !warning.empty()) {
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
        report.warnings.push_back(std::move(warning));
    }
}

void run_acquire(const AcquireSettings& settings, const std::optional<DemoRun>& demo) {
    // Libraries come from --library-folder, or from the default folder when none was given. They
    // are loaded for this run only.
    const LibrarySet libs(settings.library_folder.empty() ? default_library_folder() : settings.library_folder);
    Report report;
    report.input = demo ? demo->input_name : input_name(settings.input);
    if (demo) report.truth = demo->truth;
    // Progress display is enabled only when standard error is a terminal. The flag is passed to
    // the scan and to the acquisition.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    const ReadOptions reading = read_options(settings);
    const std::string name = input_name(settings.input);
    // A regular file is scanned first; anything else is a stream, read once,
    // and set up from its head.
    const bool stream = !can_read_again(settings.input);
    // A cross-check opens the input a second time, so a stream is refused before anything is read.
    if (stream && settings.cross_check)
        throw Failure("--cross-check reads the input again, which " + name + " (not a regular file) cannot be");
    AcquireSettings planned = settings;
    auto source = open_ipt_source(settings.input, reading);
    report.source = source->info();
    // The lag window in ticks depends on the clock period, which comes from the source, not from
    // the settings.
    planned.clock_ns = report.source.clock_ns;
    const auto window = static_cast<std::uint32_t>(linear_lag_ticks(planned, libs));
    std::optional<StreamHead> head;
    ScanCoverage coverage;
    // What the reader skipped is known once it has read to the end: after the
    // scan, or for a stream after its head when that was all of it, else
    // after the feed.
    const auto take_counts = [&](const IptSource& read) {
        report.source = read.info();  // the channels that photons came on are known once read
        report.source_counts = read.counts();
        for (const std::string& warning : ignored_input_warnings(name, report.source_counts))
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
    };
    // For a stream, only its head is read to plan the run. If the head did not reach the end, the
    // coverage text names the span it did read, such as "the stream's first 2.5 s".
    if (stream) {
        head = read_stream_head(*source, name, report.source.clock_ns, window);
        report.scan = head->scan;
        char words[64];
        std::snprintf(words, sizeof words, "the stream's first %.3g s", head->seconds);
        coverage = {head->whole, head->whole ? "the stream" : words};
        if (head->whole) take_counts(*source);
    } else {
        // A file is scanned completely, so its records and clock span are known exactly before
        // planning.
        report.scan = scan_photon_source(*source, name, terminal, window);
        take_counts(*source);
    }
    report.plan = make_plan(planned, report.scan, libs, coverage);
    // Only a run outside the demo creates its own folder. The demo reuses the folder that already
    // holds demo.ipt.
    std::optional<OutputFolder> own_folder;
    if (!demo) own_folder.emplace(settings.out_folder);
    OutputFolder& folder = demo ? *demo->folder : *own_folder;
    report.folder = folder.target();

    const Setup& setup = report.plan.setup;
    // Quasi-logarithmic lag bins up to the plan's max_lag, with the requested number of bins per
    // decade.
    const LagBins bins = quasi_log_bins(setup.max_lag, settings.per_decade);
    // A stream that ended within its head is known whole, as a scanned file is.
    std::optional<std::uint64_t> records = report.scan.records;
    std::unique_ptr<IptSource> fed;
    if (stream) {
        // No record count means the length is unknown. The acquisition then supplies the scan and
        // counts afterwards.
        if (!head->whole) records.reset();
        // Replays the buffered head and then continues reading the same stream, so no photon is
        // read twice or lost.
        fed = head_first(std::move(*head), *source);
    } else {
        // The scanning reader is closed before a fresh reader starts again from the beginning of
        // the file.
        source.reset();
        fed = open_ipt_source(settings.input, reading);
    }
    const Acquisition a = acquire(*fed, name, records, setup, bins, settings.cross, libs, terminal);
    // For a stream that was not known whole, the scan, the skipped counts and the rest of the plan
    // are completed from the acquisition itself.
    if (!records) {
        report.scan = a.scan;
        take_counts(*fed);
        finish_stream_plan(report.plan, settings, report.scan);
    }
    // A pointer to the local acquisition, so `report` must not be used after this function
    // returns.
    report.acquisition = &a;
    // Each of the two cross groups needs at least one photon. Otherwise the option names channels
    // that the input never used.
    if (settings.cross)
        for (const CurveCounts& group : {a.curves[0], a.curves[1]})
            if (group.whole.photons == 0)
                throw Failure("option --cross " + settings.cross->text + ": no photon of " + name + " is on channel" +
                              (group.first_channels.size() > 1 ? "s " : " ") + channel_text(group.first_channels) +
                              " (" + report.source.record_type + " records)");
    // The refused-steps warning is added after the others, and every warning collected so far is
    // printed together.
    if (a.refused > 0) report.warnings.push_back(refused_warning(a, report.plan, settings, stream));
    for (const std::string& warning : report.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());

    auto start = Clock::now();
    analyse_curves(report, settings, bins);
    report.fit_seconds = seconds_since(start);

    start = Clock::now();
    if (settings.cross_check) {
        // The libraries' file2acf read inter-photon time files only: a
        // recorded file is converted for them first.
        std::string ipt = settings.input;
        // Any input that is not already an inter-photon time file is written to a temporary .ipt
        // file in the folder. The input is opened again for this, and the file is removed after
        // the check.
        const bool converted = report.source.format != "inter-photon time file";
        if (converted) {
            ipt = folder.file("cross-check-input.ipt");
            const auto again = open_ipt_source(settings.input, reading);
            write_ipt_file(*again, settings.input, ipt, false);
        }
        report.cross = cross_check(ipt, folder.staging(), setup, a, libs);
        if (converted) std::remove(ipt.c_str());
        report.cross_seconds = seconds_since(start);
    }

    start = Clock::now();
    // All files are written to the staging folder and become visible only when folder.commit runs.
    const std::string& dir = folder.staging();
    if (settings.per_lag) write_correlation_csv(dir + "/correlation.csv", a, setup.clock_ns);
    // Each curve gets its averaged file. The libraries' curve is pooled in only when channels are
    // not cross-correlated. The fitted curve's file is already in the fixed list, so it is not
    // added twice.
    for (const CurveReport& c : report.curves) {
        write_averaged_csv(dir + "/" + c.csv, c.averaged, c.fit.in_fit, c.fit.fits[c.fit.primary].fit, a,
                           !settings.cross);
        if (c.csv != "correlation_averaged.csv") report.outputs.push_back(c.csv);
    }
    write_histogram_csv(dir + "/histogram.csv", a, setup);
    write_trace_csv(dir + "/trace.csv", a, setup);
    // The final order is: demo.ipt (demo only), correlation.csv (per-lag only), the five fixed
    // files, the other curves' files, then the figure and the report.
    report.outputs.insert(report.outputs.begin(),
                          {"correlation_averaged.csv", "histogram.csv", "trace.csv", "summary.txt", "results.json"});
    if (settings.per_lag) report.outputs.insert(report.outputs.begin(), "correlation.csv");
    if (demo) report.outputs.insert(report.outputs.begin(), "demo.ipt");
    report.write_seconds = seconds_since(start);
    {
        // results.json is written and committed before the summary, from the report as it stands
        // here.
        OutputFile results(dir + "/results.json");
        results.write(results_json_text(report));
        results.commit();
    }

    const auto write_summary = [&] {
        OutputFile summary(dir + "/summary.txt");
        summary.write(summary_text(report));
        summary.commit();
    };
    write_summary();  // the figure's title quotes the fit from it
    // The figure script reads the files in the staging folder. The summary is then rewritten so
    // that it records whether the figure was drawn.
    if (settings.figure) {
        start = Clock::now();
        report.figure = draw_figure(dir);
        report.figure_seconds = seconds_since(start);
        if (report.figure->drawn) {
            report.outputs.push_back("figure.png");
            report.figure->path = report.folder + "/figure.png";
        }
        else
            std::fprintf(stderr, "warning: figure not drawn: %s\n", report.figure->problem.c_str());
        write_summary();
    }
    if (settings.report) {  // last: it embeds the final summary
        // The report's outcome is put into the summary first, and the page is written after that
        // final summary.
        report.html_report = html_report_for(report.folder);
        if (report.html_report->written)
            report.outputs.push_back("report.html");
        else
            std::fprintf(stderr, "warning: report not written: %s\n", report.html_report->problem.c_str());
        write_summary();
        if (report.html_report->written) write_html_report(dir);
    }
    // Moves the listed outputs from staging into the target folder.
    folder.commit(report.outputs);
    std::fputs(summary_text(report).c_str(), stdout);
    // Thrown only after the outputs are committed and the summary printed, so the files remain but
    // the run ends in failure.
    if (report.cross && !report.cross->agreed) throw Failure("the cross-check found a difference (see above)");
}

void run_convert(const AcquireSettings& settings, const std::string& output) {
    const auto start = Clock::now();
    const std::string name = input_name(settings.input);
    const auto source = open_ipt_source(settings.input, read_options(settings));
    // Reads the whole source while writing, so info() and counts() describe the complete input
    // afterwards.
    const std::uint64_t written = write_ipt_file(*source, name, output, isatty(STDERR_FILENO) == 1);
    const SourceInfo& info = source->info();
    const SourceCounts& n = source->counts();
    for (const std::string& warning : ignored_input_warnings(name, n))
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    std::fputs(source_text(name, info, n).c_str(), stdout);
    std::printf("converted: %s\n", output.c_str());
    std::printf("  inter-photon times: %llu\n", static_cast<unsigned long long>(written));
    // The shortest text that reads back as the same double, so that acquiring
    // the output ticks exactly as acquiring the input does.
    char clock[32];
    *std::to_chars(clock, clock + sizeof clock - 1, info.clock_ns).ptr = '\0';
    // to_chars writes the shortest round-trip form, for example 0.25 prints as "0.25". Leaving one
    // byte free makes room for the terminating NUL.
    std::printf("  clock period: %s ns (fcs-host acquire %s --clock %sns)\n", clock, output.c_str(), clock);
    std::printf("  time: %.3g s\n", seconds_since(start));
}

void run_simulate(const Sample& sample, const std::string& path, const std::string& name) {
    const auto start = Clock::now();
    const std::vector<std::uint64_t> photons = simulate_photons(sample, isatty(STDERR_FILENO) == 1);
    std::uint64_t records = 0;
    std::optional<DetectedPhotons> detected;
    // With detectors, the ideal photons go through detection (afterpulsing and dead time) and are
    // written as a PTU file. Without detectors, they are written unchanged as inter-photon times.
    if (sample.detectors.any()) {
        detected = detect(photons, sample.detectors, sample.clock_ns, sample.seed);
        records = write_ptu_file(path, *detected, sample.clock_ns);
    } else {
        records = write_photon_file(path, photons);
    }
    std::printf("simulated: %s\n", name.c_str());
    if (detected) {
        const DetectorSettings& d = sample.detectors;
        std::printf("  PTU file (HydraHarp v2 T2 records, time resolution = clock period): %llu records, %llu photons "
                    "counted on %d detector%s (channel 0%s)\n",
                    static_cast<unsigned long long>(records), static_cast<unsigned long long>(detected->ticks.size()),
                    d.count, d.count > 1 ? "s" : "", d.count > 1 ? " and 1" : "");
        std::printf("  afterpulsing %.6g (mean delay %.6g ns): %llu afterpulses; dead time %.6g ns: %llu counts lost\n",
                    d.afterpulsing, d.afterpulse_delay_ns, static_cast<unsigned long long>(detected->afterpulses),
                    d.dead_time_ns, static_cast<unsigned long long>(detected->lost));
    } else {
        std::printf("  inter-photon times: %llu\n", static_cast<unsigned long long>(records));
    }
    std::printf("  duration: %.6g s at a clock period of %.6g ns, seed %llu\n", sample.duration_s, sample.clock_ns,
                static_cast<unsigned long long>(sample.seed));
    // The simulated rate counts photons after detection when there are detectors, and records
    // otherwise.
    std::printf("  mean count rate: %.6g kHz expected, %.6g kHz simulated\n", sample.mean_rate_hz() / 1e3,
                static_cast<double>(detected ? detected->ticks.size() : records) / sample.duration_s / 1e3);
    std::printf("  diffusion time: %.6g ms, structure factor %.6g, molecules %.6g (%.6g seen through the background)\n",
                sample.diffusion_time_s() * 1e3, sample.structure_factor(), sample.molecules,
                sample.apparent_molecules());
    std::printf("  time: %.3g s\n", seconds_since(start));
}

// The demo checks its acquisition's options on the measurement it is about to
// simulate, before it spends the time simulating it.
void check_demo_settings(const AcquireSettings& settings, const Sample& sample) {
    // Uses the same library folder rule as run_acquire, so the plan is checked against the
    // libraries that the acquisition will load.
    const LibrarySet libs(settings.library_folder.empty() ? default_library_folder() : settings.library_folder);
    FileScan expected;
    // The expected span in ticks. For example, 10 s at a clock of 0.25 ns gives 4e10 ticks.
    expected.ticks = static_cast<std::uint64_t>(sample.duration_s * 1e9 / sample.clock_ns);
    // The expected photon count, at least 2 even for very low rates or short durations.
    expected.records = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(sample.mean_rate_hz() * sample.duration_s));
    // Only the checks made while planning matter here. The plan itself is discarded.
    make_plan(settings, expected, libs);
}

int run(int argc, char** argv) {
    // The program name is skipped, so the parser sees only the arguments.
    const Command command = parse_command_line(argc - 1, argv + 1);
    switch (command.kind) {
        case Command::kHelp:
            std::fputs(usage_text(), stdout);
            return 0;
        // Bad usage prints the usage text to standard error and exits with status 2.
        case Command::kUsage:
            std::fputs(usage_text(), stderr);
            return 2;
        case Command::kSimulate:
            // The output path is both where the file is written and the name shown to the user.
            run_simulate(command.sample, command.simulate_output, command.simulate_output);
            return 0;
        case Command::kAcquire:
            run_acquire(command.acquire, std::nullopt);
            return 0;
        case Command::kConvert:
            run_convert(command.acquire, command.convert_output);
            return 0;
        case Command::kSeries:
            if (command.series.list_inputs) {
                list_series_inputs(command);
                return 0;
            }
            run_series(command);
        case Command::kSeriesFit:
            run_series_fit(command, std::cin);
            return 0;
        // The demo checks its settings first, then simulates into the staging folder, then
        // acquires that file into the same folder, so both are committed together.
        case Command::kDemo: {
            AcquireSettings settings = command.acquire;
            check_demo_settings(settings, command.sample);
            OutputFolder folder(settings.out_folder);
            // The simulated file is written inside the staging folder, while `shown` is the path
            // it will have after commit.
            settings.input = folder.file("demo.ipt");
            const std::string shown = settings.out_folder + "/demo.ipt";
            run_simulate(command.sample, settings.input, shown);
            run_acquire(settings, DemoRun{&folder, command.sample, shown});
            return 0;
        }
    }
    return 0;
}

}  // namespace

}  // namespace fcs::host

int main(int argc, char** argv) {
    // Interruption handling is set up before anything else, so a Ctrl-C at any point is handled by
    // this program.
    fcs::host::watch_for_interruption();
    // Beyond the file-size limit (ulimit -f) a write then fails with EFBIG
    // and the run fails cleanly, instead of being killed with its staging
    // folder left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    // Any exception leaves the status at 1. Only a normal return from run sets it.
    int status = 1;
    try {
        status = fcs::host::run(argc, argv);
    } catch (const fcs::host::Failure& failure) {
        // Flushing standard output first keeps earlier output ahead of the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "fcs-host: error: %s\n", failure.what());
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "fcs-host: error: out of memory\n");
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "fcs-host: error: %s\n", e.what());
    }
    // The final status comes from closing standard output, which may change the status if that
    // close fails.
    return fcs::host::close_standard_output(status);
}
