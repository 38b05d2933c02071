// Turning the settings of an acquisition into the libraries' arguments, in
// ticks, with the libraries' unit calculators.
#pragma once

#include "acquisition/acquisition.h"
#include "cli/options.h"
#include "cli/units.h"

#include <string>
#include <vector>

namespace fcs::host {

struct Plan {
    Setup setup;
    double rate_hz = 0.0;     // mean count rate behind the window bound
    std::string rate_source;  // "given" or "measured from the file"; empty when the duty factor was given
    double margin = 1.0;      // window bound over that rate
    std::int32_t fit_first = 1, fit_last = 1;  // lag range of the physical fit, ticks
    bool fit_first_given = false;              // else the fit's start is chosen from the data
    bool calculators = true;  // every conversion ran through the libraries' calculators
    std::vector<std::string> notes;  // choices the user did not make, for the summary
    double duty_factor_needed = 0.0;  // the least duty factor that refuses no step on this file
};

// The largest lag in ticks; throws Failure when it is out of range.
std::int32_t largest_lag_ticks(const AcquireSettings& settings, const LibrarySet& libs);

// Throws Failure naming the first setting out of range.
Plan make_plan(const AcquireSettings& settings, const FileScan& scan, const LibrarySet& libs);

}  // namespace fcs::host
