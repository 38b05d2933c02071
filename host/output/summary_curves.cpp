#include "output/summary_curves.h"

#include "output/lines.h"
#include "output/summary_fits.h"
#include "output/value_text.h"

namespace fcs::host {

std::string channel_text(const std::vector<unsigned>& channels) {
    std::string text;
    for (unsigned c : channels) {
        if (!text.empty()) text += ',';
        text += std::to_string(c);
    }
    return text;
}

std::string curves_section(const Report& r) {
    if (r.curves.size() < 2) return {};
    const double clock = r.plan.setup.clock_ns;
    Lines out;
    out.add("curves (--cross; each normalized by its own photon counts, G = pairs / (n_X n_Y (T - lag) / T^2) - 1 "
            "summed over each bin):");
    for (std::size_t k = 0; k < r.curves.size(); ++k) {
        const CurveReport& c = r.curves[k];
        const CurveCounts& n = *c.counts;
        std::string pair = channel_text(n.first_channels);
        pair += n.kind == "cross_sum" ? " <-> " : " -> ";
        pair += channel_text(n.second_channels);
        const ModelFit& m = c.fit.fits[c.fit.primary];
        std::string fit = m.fit.done ? std::string(model_key(m.settings.model)) + " fit from " +
                                           time_text(c.fit.fit_start_ns) + ": tD " + parameter_text(m, kTd) + ", N " +
                                           parameter_text(m, kMolecules)
                                     : "no fit (" + m.fit.problem + ")";
        out.add("  %s (%s, %s): photons %llu and %llu; %s%s; file %s", n.name.c_str(), pair.c_str(), n.kind.c_str(),
                static_cast<unsigned long long>(n.whole.photons),
                static_cast<unsigned long long>(n.whole.photons_second), fit.c_str(),
                k == r.fitted_curve ? " (the curve fitted above)" : "", c.csv.c_str());
        const std::int32_t empty = c.dead_time.empty_lags;
        if (empty > 0 && n.kind != "auto")
            out.add("    no pairs at lags 1 to %d (%s) even between the two groups: a dead time that the detectors "
                    "share (one timing electronics), not afterpulsing",
                    empty, time_range(clock, empty * clock).c_str());
    }
    return out.take();
}

}  // namespace fcs::host
