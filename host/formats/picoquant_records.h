// PicoQuant's TTTR records: 32-bit little-endian words whose layout the
// record type code of the file names. The table below is the one list of
// the codes this program reads.
#pragma once

#include <cstdint>

namespace fcs::host {

enum class RecordLayout {
    kPicoHarpT2,   // channel 4 | time tag 28; channel 15 is special: low 4 bits 0 overflow, else markers
    kPicoHarpT3,   // channel 4 | dtime 12 | nsync 16; channel 15 is special: dtime 0 overflow, else markers
    kHydraHarpT2,  // special 1 | channel 6 | time tag 25; special channel 63 overflow, 0 sync, 1-15 markers
    kHydraHarpT3,  // special 1 | channel 6 | dtime 15 | nsync 10; special channel 63 overflow, 1-15 markers
};

struct RecordType {
    std::uint32_t code;
    const char* name;
    RecordLayout layout;
    std::uint64_t overflow_period;  // in time tags (T2) or sync periods (T3)
    bool counted_overflows;         // an overflow record carries the number of overflows in its time field (0: one)
};

// The overflows an overflow record of `type` stands for: one for the types
// that count none; for the counting ones its time field, where 0 is the
// single overflow of the older records.
inline std::uint32_t overflows_of(std::uint32_t field, const RecordType& type) {
    return type.counted_overflows && field != 0 ? field : 1;
}

// Every record type of PicoQuant's documentation. The TimeHarp 260 and
// MultiHarp types appear in it both with and without the 0x01000000 version
// bit; both spellings are taken.
inline constexpr RecordType kRecordTypes[] = {
    {0x00010203, "PicoHarp T2", RecordLayout::kPicoHarpT2, 210698240, false},
    {0x00010303, "PicoHarp T3", RecordLayout::kPicoHarpT3, 65536, false},
    {0x00010204, "HydraHarp v1 T2", RecordLayout::kHydraHarpT2, 33552000, false},
    {0x00010304, "HydraHarp v1 T3", RecordLayout::kHydraHarpT3, 1024, false},
    {0x01010204, "HydraHarp v2 T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x01010304, "HydraHarp v2 T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x00010205, "TimeHarp 260 N T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x01010205, "TimeHarp 260 N T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x00010305, "TimeHarp 260 N T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x01010305, "TimeHarp 260 N T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x00010206, "TimeHarp 260 P T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x01010206, "TimeHarp 260 P T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x00010306, "TimeHarp 260 P T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x01010306, "TimeHarp 260 P T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x00010207, "MultiHarp T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x01010207, "MultiHarp T2", RecordLayout::kHydraHarpT2, 33554432, true},
    {0x00010307, "MultiHarp T3", RecordLayout::kHydraHarpT3, 1024, true},
    {0x01010307, "MultiHarp T3", RecordLayout::kHydraHarpT3, 1024, true},
};

// nullptr for a code not in the table.
const RecordType* find_record_type(std::uint32_t code);

inline bool is_t3(RecordLayout layout) {
    return layout == RecordLayout::kPicoHarpT3 || layout == RecordLayout::kHydraHarpT3;
}

inline unsigned highest_channel(RecordLayout layout) {
    return layout == RecordLayout::kPicoHarpT2 || layout == RecordLayout::kPicoHarpT3 ? 14 : 63;
}

// One record, decoded.
struct Event {
    enum Kind { kPhoton, kOverflow, kMarker } kind;
    std::uint32_t time;       // time tag or nsync; for an overflow, the number of overflows
    unsigned channel;         // photons
    std::uint32_t micro;      // dtime of T3 photons
};

inline Event decode_record(std::uint32_t r, const RecordType& type) {
    switch (type.layout) {
        case RecordLayout::kPicoHarpT2: {
            const unsigned channel = r >> 28;
            const std::uint32_t tag = r & 0x0FFFFFFFu;
            if (channel != 15) return {Event::kPhoton, tag, channel, 0};
            return (tag & 0xFu) == 0 ? Event{Event::kOverflow, 1, 0, 0} : Event{Event::kMarker, tag, 0, 0};
        }
        case RecordLayout::kPicoHarpT3: {
            const unsigned channel = r >> 28;
            const std::uint32_t dtime = (r >> 16) & 0xFFFu, nsync = r & 0xFFFFu;
            if (channel != 15) return {Event::kPhoton, nsync, channel, dtime};
            return dtime == 0 ? Event{Event::kOverflow, 1, 0, 0} : Event{Event::kMarker, nsync, 0, 0};
        }
        case RecordLayout::kHydraHarpT2: {
            const unsigned channel = (r >> 25) & 0x3Fu;
            const std::uint32_t tag = r & 0x1FFFFFFu;
            if ((r >> 31) == 0) return {Event::kPhoton, tag, channel, 0};
            if (channel == 63) return {Event::kOverflow, overflows_of(tag, type), 0, 0};
            return {Event::kMarker, tag, 0, 0};  // 0: sync event, 1 to 15: markers
        }
        case RecordLayout::kHydraHarpT3: {
            const unsigned channel = (r >> 25) & 0x3Fu;
            const std::uint32_t dtime = (r >> 10) & 0x7FFFu, nsync = r & 0x3FFu;
            if ((r >> 31) == 0) return {Event::kPhoton, nsync, channel, dtime};
            if (channel == 63) return {Event::kOverflow, overflows_of(nsync, type), 0, 0};
            return {Event::kMarker, nsync, 0, 0};
        }
    }
    return {Event::kMarker, 0, 0, 0};
}

}  // namespace fcs::host
