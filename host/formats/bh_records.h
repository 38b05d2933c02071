// Becker & Hickl FIFO records (.spc files), as the board's documentation of
// its FIFO data formats lays them out. The table below is the one list of the
// layouts this program reads. Every file starts with a header record of the
// same size that the acquisition software adds: the macro-time clock in
// units of 0.1 ns and a flag for raw (diagnostic) data.
//
// The ADC value counts backwards (the boards run the TAC in reversed
// start-stop), so the micro time is the highest ADC channel minus the ADC
// value, as the vendor's own software reports it.
#pragma once

#include <cstdint>

namespace fcs::host {

enum class SpcLayout {
    // 32 bits: MT 12 | R 4 | ADC 12 | MARK | GAP | MTOV | INVALID.
    // INVALID with MTOV (and no MARK): the number of macro-time overflows
    // in the low 28 bits. INVALID with MARK: a marker, R its inputs.
    kSpc130,
    // 48 bits: ADC 12 | INVALID | MTOV | GAP | 0, MT[23:16], R 8, MT[7:0], MT[15:8].
    kSpc600x4096,
    // 32 bits: ADC 8 | MT 17 | R 3 | 0 | GAP | MTOV | INVALID; INVALID with
    // MTOV: the number of overflows in the low 28 bits.
    kSpc600x256,
};

struct SpcFormat {
    SpcLayout layout;
    const char* name;
    unsigned record_bytes;
    std::uint64_t macro_period;  // macro-time ticks between overflows
    std::uint32_t adc_channels;
    unsigned highest_channel;
};

inline constexpr SpcFormat kSpcFormats[] = {
    {SpcLayout::kSpc130, "SPC-130/134/140/150/152/160/180/830 (32-bit records)", 4, 1u << 12, 4096, 15},
    {SpcLayout::kSpc600x4096, "SPC-600/630 4096-channel mode (48-bit records)", 6, 1u << 24, 4096, 255},
    {SpcLayout::kSpc600x256, "SPC-600/630 256-channel mode (32-bit records)", 4, 1u << 17, 256, 7},
};

inline const SpcFormat& spc_format(SpcLayout layout) { return kSpcFormats[static_cast<int>(layout)]; }

// One record, decoded.
struct SpcEvent {
    enum Kind { kPhoton, kMarker, kOverflows, kInvalid } kind;
    std::uint32_t overflows;  // macro-time overflows before this record: the MTOV flag, or the count of a kOverflows record
    bool gap;                 // records were lost just before this one
    std::uint32_t macro;      // photons and markers
    unsigned channel;         // photons: the routing bits
    std::uint32_t micro;      // photons: highest ADC channel - ADC
};

inline SpcEvent decode_spc(const unsigned char* b, SpcLayout layout) {
    switch (layout) {
        case SpcLayout::kSpc130: {
            const std::uint32_t w = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                    static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
            const bool invalid = w >> 31, mtov = (w >> 30) & 1, gap = (w >> 29) & 1, mark = (w >> 28) & 1;
            if (invalid && mtov && !mark) return {SpcEvent::kOverflows, w & 0x0FFFFFFFu, gap, 0, 0, 0};
            const std::uint32_t macro = w & 0xFFFu;
            if (mark) return {SpcEvent::kMarker, mtov, gap, macro, 0, 0};
            if (invalid) return {SpcEvent::kInvalid, 0, gap, 0, 0, 0};
            return {SpcEvent::kPhoton, mtov, gap, macro, (w >> 12) & 0xFu, 4095u - ((w >> 16) & 0xFFFu)};
        }
        case SpcLayout::kSpc600x4096: {
            const std::uint32_t w = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8;
            const bool invalid = (w >> 12) & 1, mtov = (w >> 13) & 1, gap = (w >> 14) & 1;
            // No overflow count record in this mode: INVALID keeps its MTOV flag.
            if (invalid) return {SpcEvent::kInvalid, mtov, gap, 0, 0, 0};
            const std::uint32_t macro = static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[5]) << 8 | b[4];
            return {SpcEvent::kPhoton, mtov, gap, macro, b[3], 4095u - (w & 0xFFFu)};
        }
        case SpcLayout::kSpc600x256: {
            const std::uint32_t w = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                    static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
            const bool invalid = w >> 31, mtov = (w >> 30) & 1, gap = (w >> 29) & 1;
            if (invalid && mtov) return {SpcEvent::kOverflows, w & 0x0FFFFFFFu, gap, 0, 0, 0};
            if (invalid) return {SpcEvent::kInvalid, 0, gap, 0, 0, 0};
            return {SpcEvent::kPhoton, mtov, gap, (w >> 8) & 0x1FFFFu, (w >> 25) & 0x7u, 255u - (w & 0xFFu)};
        }
    }
    return {SpcEvent::kInvalid, 0, false, 0, 0, 0};
}

}  // namespace fcs::host
