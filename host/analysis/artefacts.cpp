/*
 * Looks for dead time and afterpulsing at short lags and picks the first bin of the physical fit.
 * Dead time is read off as the leading run of lags or bins without pairs. choose_fit_start() fits
 * a probe model from a start near 10 µs up to the last bin. find_excess() then measures the
 * shorter bins against that model in units of their errors. A significant excess moves the start
 * to twice its last lag; when the user gave a start, it only adds a warning.
 */
#include "analysis/artefacts.h"

#include "output/value_text.h"

#include <algorithm>
#include <cmath>

namespace fcs::host {

namespace {

constexpr double kStrong = 3.5;   // a single bin this many errors above the model is an excess
constexpr double kTail = 2.0;     // three further bins whose mean residual times sqrt(3) exceeds this go with it
constexpr double kProbeNs = 1e4;  // the probe fit starts at 10 µs

// Residuals divide by se, so a point counts only with a finite value and a positive, finite error.
bool has_value(const AveragedPoint& p) { return std::isfinite(p.g) && std::isfinite(p.se) && p.se > 0.0; }

}  // namespace

DeadTime find_dead_time(const std::vector<std::int32_t>& acf) {
    DeadTime d;
    std::size_t lag = 1;
    while (lag < acf.size() && acf[lag] == 0) ++lag;
    // The loop stops at the first lag with pairs. For example, acf 0 at lags 1 to 3 and nonzero at
    // lag 4 gives empty_lags 3.
    d.empty_lags = static_cast<std::int32_t>(lag - 1);
    return d;
}

DeadTime find_dead_time(const std::vector<AveragedPoint>& points) {
    DeadTime d;
    std::size_t j = 0;
    while (j < points.size() && points[j].pairs == 0) ++j;
    // Takes the last empty bin's last lag in ticks, capped to fit an int32.
    if (j > 0) d.empty_lags = static_cast<std::int32_t>(std::min<std::int64_t>(points[j - 1].last_ticks, 0x7FFFFFFF));
    return d;
}

Excess find_excess(const std::vector<AveragedPoint>& points, const DiffusionModel& model, std::size_t below) {
    Excess e;
    // Clamped so that the scans below stay within the points.
    below = std::min(below, points.size());
    std::vector<double> z(below, 0.0);
    std::vector<bool> valued(below, false);
    for (std::size_t j = 0; j < below; ++j) {
        const AveragedPoint& p = points[j];
        if (!has_value(p)) continue;
        valued[j] = true;
        // z is the residual in standard errors, against the model averaged over the bin's lags.
        z[j] = (p.g - model.over(p.first_ns, p.last_ns)) / p.se;
    }
    for (std::size_t j = 0; j < below; ++j) {
        // first_bin is the first strong bin and last_bin the last, even with weaker bins between
        // them; the peak is the bin with the largest z.
        if (!valued[j] || z[j] <= kStrong) continue;
        if (!e.found) e.first_bin = j;
        e.found = true;
        e.last_bin = j;
        if (z[j] > e.peak_residual) {
            e.peak_residual = z[j];
            e.peak_lag_ns = points[j].lag_ns;
            e.peak_g = points[j].g;
            e.peak_model = model.over(points[j].first_ns, points[j].last_ns);
        }
    }
    if (!e.found) return e;
    // The tail: groups of three bins that together still lie clearly above.
    for (;;) {
        double sum = 0.0;
        // Each pass takes the next three valued bins after last_bin; end is the last of them.
        std::size_t n = 0, j = e.last_bin + 1, end = e.last_bin;
        for (; j < below && n < 3; ++j)
            if (valued[j]) {
                sum += z[j];
                ++n;
                end = j;
            }
        // Extends while the group's summed z exceeds 2·√3, about 3.46. For example, z 1.5, 1.2 and
        // 1.0 sum to 3.7 and extend; fewer than three valued bins left stops the loop.
        if (n < 3 || sum / std::sqrt(3.0) <= kTail) break;
        e.last_bin = end;
    }
    e.first_ns = points[e.first_bin].first_ns;
    e.last_ns = points[e.last_bin].last_ns;
    return e;
}

DiffusionFitSettings probe_settings(const DiffusionFitSettings& settings) {
    DiffusionFitSettings probe = settings;
    // Reduces the model to the plain k3d or k2d kind, by whether it is 3D.
    probe.model = is_3d(settings.model) ? Model::k3d : Model::k2d;
    // A free kappa becomes the given value clamped into its range, and the bounds are cleared so
    // the probe fits it fixed.
    if (settings.free_kappa()) probe.kappa = std::clamp(settings.kappa, *settings.kappa_low, *settings.kappa_high);
    probe.kappa_low = probe.kappa_high = std::nullopt;
    return probe;
}

FitStart choose_fit_start(const std::vector<AveragedPoint>& points, std::size_t last_bin,
                          const DiffusionFitSettings& settings, std::optional<std::size_t> user_bin) {
    FitStart start;
    std::size_t first_valued = 0;
    while (first_valued < points.size() && !has_value(points[first_valued])) ++first_valued;
    start.bin = user_bin ? *user_bin : first_valued;
    start.reason = user_bin ? "given (--fit-min)" : "the first lag with pairs";
    // With no valued bin, or a last_bin outside the points, the default start stands and no probe
    // runs.
    if (first_valued >= points.size() || last_bin >= points.size()) return start;

    // The probe starts at 10 µs, or earlier for a short curve: a last lag of 150 µs gives 5 µs.
    start.probe_ns = std::min(kProbeNs, points[last_bin].last_ns / 30.0);
    std::size_t probe_bin = first_valued;
    while (probe_bin < last_bin && points[probe_bin].first_ns < start.probe_ns) ++probe_bin;
    // At least one valued bin must lie before the probe start to be tested.
    if (probe_bin <= first_valued) return start;  // nothing shorter to look at
    // The probe start snaps to the first lag of the bin reached.
    start.probe_ns = points[probe_bin].first_ns;
    const std::vector<AveragedPoint> range(points.begin() + static_cast<std::ptrdiff_t>(probe_bin),
                                           points.begin() + static_cast<std::ptrdiff_t>(last_bin) + 1);
    const DiffusionFit probe = fit_diffusion(range, probe_settings(settings));
    if (!probe.done) return start;
    start.probed = true;
    // Only bins before the probe start are tested, so the probe's own fitted bins cannot show up
    // as excess.
    start.excess = find_excess(points, probe.model, probe_bin);
    if (!start.excess.found) {
        if (!user_bin) start.reason += "; no excess at short lags found";
        return start;
    }

    std::size_t clear = start.excess.last_bin + 1;
    while (clear < last_bin && points[clear].first_ns < 2.0 * start.excess.last_ns) ++clear;
    const std::string range_text = time_range(start.excess.first_ns, start.excess.last_ns);
    if (user_bin) {
        // A user start is kept; the warning only names the start that clear would have given.
        if (*user_bin <= start.excess.last_bin)
            start.warning = "the fit starts inside the excess at short lags (" + range_text + "); --fit-min " +
                            time_argument(points[clear].first_ns) + " keeps clear of it";
        return start;
    }
    start.bin = clear;
    start.reason = "twice the last lag of the excess at short lags (" + range_text + ")";
    return start;
}

}  // namespace fcs::host
