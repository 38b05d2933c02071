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

// A PicoHarp 300 file of file format version 2.0: T3 (.pt3, mode 3) or T2
// (.pt2, mode 2).
std::string pt3_file(const std::vector<std::uint32_t>& records, std::int32_t sync_rate_hz, float resolution_ns,
                     std::int32_t declared = -1, std::int32_t mode = 3);

// A HydraHarp 400 file (.ht3 or .ht2) of file format version 1.0 or 2.0,
// with `inputs` input channels and an imaging header of `image_words`.
struct HydraHarpSettings {
    std::string version = "2.0";
    std::int32_t mode = 3;  // 3: T3, 2: T2
    std::int32_t sync_rate_hz = 80000000;
    double resolution_ps = 4.0;       // T3 micro-time bin
    double base_resolution_ps = 1.0;  // T2 time tag
    std::int32_t inputs = 2, image_words = 0;
    std::int64_t declared = -1;
};
std::string hydraharp_file(const std::vector<std::uint32_t>& records, const HydraHarpSettings& s);

// Becker & Hickl FIFO files, from the board's documentation of its formats.
enum class SpcLayout { k130, k600x4096, k600x256 };
struct SpcPhoton {
    enum Kind { kPhoton, kMarker, kInvalid } kind = kPhoton;
    std::uint64_t time = 0;  // macro-time ticks
    unsigned channel = 0;    // routing bits (markers: their marker bits, SPC-130 layout only)
    std::uint32_t micro = 0; // micro time: the highest ADC channel minus the ADC value written
    bool gap = false;        // flagged: records were lost before it
};
// The header record with the clock in 0.1 ns, then the records: a single
// overflow as the MTOV flag of the next record; several as an overflow count
// record (32-bit layouts; with or without the flag on the next record, by
// turns) or as invalid records with MTOV (48-bit layout).
std::string spc_file(SpcLayout layout, std::uint32_t clock_tenths_ns, const std::vector<SpcPhoton>& events,
                     bool raw = false);
std::uint64_t spc_macro_period(SpcLayout layout);
// The text part of a set-up file naming `module`, with its TAC range (s) and gain.
std::string spc_setup_file(const std::string& module, double tac_range_s, int tac_gain);

// A Photon-HDF5 file of one spot; empty detectors or nanotimes are left out.
void write_photon_hdf5(const std::string& path, const std::vector<std::int64_t>& timestamps, double unit_s,
                       const std::vector<std::uint8_t>& detectors, const std::vector<std::uint16_t>& nanotimes,
                       double tcspc_unit_s);

// The records as the little-endian bytes of a file.
std::string record_bytes(const std::vector<std::uint32_t>& records);

}  // namespace fcs::test
