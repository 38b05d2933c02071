// The acquisition: every inter-photon time of a file, in order, into Dromilt's
// correlator, Quenlith's histogram and Trelvin's time trace (closed bins joined
// into one array with Vennitch), then the counts, the normalization
// (Plavenne) and the libraries' fit (Dromilt).
#pragma once

#include "analysis/averaging.h"
#include "formats/photon_source.h"
#include "libraries/library_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::host {

// What a first quick pass learns about the inter-photon times of a source.
struct FileScan {
    std::uint64_t records = 0;         // whole 4-byte records
    std::uint64_t ticks = 0;           // sum of all records
    std::uint32_t largest = 0;         // largest record
    std::uint64_t largest_at = 0;      // its index
    // The most earlier photons within the window's span (the largest lag) of
    // any photon: the delay list that the correlator needs never to refuse
    // a step. At most kMostInWindow, which stands for "that many or more".
    std::uint64_t most_in_window = 0;
};

constexpr std::uint64_t kMostInWindow = 1u << 28;

// Reads the whole source in large blocks; throws Failure when it cannot be
// read or yields no inter-photon time. `progress` shows the share done on
// standard error.
// `window_ticks`: the largest lag, for most_in_window.
FileScan scan_photon_source(IptSource& source, const std::string& name, bool progress, std::uint32_t window_ticks);

// Everything in ticks, as the libraries take it.
struct Setup {
    std::int32_t mtau = 0;
    double duty_factor = 0.0;
    double clock_ns = 0.0;
    std::int32_t hist_lb = 0, hist_ub = 0, hist_itv = 1;
    std::int32_t trace_ticks = 1;
    int segments = 20;
    int library_iterations = 5;
    int library_guess = 20;

    std::size_t hist_slots() const {
        return static_cast<std::size_t>((static_cast<std::uint32_t>(hist_ub) - static_cast<std::uint32_t>(hist_lb)) /
                                        static_cast<std::uint32_t>(hist_itv)) +
               1;
    }
};

// The libraries' fit: the four coefficients of their diffusion model
// (amplitude, characteristic lag in ns, square-root factor, offset) and the
// fitted curve, in pair counts.
struct LibraryFit {
    double coefficients[4] = {0, 0, 0, 0};
    double mse = 0.0;
    std::vector<double> curve;
};

struct Acquisition {
    std::vector<std::int32_t> acf;  // pair counts, lags 0 to mtau; entry 0 counts photons
    std::vector<double> normalized;
    std::uint64_t photons = 0;  // Dromilt's photon count: one per inter-photon time
    std::uint64_t ticks = 0;    // its tick count
    std::uint64_t refused = 0;  // steps refused at a full window; the window was emptied after each
    std::uint64_t first_refused = 0;
    std::vector<std::int32_t> histogram;  // slot k: times from lb + k itv
    std::vector<std::uint32_t> trace;     // photons of every closed bin (the last, open bin is not reported)
    PairSums whole;
    std::vector<PairSums> segments;
    LibraryFit library_fit;
    double feed_seconds = 0.0;  // reading and feeding, of which:
    double read_seconds = 0.0;  // reading the file
    double finish_seconds = 0.0;
};

// Runs the acquisition. The libraries are set up here and Dromilt is released
// at the end. `progress` shows the share done on standard error.
// `source` is a fresh one of the same input that `scan` came from.
Acquisition acquire(IptSource& source, const std::string& name, const FileScan& scan, const Setup& setup, const LagBins& bins,
                    const LibrarySet& libs, bool progress);

}  // namespace fcs::host
