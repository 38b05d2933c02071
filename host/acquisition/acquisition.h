// The acquisition: every inter-photon time of a file, in order, into Dromilt's
// correlator, Quenlith's histogram and Trelvin's time trace (closed bins joined
// into one array with Vennitch), then the counts, the normalization
// (Plavenne) and the libraries' fit (Dromilt).
#pragma once

#include "acquisition/curve_counter.h"
#include "acquisition/file_scan.h"
#include "analysis/averaging.h"
#include "formats/photon_source.h"
#include "libraries/library_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// Everything in ticks, as the libraries take it.
struct Setup {
    std::int32_t mtau = 0;      // Dromilt's last lag: it counts every lag up to it
    std::int64_t max_lag = 0;   // the binned curves' largest lag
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
    std::vector<CurveCounts> curves;  // the binned curves, over every bin of `bins`
    std::size_t photons_held = 0;     // the most photons the pair counter held for the largest lag
    FileScan scan;  // a stream's inter-photon times, counted while they were fed
    LibraryFit library_fit;
    double feed_seconds = 0.0;  // reading and feeding, of which:
    double read_seconds = 0.0;  // reading the file
    double finish_seconds = 0.0;
};

// Runs the acquisition. The libraries are set up here and Dromilt is released
// at the end. `progress` shows the share done on standard error.
// `records`: the inter-photon times of `source`, known from a first pass over
// the same input. Without it `source` is a stream, read to its end: its
// FileScan is counted as it is fed (`scan`), its gaps and its trace are held
// to their limits on the way, and its segments are cut as SegmentEnds does
// for an unknown length.
// A break in the data (kBreakBefore) empties Dromilt's window before its
// photon, as after a refused step, so that no pair spans it. The ticks across
// it still count, so the normalization expects the pairs that the break took
// out: G is biased low by about lag x breaks / T, negligible while breaks
// are rare and short lags are wanted.
// The binned curves are counted over `bins`, of the channel groups of
// `cross` when given; a break makes the pair counter forget the photons
// before it, with the same effect on the normalization.
Acquisition acquire(IptSource& source, const std::string& name, std::optional<std::uint64_t> records,
                    const Setup& setup, const LagBins& bins, const std::optional<CrossChannels>& cross,
                    const LibrarySet& libs, bool progress);

}  // namespace fcs::host
