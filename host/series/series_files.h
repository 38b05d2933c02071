// The files of a series as the series' last step finds them: what each
// acquisition wrote into its folder (results.json, correlation_averaged.csv),
// or why it failed.
#pragma once

#include "analysis/averaging.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::host {

struct SeriesFile {
    std::string input;   // as given
    std::string folder;  // its folder's name in the series' folder
    bool done = false;
    std::string message;  // a failed file: why

    nlohmann::json results;  // its results.json
    std::uint64_t photons = 0, ticks = 0;
    double clock_ns = 0.0;
    std::int32_t largest_lag_ticks = 0;
    // Its averaged curve: the bins' lags, pair sums and values, and the
    // libraries' fitted curve over them.
    std::vector<AveragedPoint> curve;
    std::vector<double> library_fit;

    bool pooled = false;
    std::string not_pooled;  // why not
    std::string outlier;     // why it is an outlier; empty when it is none
};

// Reads what the acquisition of `file` wrote into series_folder/file.folder;
// throws Failure naming the file that is missing or unreadable.
void read_file_results(const std::string& series_folder, SeriesFile& file);

// The key of the fit that a file reports first, and the fit itself (null when
// there is none).
const nlohmann::json& primary_fit(const SeriesFile& file);

}  // namespace fcs::host
