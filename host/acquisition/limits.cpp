#include "acquisition/limits.h"

#include "cli/units.h"
#include "failure.h"

namespace fcs::host {

std::string ticks_text(std::int64_t ticks, double clock_ns) {
    return std::to_string(ticks) + " ticks (" + format_duration_ns(static_cast<double>(ticks) * clock_ns) + ")";
}

void check_measurement_length(const FileScan& scan, std::int64_t mtau, const std::string& max_lag, double clock_ns) {
    if (scan.records < 2)
        throw Failure("the input holds " + std::to_string(scan.records) +
                      " inter-photon time; a correlation with standard errors needs at least 2");
    if (scan.ticks == 0) throw Failure("the input's inter-photon times are all 0 ticks: it lasts no time");
    if (static_cast<std::uint64_t>(mtau) >= scan.ticks)
        throw Failure("the largest lag " + max_lag + " (" + ticks_text(mtau, clock_ns) +
                      ") is not shorter than the measurement (" +
                      ticks_text(static_cast<std::int64_t>(scan.ticks), clock_ns) + "); choose a shorter --max-lag");
}

void check_trace_length(const FileScan& scan, std::int64_t trace_ticks) {
    if (scan.ticks / static_cast<std::uint64_t>(trace_ticks) + 1 > kMostTraceBins)
        throw Failure("the time trace would have more than " + std::to_string(kMostTraceBins) +
                      " bins; widen --trace-bin");
}

void check_largest_gap(const FileScan& scan, std::int64_t trace_ticks) {
    const auto most = 0x7FFFFFFFu - static_cast<std::uint32_t>(trace_ticks);
    if (scan.largest > most)
        throw Failure("record " + std::to_string(scan.largest_at) + " holds " + std::to_string(scan.largest) +
                      " ticks, beyond the largest inter-photon time that the trace takes (2^31 - 1 - bin width = " +
                      std::to_string(most) + ")");
}

}  // namespace fcs::host
