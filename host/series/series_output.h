// The outputs of a series: series.csv (a row per file), series_averaged.csv
// (the pooled curve, in the columns of a file's correlation_averaged.csv),
// series.json (everything, for scripts and the figure) and the summary.
#pragma once

#include "series/series_fit.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace fcs::host {

void write_series_csv(const std::string& path, const SeriesResult& r);
void write_series_averaged_csv(const std::string& path, const SeriesResult& r);
// `options`: the acquire options that every file was acquired with, as given.
void write_series_json(const std::string& path, const SeriesResult& r, const nlohmann::json& options);
std::string series_summary_text(const SeriesResult& r, const std::string& folder, const std::vector<std::string>& outputs);

}  // namespace fcs::host
