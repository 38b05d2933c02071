// report.html: one self-contained page per run, which opens from disk with no
// network. It embeds the run's results.json, summary.txt and CSV files as
// they were written (so it shows their numbers, never numbers of its own),
// its own script and style, and the charting library (uPlot, which the build
// fetches with npm and puts beside the program), inlined at write time.
#pragma once

#include <string>

namespace fcs::host {

struct HtmlReport {
    bool written = false;  // or to be written: the charting library is there
    std::string path;      // where the user finds it
    std::string problem;   // why not, otherwise
};

// Whether a report can be written: the charting library is there beside the
// program, or the reason why not.
HtmlReport html_report_for(const std::string& output_folder);

// Writes `folder`/report.html from the files of the run in `folder`, the
// summary included, so the run's summary is final before it. Throws Failure
// when it cannot (a full disk), as for the run's other outputs.
void write_html_report(const std::string& folder);

// Writes `staging`/report.html of a series from its series.json, series.csv
// and series_averaged.csv there, with links to the reports of its files in
// their folders in `output_folder`. Throws Failure when it cannot.
void write_series_report(const std::string& staging, const std::string& output_folder);

}  // namespace fcs::host
