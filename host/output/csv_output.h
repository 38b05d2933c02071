// The CSV files of an acquisition, each with a header line.
#pragma once

#include "acquisition/acquisition.h"
#include "analysis/averaging.h"
#include "analysis/physical_fit.h"

#include <string>
#include <vector>

namespace fcs::host {

// correlation.csv: lag_ns, pairs, normalized, library_fit, library_fit_normalized
// for every lag from 0 to mtau (row 0 counts photons, not pairs).
void write_correlation_csv(const std::string& path, const Acquisition& a, double clock_ns);

// correlation_averaged.csv: lag_ns, first_lag_ns, last_lag_ns, lags, g, g_se,
// fit (the physical fit over the bin, empty without a fit), in_fit (0 or 1),
// pairs (the bin's pair count), no_pairs (1: g and g_se are empty),
// residual ((g - fit) / g_se), library_fit (the libraries' fitted curve,
// normalized and pooled over the bin as g is, where `library_curve` and the
// bin lies within Dromilt's lags; else empty), first_lag_ticks and
// last_lag_ticks (the bin's lags in ticks, to check `pairs` exactly).
void write_averaged_csv(const std::string& path, const std::vector<AveragedPoint>& points,
                        const std::vector<bool>& in_fit, const DiffusionFit& fit, const Acquisition& a,
                        bool library_curve);

// histogram.csv: ipt_ticks, ipt_ns (start of each bin), count.
void write_histogram_csv(const std::string& path, const Acquisition& a, const Setup& setup);

// trace.csv: time_s (start of each closed bin, from the first photon), photons.
void write_trace_csv(const std::string& path, const Acquisition& a, const Setup& setup);

}  // namespace fcs::host
