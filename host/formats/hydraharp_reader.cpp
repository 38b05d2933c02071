// The legacy HydraHarp 400 files (.ht3 in T3 mode, .ht2 in T2 mode, file
// format versions 1.0 and 2.0, whose records are HydraHarp v1 and v2 records):
//
//   ASCII header     328 bytes: Ident[16] "HydraHarp", FormatVersion[6],
//                    CreatorName[18], CreatorVersion[12], FileTime[18],
//                    CRLF[2], Comment[256]
//   binary header    208 bytes: Curves, BitsPerRecord, ActiveCurve,
//                    MeasMode, SubMode, Binning (int32), Resolution (double,
//                    ps: the T3 micro-time bin), display and repeat settings,
//                    ScriptName[20]
//   hardware header  160 bytes: HardwareIdent[16], HardwarePartNo[8],
//                    HardwareSerial, nModulesPresent, 10 module codes (int32
//                    pairs), BaseResolution (double, ps: the T2 time tag),
//                    InputsEnabled (int64), InpChansPresent, RefClockSource,
//                    ExtDevices, MarkerSettings, sync settings (4 int32)
//   inputs           16 bytes per input channel (module, CFD level, zero
//                    cross, offset), then one int32 count rate per channel
//   TTTR header      24 bytes: SyncRate (Hz), StopAfter, StopReason,
//                    ImgHdrSize (int32 words that follow), NumRecords (int64)
#include "formats/readers.h"

#include "failure.h"
#include "formats/tttr_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace fcs::host {

namespace {

constexpr std::size_t kAsciiHeader = 328;
constexpr std::size_t kBinaryHeader = 208;
constexpr std::size_t kHardwareHeader = 160;
constexpr std::size_t kInputSettings = 16, kInputRate = 4;
constexpr std::size_t kTttrHeader = 24;
constexpr std::int32_t kMostInputs = 64;
constexpr std::int32_t kMostImageWords = 1 << 20;

double double_at(const unsigned char* b) {
    const std::uint64_t bits = le64(b);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

}  // namespace

bool looks_like_hydraharp(const unsigned char* b, std::size_t n) {
    return n >= 10 && std::memcmp(b, "HydraHarp", 9) == 0 && (b[9] == 0 || b[9] == ' ');
}

std::unique_ptr<IptSource> read_hydraharp_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options) {
    const std::string name = bytes->name();
    const auto cut_short = [&](const char* part) {
        return Failure(name + ": the HydraHarp header is cut short (the file ends inside its " + part + ")");
    };
    unsigned char head[kAsciiHeader + kBinaryHeader];
    if (!bytes->read_exact(head, sizeof head)) throw cut_short("ASCII and binary headers");
    std::size_t len = 0;
    while (len < 6 && head[16 + len] != 0) ++len;
    const std::string version(reinterpret_cast<const char*>(head + 16), len);
    if (version != "1.0" && version != "2.0")
        throw Failure(name + ": HydraHarp file format version '" + version + "' is not read (only 1.0 and 2.0)");
    const unsigned char* bin = head + kAsciiHeader;
    const auto bits_per_record = static_cast<std::int32_t>(le32(bin + 4));
    const auto mode = static_cast<std::int32_t>(le32(bin + 12));
    const double resolution_ps = double_at(bin + 24);
    if (mode != 2 && mode != 3)
        throw Failure(name + ": a HydraHarp file of measurement mode " + std::to_string(mode) +
                      "; only T2 and T3 modes (2 and 3: .ht2 and .ht3 files) are read");
    if (bits_per_record != 32)
        throw Failure(name + ": records of " + std::to_string(bits_per_record) + " bits; HydraHarp records have 32");

    unsigned char hardware[kHardwareHeader];
    if (!bytes->read_exact(hardware, sizeof hardware)) throw cut_short("hardware header");
    const double base_resolution_ps = double_at(hardware + 112);
    const auto inputs = static_cast<std::int32_t>(le32(hardware + 128));
    if (inputs < 0 || inputs > kMostInputs)
        throw Failure(name + ": the header gives " + std::to_string(inputs) + " input channels (0 to " +
                      std::to_string(kMostInputs) + " expected)");
    const std::uint64_t input_bytes = static_cast<std::uint64_t>(inputs) * (kInputSettings + kInputRate);
    if (bytes->skip(input_bytes) != input_bytes) throw cut_short("input channel settings");

    unsigned char tttr[kTttrHeader];
    if (!bytes->read_exact(tttr, sizeof tttr)) throw cut_short("TTTR header");
    const auto sync_rate = static_cast<std::int32_t>(le32(tttr));
    const auto image_words = static_cast<std::int32_t>(le32(tttr + 12));
    const auto records = static_cast<std::int64_t>(le64(tttr + 16));
    if (records < 0) throw Failure(name + ": the header declares " + std::to_string(records) + " records");
    if (image_words < 0 || image_words > kMostImageWords)
        throw Failure(name + ": the imaging header of " + std::to_string(image_words) + " words is out of range");
    if (bytes->skip(4 * static_cast<std::uint64_t>(image_words)) != 4 * static_cast<std::uint64_t>(image_words))
        throw cut_short("imaging header");

    const bool t3 = mode == 3;
    TttrHeader h;
    h.format = t3 ? "HydraHarp HT3 " + version : "HydraHarp HT2 " + version;
    h.type = find_record_type((version == "1.0" ? 0x00010004u : 0x01010004u) | (t3 ? 0x300u : 0x200u));
    h.records = static_cast<std::uint64_t>(records);
    h.base.t3 = t3;
    h.base.max_channel = highest_channel(h.type->layout);
    const auto usable = [](double ps) { return ps > 0.0 && std::isfinite(ps) && ps < 1e9; };
    if (!t3) {
        if (!usable(base_resolution_ps))
            throw Failure(name + ": the header gives no usable time resolution (BaseResolution " +
                          number(base_resolution_ps) + " ps)");
        h.base.unit_ns = base_resolution_ps * 1e-3;
        h.base.unit_source = "the time resolution of the header, " + number(base_resolution_ps) + " ps";
    } else {
        if (usable(resolution_ps)) h.base.micro_unit_ns = resolution_ps * 1e-3;
        set_sync_period(h.base, sync_rate, options, name);
    }
    return read_tttr_records(std::move(bytes), h, options);
}

}  // namespace fcs::host
