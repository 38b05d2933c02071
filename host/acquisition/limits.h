// Limits that an input's inter-photon times must keep: checked on the first
// pass over a file, and on a stream while it is fed and at its end.
#pragma once

#include "acquisition/file_scan.h"

#include <cstdint>
#include <string>

namespace fcs::host {

// Correlation arrays of more points would take gigabytes in the host and the
// libraries together.
constexpr std::int64_t kMostLags = 1 << 25;
constexpr std::uint64_t kMostTraceBins = 1 << 27;

// At least 2 inter-photon times, some time, and longer than the largest lag
// (`max_lag` as the user wrote it).
void check_measurement_length(const FileScan& scan, std::int64_t mtau, const std::string& max_lag, double clock_ns);

// The time trace of `scan.ticks` in bins of `trace_ticks` stays within kMostTraceBins.
void check_trace_length(const FileScan& scan, std::int64_t trace_ticks);

// Trelvin's tick offset holds a gap plus less than one bin in 31 bits.
void check_largest_gap(const FileScan& scan, std::int64_t trace_ticks);

// "N ticks (duration)".
std::string ticks_text(std::int64_t ticks, double clock_ns);

}  // namespace fcs::host
