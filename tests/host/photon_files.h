// Photon files written from PicoQuant's and Photon-HDF5's documented
// layouts, for the tests of the readers: a list of events (photons with
// channel and micro-time, markers) in, the bytes of a file out, with the
// overflow records that the times need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::test {

struct PhotonEvent {
    std::uint64_t time = 0;  // absolute, in sync periods (T3) or time tags (T2)
    unsigned channel = 0;
    std::uint32_t micro = 0;  // T3 micro-time bin
    bool marker = false;      // a marker record (channel holds its marker bits) instead of a photon
};

// The record layouts of PicoQuant's documentation.
enum class Layout { kPicoHarpT2, kPicoHarpT3, kHydraHarpT2, kHydraHarpT3 };

struct RecordFormat {
    std::uint32_t code;       // TTResultFormat_TTTRRecType
    const char* name;
    Layout layout;
    std::uint64_t period;     // overflow period in time units
    bool counted;             // overflow records carry their number of overflows
};

// Every record type the documentation lists.
const std::vector<RecordFormat>& record_formats();

bool is_t3(Layout layout);

// The records of `events` (sorted by time), with overflows as needed; a
// marker record sits at the event's time. Counted overflows are split
// into records of at most the field's largest count; a run of more than one
// starts with a record of count 0, which stands for one overflow.
std::vector<std::uint32_t> encode_records(const RecordFormat& format, const std::vector<PhotonEvent>& events);

// A PTU file: preamble, tags (a string tag among them), Header_End, records.
// `declared` < 0 declares the records given.
struct PtuSettings {
    double global_resolution_s = 0.0;  // sync period (T3) or time-tag resolution (T2)
    double resolution_s = 0.0;         // micro-time bin (T3)
    std::int64_t declared = -1;
};
std::string ptu_file(const RecordFormat& format, const std::vector<std::uint32_t>& records, const PtuSettings& s);

// A PicoHarp 300 T3 file of file format version 2.0.
std::string pt3_file(const std::vector<std::uint32_t>& records, std::int32_t sync_rate_hz, float resolution_ns,
                     std::int32_t declared = -1);

// A Photon-HDF5 file of one spot; empty detectors or nanotimes are left out.
void write_photon_hdf5(const std::string& path, const std::vector<std::int64_t>& timestamps, double unit_s,
                       const std::vector<std::uint8_t>& detectors, const std::vector<std::uint16_t>& nanotimes,
                       double tcspc_unit_s);

// The records as the little-endian bytes of a file.
std::string record_bytes(const std::vector<std::uint32_t>& records);

}  // namespace fcs::test
