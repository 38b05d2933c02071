/*
 * Sets up, once per file, how PhotonSelector turns absolute times into ticks and which photons it
 * keeps; the inline photon() then applies these choices to each record. The constructor picks the
 * clock, then either an exact integer divisor or a long double scale, then the channel mask, then
 * the micro-time gate in bins, and writes each choice into the SourceInfo lines. The other methods
 * build the summary of channels seen and the noreturn failures that the inline code throws.
 */
#include "formats/photon_times.h"

#include "failure.h"

#include <cmath>
#include <cstdio>

namespace fcs::host {

namespace {

std::string number(double v) {
    char text[64];
    // Ten significant digits print the clocks and units in messages without float noise.
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

PhotonSelector::PhotonSelector(const std::string& name, const ReadOptions& options, const TimeBase& base,
                               SourceInfo& info)
    : name_(name) {
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(base.unit_ns > 0.0) || !std::isfinite(base.unit_ns))
        throw Failure(name + ": the header gives no usable time unit (" + number(base.unit_ns) + " ns)");

    // The tick: --clock, else the sync period of T3 records, else the unit
    // itself where it is coarse enough, else the default fine clock.
    if (options.clock_ns) {
        clock_ns_ = *options.clock_ns;
        info.clock_source = "--clock";
    } else if (base.t3 || base.unit_ns >= 1.0) {
        clock_ns_ = base.unit_ns;
        info.clock_source = base.unit_source;
    } else {
        clock_ns_ = kDefaultFineClockNs;
        info.clock_source = "the default tick for times of " + number(base.unit_ns * 1e3) + " ps (--clock to change)";
    }
    info.clock_ns = clock_ns_;
    // Example: a unit of 0.004 ns and a clock of 10 ns give a ratio of 2500, so ticks = time /
    // 2500. A clock of 0.01 ns gives 2.5, which is not whole, so scale_ becomes 0.4 instead. The
    // relative tolerance absorbs rounding in the division, and a clock finer than the unit (whole
    // < 1) always takes the scale.
    const double ratio = clock_ns_ / base.unit_ns;
    const double whole = std::round(ratio);
    if (whole >= 1.0 && whole < 1e18 && std::fabs(ratio - whole) <= 1e-9 * whole)
        divisor_ = static_cast<std::uint64_t>(whole);
    else
        scale_ = static_cast<long double>(base.unit_ns) / static_cast<long double>(clock_ns_);

    // Sized to every channel the records can carry, so that channels_seen reports channels outside
    // the selection too.
    seen_.assign(static_cast<std::size_t>(base.max_channel) + 1, false);
    if (options.channels) {
        keep_all_ = false;
        keep_.assign(seen_.size(), false);
        std::string list;
        for (const unsigned c : *options.channels) {
            // A channel listed twice sets the same flag twice but appears twice in the info list.
            if (c > base.max_channel)
                throw Failure(name + ": channel " + std::to_string(c) + " does not exist in " + info.record_type +
                              " records (channels 0 to " + std::to_string(base.max_channel) + ")");
            keep_[c] = true;
            list += (list.empty() ? "" : ", ") + std::to_string(c);
        }
        info.channels = list;
    } else {
        info.channels = "all, merged in time order";
    }

    if (options.gate) {
        const MicroTimeGate& g = *options.gate;
        // With no bin width and no stated reason, the records carry no micro-times at all. With a
        // reason, only a gate given in bins can work.
        if (!(base.micro_unit_ns > 0.0) && base.micro_unknown.empty())
            throw Failure(name + ": --gate needs micro-times, and " + info.record_type + " records carry none");
        if (!(base.micro_unit_ns > 0.0) && !g.in_bins)
            throw Failure(name + ": --gate " + g.text + " in ns needs the width of a micro-time bin, and " +
                          base.micro_unknown + " (or give the gate in bins)");
        // Bin m lies at m x unit; it is kept when LO <= m x unit < HI.
        const auto first_bin_from = [&](double bound) {
            if (g.in_bins) return bound;
            // Finds the first bin m with m x unit >= bound; the loops correct ceil against
            // floating error. Example: unit 0.25 ns, bound 1.0 gives 4, since 3 x 0.25 = 0.75 < 1
            // and 4 x 0.25 = 1.0.
            double m = std::max(0.0, std::ceil(bound / base.micro_unit_ns));
            // Caps at 2^32, past any 32-bit micro-time.
            if (!(m < 4294967296.0)) return 4294967296.0;  // beyond every bin a record holds
            while (m > 0.0 && (m - 1.0) * base.micro_unit_ns >= bound) m -= 1.0;
            while (m * base.micro_unit_ns < bound) m += 1.0;
            return m;
        };
        const double first = first_bin_from(g.lo), end = first_bin_from(g.hi);
        gated_ = true;
        // Clamps to 2^32 - 1 before the cast, because 2^32 does not fit a uint32.
        gate_first_ = static_cast<std::uint32_t>(std::min(first, 4294967295.0));
        gate_end_ = static_cast<std::uint32_t>(std::min(end, 4294967295.0));
        info.gate = g.text + ": micro-time bins " + std::to_string(gate_first_) + " to " + std::to_string(gate_end_) +
                    " (excluded)" + (base.micro_unit_ns > 0.0 ? " of " + number(base.micro_unit_ns * 1e3) + " ps" : "");
    }
}

std::string PhotonSelector::channels_seen() const {
    std::string list;
    for (std::size_t c = 0; c < seen_.size(); ++c)
        if (seen_[c]) list += (list.empty() ? "" : ", ") + std::to_string(c);
    // Ascending and comma-separated, or "none" when no photon record was seen.
    return list.empty() ? "none" : list;
}

void PhotonSelector::beyond_64_bits(std::uint64_t time) const {
    throw Failure(name_ + ": a photon at " + std::to_string(time) + " time units lies beyond 2^64 ticks of " +
                  number(clock_ns_) + " ns");
}

void PhotonSelector::backwards(std::uint64_t record) const {
    throw Failure(name_ + ": the photon of record " + std::to_string(record) +
                  " lies before the photon kept last (its time goes backwards)");
}

void PhotonSelector::too_long(std::uint64_t gap, std::uint64_t record, std::uint64_t index) const {
    // The suggested clock is the whole span over 2^32 - 1 ticks, rounded up. Example: a gap of 5e9
    // ticks of 10 ns is 50 s, and 5e10 / 4294967295 is about 11.6, so it suggests 12 ns.
    const double seconds = static_cast<double>(gap) * clock_ns_ * 1e-9;
    const double coarser = std::ceil(static_cast<double>(gap) * clock_ns_ / 4294967295.0);
    throw Failure(name_ + ": inter-photon time " + std::to_string(index) + " (before the photon of record " +
                  std::to_string(record) + ") is " + std::to_string(gap) + " ticks of " + number(clock_ns_) + " ns (" +
                  number(seconds) + " s), beyond the 2^32 - 1 ticks of an inter-photon time; choose a coarser clock, "
                  "--clock " + number(coarser) + "ns or more");
}

}  // namespace fcs::host
