// From the photons of a recorded file to inter-photon times: the channel and
// micro-time selection, the tick (floor of each photon's absolute time over
// the clock period, so no rounding error accumulates along the file) and the
// gap to the photon before, which must fit 32 unsigned bits.
#pragma once

#include "formats/photon_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::host {

// How a file counts time.
struct TimeBase {
    double unit_ns = 0.0;        // one unit of the absolute times (the sync period for T3, the resolution for T2)
    bool t3 = false;             // the unit is a sync period
    double micro_unit_ns = 0.0;  // one micro-time bin; 0 without micro-times or when its width is unknown:
    std::string micro_unknown;   // then why, when the records carry micro-times in bins of unknown width
    unsigned max_channel = 0;    // highest channel number the records can carry, at most kHighestChannel
    std::string unit_source;     // where the unit comes from, for the summary
};

// The tick that T2 records and fine Photon-HDF5 units default to: fine
// enough for FCS, coarse enough that gaps of up to 42 s fit 32 bits.
inline constexpr double kDefaultFineClockNs = 10.0;

class PhotonSelector {
public:
    // Fills the clock, channel and gate lines of `info`; throws Failure when
    // the options do not fit the file (a gate without micro-times, a channel
    // the records cannot carry, a clock the file does not give).
    PhotonSelector(const std::string& name, const ReadOptions& options, const TimeBase& base, SourceInfo& info);

    // One photon record: its absolute time in file units, channel and
    // micro-time bin. Returns true with the inter-photon time in `gap` (and,
    // unless `word` is nullptr, its channel word there) when the photon is
    // kept and is not the first. `record` numbers it for messages.
    bool photon(std::uint64_t time, unsigned channel, std::uint32_t micro, std::uint64_t record, SourceCounts& counts,
                std::uint32_t& gap, std::uint16_t* word) {
        ++counts.photons;
        if (channel < seen_.size()) seen_[channel] = true;
        if (!keep_all_ && (channel >= keep_.size() || !keep_[channel])) {
            ++counts.other_channels;
            return false;
        }
        if (gated_ && (micro < gate_first_ || micro >= gate_end_)) {
            ++counts.gated_out;
            return false;
        }
        ++counts.selected;
        const std::uint64_t ticks = to_ticks(time);
        const bool first = counts.selected == 1;
        const std::uint64_t before = last_;
        last_ = ticks;
        if (first) {
            first_channel_ = static_cast<std::uint16_t>(channel);
            lost_ = false;  // nothing before the first photon to pair across
            return false;
        }
        if (ticks < before) backwards(record);
        if (ticks - before > 0xFFFFFFFFu) too_long(ticks - before, record, counts.selected - 1);
        gap = static_cast<std::uint32_t>(ticks - before);
        std::uint16_t w = static_cast<std::uint16_t>(channel);
        if (lost_) [[unlikely]] {
            w |= kBreakBefore;
            ++counts.data_gaps;
            lost_ = false;
        }
        if (word) *word = w;
        return true;
    }

    // Records were lost here (the instrument said so): the next kept photon
    // carries kBreakBefore.
    void records_lost() { lost_ = true; }

    std::uint16_t first_channel() const { return first_channel_; }

    // The channels that photons came on, in words ("1, 2").
    std::string channels_seen() const;

private:
    std::uint64_t to_ticks(std::uint64_t time) const {
        // Every photon's own time, so that no rounding error accumulates.
        if (divisor_ == 1) return time;
        if (divisor_ > 1) return time / divisor_;
        const long double ticks = static_cast<long double>(time) * scale_;
        if (!(ticks < 18446744073709551616.0L)) beyond_64_bits(time);
        return static_cast<std::uint64_t>(ticks);
    }
    [[noreturn]] void beyond_64_bits(std::uint64_t time) const;
    [[noreturn]] void backwards(std::uint64_t record) const;
    [[noreturn]] void too_long(std::uint64_t gap, std::uint64_t record, std::uint64_t index) const;

    std::string name_;
    double clock_ns_ = 0.0;
    std::uint64_t divisor_ = 0;  // ticks = time / divisor_ when the clock is a whole number of units; else:
    long double scale_ = 0.0L;   // ticks = floor(time * unit / clock)
    bool keep_all_ = true;
    std::vector<bool> keep_;
    std::vector<bool> seen_;
    bool gated_ = false;
    std::uint32_t gate_first_ = 0, gate_end_ = 0;  // micro-time bins kept: [first, end)
    std::uint64_t last_ = 0;
    std::uint16_t first_channel_ = 0;
    bool lost_ = false;
};

}  // namespace fcs::host
