// What every fuzz target of the photon file readers shares: the first byte
// of an input chooses the reading options, the rest is the file; a Failure
// is an expected answer to a bad file, anything else (a crash, undefined
// behaviour, a broken promise of the reader) is a finding.
#pragma once

#include "formats/photon_source.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace fcs::fuzz {

inline host::ReadOptions options_from(std::uint8_t flags) {
    host::ReadOptions o;
    if (flags & 1) o.clock_ns = (flags & 2) ? 12.5 : 1e-3 * (1 + (flags >> 5));  // coarse, or a clock finer than most units
    if (flags & 4) o.channels = std::vector<unsigned>{static_cast<unsigned>(flags >> 4 & 3), 1u};
    if (flags & 8) {
        host::MicroTimeGate g;
        g.in_bins = flags & 16;
        g.lo = g.in_bins ? 10 : 0.05;
        g.hi = g.in_bins ? 3000 : 5.0;
        g.text = "fuzz";
        o.gate = g;
    }
    return o;
}

inline bool kept(const host::ReadOptions& options, unsigned channel) {
    if (!options.channels) return true;
    for (unsigned c : *options.channels)
        if (c == channel) return true;
    return false;
}

// Reads the whole source in small blocks, with and without channels, and
// checks what a reader promises: never more times than asked for, 0 only at
// the end and ever after, channels that were asked for, counts that add up.
inline void drain(host::IptSource& source, const host::ReadOptions& options) {
    std::uint32_t times[257];
    std::uint16_t channels[257];
    std::uint64_t total = 0, breaks = 0;
    for (int round = 0;; ++round) {
        const std::size_t capacity = 1 + static_cast<std::size_t>(round * 37 % 256);
        const bool with_channels = round % 2 == 0;
        const std::size_t got = source.read(times, with_channels ? channels : nullptr, capacity);
        if (got > capacity) std::abort();
        if (total == 0 && got > 0 && !kept(options, source.first_channel())) std::abort();
        for (std::size_t i = 0; with_channels && i < got; ++i) {
            if (!kept(options, channels[i] & host::kChannelMask)) std::abort();
            breaks += (channels[i] & host::kBreakBefore) != 0;
        }
        total += got;
        if (got == 0) break;
    }
    if (source.read(times, 16) != 0) std::abort();
    const host::SourceCounts& c = source.counts();
    if (c.selected > c.photons) std::abort();
    if (c.selected > 0 && total != c.selected - 1) std::abort();
    if (c.photons + c.markers + c.overflows + c.invalid != c.records && source.info().format != "inter-photon time file")
        std::abort();
    if (c.gaps > c.records || !(c.gap_span_ns >= 0.0)) std::abort();
    if (c.other_channels + c.gated_out + c.selected != c.photons) std::abort();
    if (breaks > c.data_gaps || c.data_gaps > total) std::abort();
    if (auto size = source.bytes_total(); size && source.bytes_read() > *size) std::abort();
}

template <typename Open>
int run(const std::uint8_t* data, std::size_t size, Open open) {
    if (size == 0) return 0;
    try {
        const host::ReadOptions options = options_from(data[0]);
        std::unique_ptr<host::IptSource> source = open(data + 1, size - 1, options);
        drain(*source, options);
    } catch (const host::Failure&) {
    } catch (const std::bad_alloc&) {
        std::abort();  // no reader allocates by what a file claims
    }
    return 0;
}

}  // namespace fcs::fuzz
