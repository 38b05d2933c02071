#include "acquisition/file_scan.h"

#include "failure.h"
#include "output/progress.h"

#include <algorithm>
#include <vector>

namespace fcs::host {

void ScanTally::add(const std::uint32_t* times, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t tau = times[i];
        scan_.ticks += tau;
        now_ += tau;
        while (!window_.empty() && now_ - window_.front().first > window_ticks_) {
            in_window_ -= window_.front().second;
            window_.pop_front();
        }
        scan_.most_in_window = std::max(scan_.most_in_window, in_window_);
        if (!window_.empty() && window_.back().first == now_)
            ++window_.back().second;
        else
            window_.emplace_back(now_, 1);
        ++in_window_;
        if (tau > scan_.largest) {
            scan_.largest = tau;
            scan_.largest_at = scan_.records + i;
        }
    }
    scan_.records += n;
}

void check_not_empty(const IptSource& source, const std::string& name, std::uint64_t records) {
    if (records > 0) return;
    if (source.info().format == "inter-photon time file")
        throw Failure(name + " holds no inter-photon time (no whole 4-byte record)");
    throw Failure(name + " holds no inter-photon time: " + std::to_string(source.counts().selected) +
                  " photons selected, at least 2 are needed");
}

FileScan scan_photon_source(IptSource& source, const std::string& name, bool progress, std::uint32_t window_ticks) {
    std::vector<std::uint32_t> block(kBlockRecords);
    ScanTally tally(window_ticks);
    ProgressLine shown(progress, "scan", source);
    while (const std::size_t got = source.read(block.data(), kBlockRecords)) {
        shown.update();
        tally.add(block.data(), got);
    }
    FileScan scan = tally.scan();
    check_not_empty(source, name, scan.records);
    return scan;
}

}  // namespace fcs::host
