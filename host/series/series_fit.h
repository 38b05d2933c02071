// The last step of a series: the finished folders read back, the curves
// pooled exactly, the pooled curve fitted as one file's is, every pooled
// curve fitted at once (tD shared), the outliers flagged, and the series'
// outputs written together or not at all.
#pragma once

#include "analysis/global_fit.h"
#include "cli/options.h"
#include "series/pooling.h"
#include "series/series_files.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace fcs::host {

struct SeriesResult {
    std::vector<SeriesFile> files;
    LagBins bins;
    PooledCurve pooled;
    std::vector<bool> in_fit;
    std::string fit_start_reason;
    std::vector<ModelFit> fits;  // of the pooled curve
    std::size_t primary = 0;
    GlobalFit global;
    std::vector<std::size_t> global_files;  // the files of the global fit's curves, in order
    std::size_t pooled_count() const;
};

// Pools and fits the files (their `done` folders read already).
SeriesResult combine_series(std::vector<SeriesFile> files, const AcquireSettings& settings, bool pool_all);

// series-fit: reads the series' files from `plan` (a JSON object: "files",
// each with "input", "folder", "status" ("done" or "failed") and "message";
// "options", the acquire options as given), writes the outputs into the
// series' folder and prints the summary.
void run_series_fit(const Command& command, std::istream& plan);

}  // namespace fcs::host
