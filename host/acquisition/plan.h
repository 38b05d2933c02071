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
    std::string rate_source;  // "given" or "measured from ..."; empty when the duty factor was given
    double margin = 1.0;      // window bound over that rate
    std::int64_t fit_first = 1, fit_last = 1;  // lag range of the physical fit, ticks
    bool fit_first_given = false;              // else the fit's start is chosen from the data
    bool calculators = true;  // every conversion ran through the libraries' calculators
    std::vector<std::string> notes;  // choices the user did not make, for the summary
    double duty_factor_needed = 0.0;  // the least duty factor that refuses no step on this input
};

// What a scan covers: the whole input, or the head of a stream, which is
// read once; in words for the summary ("the file", "the stream's first 2 s").
struct ScanCoverage {
    bool whole = true;
    std::string words = "the file";
};

// The largest lag of the binned curves in ticks; throws Failure when it is
// out of range.
std::int64_t largest_lag_ticks(const AcquireSettings& settings, const LibrarySet& libs);

// Dromilt's last lag (it counts every lag up to it): --linear-lag, else the
// largest lag capped at 10 ms; throws Failure when it is out of range.
std::int32_t linear_lag_ticks(const AcquireSettings& settings, const LibrarySet& libs);

// Throws Failure naming the first setting out of range. From a stream's
// head, the checks of the measurement's length wait for its end, and the
// window bound and the histogram's range come from the head.
Plan make_plan(const AcquireSettings& settings, const FileScan& scan, const LibrarySet& libs,
               const ScanCoverage& coverage = {});

// At the end of a stream planned from its head: the checks of its length,
// and the window bound that the whole stream needed.
void finish_stream_plan(Plan& plan, const AcquireSettings& settings, const FileScan& whole);

}  // namespace fcs::host
