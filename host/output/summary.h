// The summary of an acquisition: what was read, how the libraries were set
// up, both fits (and the truth of a simulated sample), where the outputs are
// and where the time went. Lines of "name: value", indented under a heading.
#pragma once

#include "acquisition/acquisition.h"
#include "acquisition/cross_check.h"
#include "output/figure.h"
#include "output/html_report.h"
#include "analysis/artefacts.h"
#include "analysis/physical_fit.h"
#include "acquisition/plan.h"
#include "simulate/simulator.h"

#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// The physical fits of one curve: its fit range, the fit of every model
// asked for, and the excess at short lags over the primary one.
struct CurveFit {
    FitStart fit_start;
    std::size_t fit_first_bin = 0, fit_last_bin = 0;  // averaged bins of the physical fit
    std::vector<bool> in_fit;                          // per averaged bin
    std::vector<ModelFit> fits;                        // every model fitted
    std::size_t primary = 0;                           // the one asked for, or the best supported of all
    double fit_start_ns = 0.0, fit_end_ns = 0.0;       // first and last lag of the fit
    Excess excess;                                     // over the primary fit, below the fit's start
};

// One binned curve with its averaged points, artefacts and fits.
struct CurveReport {
    const CurveCounts* counts = nullptr;
    std::vector<AveragedPoint> averaged;
    DeadTime dead_time;
    CurveFit fit;
    std::string csv;  // its averaged curve's file in the output folder
};

// The fields of CurveFit describe the fitted curve.
struct Report : CurveFit {
    std::string input;
    FileScan scan;
    SourceInfo source;
    SourceCounts source_counts;
    Plan plan;
    const Acquisition* acquisition = nullptr;
    DeadTime dead_time;
    std::vector<CurveReport> curves;  // every binned curve, the fitted one among them
    std::size_t fitted_curve = 0;
    std::optional<Sample> truth;
    std::optional<CrossCheck> cross;
    std::optional<Figure> figure;
    std::optional<HtmlReport> html_report;  // report.html, unless --no-report
    std::string folder;
    std::vector<std::string> outputs;
    std::vector<std::string> warnings;  // results that are biased or missing: on standard error, atop the summary
    double fit_seconds = 0.0;
    double models_seconds = 0.0;  // of fit_seconds: the models' fits, jackknifes and quality tests
    double cross_seconds = 0.0;
    double write_seconds = 0.0;
    double figure_seconds = 0.0;
};

std::string summary_text(const Report& report);

// What was read and how: format, record type, clock and its source, channels,
// gate, and the records read, kept and skipped (a heading and its lines).
std::string source_text(const std::string& input, const SourceInfo& info, const SourceCounts& counts);

}  // namespace fcs::host
