// The head of a stream (a pipe, a FIFO, standard input): read once, it
// cannot be scanned ahead, so its first inter-photon times are held back and
// scanned to set the libraries up, then fed first.
#pragma once

#include "acquisition/file_scan.h"
#include "formats/photon_source.h"

#include <memory>
#include <string>
#include <vector>

namespace fcs::host {

struct StreamHead {
    std::vector<std::uint32_t> times;
    std::vector<std::uint16_t> channels;  // the channel word of each time
    FileScan scan;         // of `times`
    bool whole = false;    // the stream ended within the head: `scan` is the whole stream's
    double seconds = 0.0;  // measurement time that the head spans
};

// Reads until the head spans 2 s of measurement and 10 largest lags, or holds
// 2^20 inter-photon times (4 MiB), or the stream ends. Throws Failure for a
// stream that yields no inter-photon time.
// `window_ticks`: the largest lag, for most_in_window.
StreamHead read_stream_head(IptSource& source, const std::string& name, double clock_ns, std::uint32_t window_ticks);

// The head's inter-photon times and channels, then the rest of `rest`, as one source; the
// head's memory goes once it has been read.
std::unique_ptr<IptSource> head_first(StreamHead head, IptSource& rest);

}  // namespace fcs::host
