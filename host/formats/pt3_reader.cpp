// The legacy PicoHarp 300 files (.pt3 in T3 mode, .pt2 in T2 mode, file
// format version 2.0): an ASCII header, a binary header, one board header per
// board, the TTTR header with an optional imaging header, then the records of
// PicoHarp T3 or T2 type. T2 time tags count 4 ps.
//
//   ASCII header     328 bytes: Ident[16] "PicoHarp 300", FormatVersion[6],
//                    CreatorName[18], CreatorVersion[12], FileTime[18],
//                    CRLF[2], Comment[256]
//   binary header    208 bytes: 18 int32 (Curves, BitsPerRecord,
//                    RoutingChannels, NumberOfBoards, ActiveCurve,
//                    MeasurementMode, SubMode, RangeNo, Offset, Tacq, StopAt,
//                    StopOnOvfl, Restart, display settings), display curves
//                    and parameters, repeat settings, ScriptName[20]
//   board header     156 bytes each: HardwareIdent[16], HardwareVersion[8],
//                    6 int32 (serial, SyncDivider, CFD settings), float
//                    Resolution (ns), router settings
//   TTTR header      36 bytes: ExtDevices, Reserved1, Reserved2, CntRate0
//                    (sync rate, Hz), CntRate1, StopAfter, StopReason,
//                    Records, ImgHdrSize (int32 words that follow)
#include "formats/readers.h"

#include "failure.h"
#include "formats/tttr_records.h"

#include <cstring>
#include <string>

namespace fcs::host {

namespace {

constexpr std::size_t kAsciiHeader = 328;
constexpr std::size_t kBinaryHeader = 208;
constexpr std::size_t kBoardHeader = 156;
constexpr std::size_t kTttrHeader = 36;
constexpr int kMostBoards = 4;
constexpr std::int64_t kMostImageWords = 1 << 20;
constexpr double kPicoHarpT2TagNs = 0.004;

std::int32_t int32_at(const unsigned char* b) { return static_cast<std::int32_t>(le32(b)); }

float float_at(const unsigned char* b) {
    const std::uint32_t bits = le32(b);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string text_at(const unsigned char* b, std::size_t n) {
    std::size_t len = 0;
    while (len < n && b[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(b), len);
}

}  // namespace

// The ASCII header's identifier: "PicoHarp 300" for .pt3 and .pt2 alike.
bool looks_like_pt3(const unsigned char* b, std::size_t n) {
    return n >= 12 && std::memcmp(b, "PicoHarp 300", 12) == 0;
}

std::unique_ptr<IptSource> read_pt3_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options) {
    const std::string name = bytes->name();
    const auto cut_short = [&](const char* part) {
        return Failure(name + ": the PicoHarp header is cut short (the file ends inside its " + part + ")");
    };
    unsigned char head[kAsciiHeader + kBinaryHeader];
    if (!bytes->read_exact(head, sizeof head)) throw cut_short("ASCII and binary headers");
    const std::string version = text_at(head + 16, 6);
    if (version != "2.0")
        throw Failure(name + ": PicoHarp file format version '" + version + "' is not read (only 2.0)");
    const unsigned char* bin = head + kAsciiHeader;
    const std::int32_t bits_per_record = int32_at(bin + 4);
    const std::int32_t boards = int32_at(bin + 12);
    const std::int32_t mode = int32_at(bin + 20);
    if (mode != 2 && mode != 3)
        throw Failure(name + ": a PicoHarp file of measurement mode " + std::to_string(mode) +
                      "; only T2 and T3 modes (2 and 3: .pt2 and .pt3 files) are read");
    const bool t3 = mode == 3;
    if (bits_per_record != 32)
        throw Failure(name + ": records of " + std::to_string(bits_per_record) + " bits; PicoHarp T" +
                      std::to_string(mode) + " records have 32");
    if (boards < 1 || boards > kMostBoards)
        throw Failure(name + ": the header gives " + std::to_string(boards) + " boards (1 to " +
                      std::to_string(kMostBoards) + " expected)");

    unsigned char board[kBoardHeader];
    if (!bytes->read_exact(board, sizeof board)) throw cut_short("board header");
    const float resolution_ns = float_at(board + 48);
    if (bytes->skip(kBoardHeader * static_cast<std::uint64_t>(boards - 1)) != kBoardHeader * static_cast<std::uint64_t>(boards - 1))
        throw cut_short("board headers");

    unsigned char tttr[kTttrHeader];
    if (!bytes->read_exact(tttr, sizeof tttr)) throw cut_short("TTTR header");
    const std::int32_t sync_rate = int32_at(tttr + 12);
    const std::int32_t records = int32_at(tttr + 28);
    const std::int32_t image_words = int32_at(tttr + 32);
    if (records < 0) throw Failure(name + ": the header declares " + std::to_string(records) + " records");
    if (image_words < 0 || image_words > kMostImageWords)
        throw Failure(name + ": the imaging header of " + std::to_string(image_words) + " words is out of range");
    if (bytes->skip(4 * static_cast<std::uint64_t>(image_words)) != 4 * static_cast<std::uint64_t>(image_words))
        throw cut_short("imaging header");

    TttrHeader h;
    h.format = t3 ? "PicoHarp PT3" : "PicoHarp PT2";
    h.type = find_record_type(t3 ? 0x00010303 : 0x00010203);
    h.records = static_cast<std::uint64_t>(records);
    h.base.t3 = t3;
    h.base.max_channel = highest_channel(h.type->layout);
    if (t3) h.base.micro_unit_ns = resolution_ns > 0.0f ? static_cast<double>(resolution_ns) : 0.0;
    if (!t3) {
        h.base.unit_ns = kPicoHarpT2TagNs;
        h.base.unit_source = "the PicoHarp's T2 time tag, 4 ps";
    } else {
        set_sync_period(h.base, sync_rate, options, name);
    }
    return read_tttr_records(std::move(bytes), h, options);
}

}  // namespace fcs::host
