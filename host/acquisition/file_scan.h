// What the acquisition must know of an input's inter-photon times before it
// sets the libraries up: their count and sum, the largest, and the most
// photons within one largest lag. A regular file gives them in a first pass;
// a stream gives them for its head first and for the whole while it is fed.
#pragma once

#include "formats/photon_source.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace fcs::host {

// Inter-photon times read at once by the passes over a whole input.
inline constexpr std::size_t kBlockRecords = 1 << 16;

struct FileScan {
    std::uint64_t records = 0;         // whole 4-byte records
    std::uint64_t ticks = 0;           // sum of all records
    std::uint32_t largest = 0;         // largest record
    std::uint64_t largest_at = 0;      // its index
    // The most earlier photons within the window's span (the largest lag) of
    // any photon: the delay list that the correlator needs never to refuse
    // a step.
    std::uint64_t most_in_window = 0;
};

// Counts a FileScan over inter-photon times given in order, block by block.
// The window keeps one entry per distinct photon time within the largest
// lag, so photons that share a tick (a stream of zeros) cost no memory.
class ScanTally {
public:
    explicit ScanTally(std::uint32_t window_ticks) : window_ticks_(window_ticks), window_{{0, 1}} {}

    void add(const std::uint32_t* times, std::size_t n);
    const FileScan& scan() const { return scan_; }

private:
    std::uint32_t window_ticks_;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> window_;  // photon time, photons at it
    std::uint64_t in_window_ = 1;  // the first photon, at 0, has no inter-photon time of its own
    std::uint64_t now_ = 0;
    FileScan scan_;
};

// Throws Failure when an input that has ended yielded no inter-photon time.
void check_not_empty(const IptSource& source, const std::string& name, std::uint64_t records);

// Reads the whole source in large blocks; throws Failure when it cannot be
// read or yields no inter-photon time. `progress` shows the share done on
// standard error.
// `window_ticks`: the largest lag, for most_in_window.
FileScan scan_photon_source(IptSource& source, const std::string& name, bool progress, std::uint32_t window_ticks);

}  // namespace fcs::host
