// Detector artefacts at short lags, and the fit start that keeps clear of
// them. A detector that cannot count again for a while after a photon (dead
// time) leaves the shortest lags without pairs; one that sometimes fires a
// second time after a photon (afterpulsing) lifts the correlation above what
// diffusion gives at lags up to a few microseconds.
#pragma once

#include "analysis/averaging.h"
#include "analysis/physical_fit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// Lags 1 to empty_lags hold no pairs; the first lag with pairs is the
// shortest inter-photon time of the run (a shorter lag would need a shorter
// gap). empty_lags 0: no dead time seen. No pairs at all: empty_lags = mtau.
struct DeadTime {
    std::int32_t empty_lags = 0;
};
DeadTime find_dead_time(const std::vector<std::int32_t>& acf);
// The same from averaged points: the lags of the leading bins without pairs.
DeadTime find_dead_time(const std::vector<AveragedPoint>& points);

// Bins at the short-lag end that lie above the model: the bins below `below`
// whose weighted residual exceeds 3.5, through the last of them and every
// following group of three bins whose summed residuals still exceed 2 sqrt(3).
struct Excess {
    bool found = false;
    std::size_t first_bin = 0, last_bin = 0;
    double first_ns = 0.0, last_ns = 0.0;  // lags covered
    double peak_lag_ns = 0.0, peak_g = 0.0, peak_model = 0.0, peak_residual = 0.0;  // the most significant bin
};
Excess find_excess(const std::vector<AveragedPoint>& points, const DiffusionModel& model, std::size_t below);

// The first bin of the physical fit. Without a start from the user: the first
// bin with pairs, or, when the model fitted from a probe start (10 µs, at
// most 1/30 of the last lag) lies below the data at shorter lags, the first
// bin from twice the last affected lag on: the excess fades over about that
// range, and a start just past the last significant bin would still take in
// its tail. The probe fits the model of `settings` as probe_settings() makes it.
struct FitStart {
    std::size_t bin = 0;
    std::string reason;
    bool probed = false;  // the probe fit ran
    double probe_ns = 0.0;
    Excess excess;  // over the probe fit
    std::string warning;  // the user's start lies inside the excess
};
FitStart choose_fit_start(const std::vector<AveragedPoint>& points, std::size_t last_bin,
                          const DiffusionFitSettings& settings, std::optional<std::size_t> user_bin);

// The probe's model: that of `settings` without a triplet term, which would
// take the excess for blinking, and with the structure factor fixed (a range
// given: the fixed value, clamped into it). The probe carries the curve from
// its start down to the shortest lags, where the structure factor hardly
// changes the model (it acts near k^2 tD); a fitted one adds a parameter that
// the probe's lags need not determine, and a fit that fails there would leave
// the excess unlooked for.
DiffusionFitSettings probe_settings(const DiffusionFitSettings& settings);

}  // namespace fcs::host
