// results.json: what the summary says, for scripts and batch runs, as one JSON
// object (docs/outputs.md lists its fields). Values are numbers in base units
// (ns for times, Hz for rates); a value that does not exist is null.
#pragma once

#include "output/summary.h"

#include <nlohmann/json.hpp>

#include <string>

namespace fcs::host {

// The text of results.json for the report.
std::string results_json_text(const Report& report);

// One model's fit as physical_fits lists it.
nlohmann::ordered_json model_json(const ModelFit& m, bool best);

}  // namespace fcs::host
