// Inter-photon times from any photon file: the one interface through which
// the acquisition and the conversion take their photons. A source is read
// once, front to back, in blocks; it keeps no photons, so a file of any length
// is read in the same memory. Which reader serves a file is decided by its
// content, never by its name.
#pragma once

#include "formats/byte_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// Micro-time gate of T3 photons: kept when lo <= micro-time < hi.
struct MicroTimeGate {
    double lo = 0.0, hi = 0.0;
    bool in_bins = false;  // lo and hi count the file's micro-time bins; else nanoseconds
    std::string text;      // as the user wrote it
};

// What the user asks of a recorded file.
struct ReadOptions {
    std::optional<double> clock_ns;                 // the tick; a recorded file has a default
    std::optional<std::string> clock_text;          // as written, for messages
    std::optional<std::vector<unsigned>> channels;  // detector channels kept; none: all of them
    std::optional<MicroTimeGate> gate;
    std::optional<double> tac_ns;                   // Becker & Hickl: the TAC range over its gain, for micro-times in ns
};

// What a source is, known once it is open.
struct SourceInfo {
    std::string format;        // "inter-photon time file", "PicoHarp PT3", "PicoQuant PTU", "Photon-HDF5"
    std::string record_type;   // "PicoHarp T3", "HydraHarp v2 T2", ...
    double clock_ns = 0.0;     // one tick of the inter-photon times
    std::string clock_source;  // where that tick came from, in words
    std::string channels;      // channels kept, in words ("all")
    std::string gate;          // micro-time gate in words; empty without one
};

// Counts so far; final once read() has returned 0.
struct SourceCounts {
    std::uint64_t records = 0;         // whole records read, of every kind
    std::uint64_t photons = 0;         // photon records
    std::uint64_t selected = 0;        // photons kept: one inter-photon time each after the first
    std::uint64_t markers = 0;         // marker (and sync) records, skipped
    std::uint64_t overflows = 0;       // overflow or wrap records
    std::uint64_t other_channels = 0;  // photons of channels not kept
    std::uint64_t gated_out = 0;       // photons outside the micro-time gate
    std::uint64_t extra_records = 0;   // whole records beyond the count the header declares, ignored
    std::uint64_t trailing_bytes = 0;  // bytes after the last whole record, ignored
    std::uint64_t data_gaps = 0;       // breaks between kept photons: records lost there (kBreakBefore)
    unsigned record_bytes = 4;         // the size of a record, for that warning
    std::uint64_t invalid = 0;         // records the board flagged invalid, skipped
    std::uint64_t gaps = 0;            // records flagged as following lost records (a FIFO overflow)
    double gap_span_ns = 0.0;          // the time between the records around those gaps, which holds what was lost
};

// The channel word that comes with each inter-photon time: the channel of
// the photon that ends it in the low 15 bits, and kBreakBefore when records
// were lost just before that photon (a gap in the data), so that no photon
// pair may span it. The inter-photon time across a break is still the time
// between the two photons as the records give it.
inline constexpr std::uint16_t kChannelMask = 0x7FFF;
inline constexpr std::uint16_t kBreakBefore = 0x8000;
inline constexpr unsigned kHighestChannel = kChannelMask;

class IptSource {
public:
    virtual ~IptSource() = default;

    // Up to `capacity` inter-photon times in clock ticks, in order, and with
    // `channels` (may be nullptr) the channel word of each (see kBreakBefore).
    // Fewer only at the end of the input, then 0 at every later call. Throws
    // Failure naming the file and the problem (a bad header, a gap beyond 32
    // bits, a read error, ...).
    std::size_t read(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) {
        return fill(times, channels, capacity);
    }
    std::size_t read(std::uint32_t* times, std::size_t capacity) { return fill(times, nullptr, capacity); }

    // The channel of the first kept photon, which has no inter-photon time of
    // its own; known once a read has returned a time (0 for sources without
    // channels).
    virtual std::uint16_t first_channel() const = 0;

    virtual const SourceInfo& info() const = 0;
    virtual const SourceCounts& counts() const = 0;
    // The input's bytes consumed so far, and its length when known.
    virtual std::uint64_t bytes_read() const = 0;
    virtual std::optional<std::uint64_t> bytes_total() const = 0;

protected:
    // What read() does; `channels` may be nullptr.
    virtual std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) = 0;
};

// Opens `path` ("-": standard input), looks at its first bytes and returns
// the reader of its format; those bytes stay to be read.
// Throws Failure for a file that cannot be opened, a header that is not
// what it claims, options that do not fit the format (an inter-photon time
// file needs --clock and has no channels or micro-times).
std::unique_ptr<IptSource> open_ipt_source(const std::string& path, const ReadOptions& options);

// The same on bytes already at hand; `name` stands for the file in messages.
// Photon-HDF5 needs a file of its own and is not read this way.
std::unique_ptr<IptSource> open_ipt_source(std::unique_ptr<ByteInput> input, const std::string& name,
                                           const ReadOptions& options);

// The warnings for what a source left unread at its end (records beyond the
// declared count, bytes that make no whole record) and for the records the
// board flagged (invalid, or after lost records), from its final counts.
std::vector<std::string> ignored_input_warnings(const std::string& name, const SourceCounts& counts);

// True when `path` can be opened a second time to read it again from the
// start: a regular file, not a pipe, a device or "-".
bool can_read_again(const std::string& path);

}  // namespace fcs::host
