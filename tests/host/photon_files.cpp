#include "photon_files.h"

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fcs::test {

const std::vector<RecordFormat>& record_formats() {
    static const std::vector<RecordFormat> formats = {
        {0x00010203, "PicoHarp T2", Layout::kPicoHarpT2, 210698240, false},
        {0x00010303, "PicoHarp T3", Layout::kPicoHarpT3, 65536, false},
        {0x00010204, "HydraHarp v1 T2", Layout::kHydraHarpT2, 33552000, false},
        {0x00010304, "HydraHarp v1 T3", Layout::kHydraHarpT3, 1024, false},
        {0x01010204, "HydraHarp v2 T2", Layout::kHydraHarpT2, 33554432, true},
        {0x01010304, "HydraHarp v2 T3", Layout::kHydraHarpT3, 1024, true},
        {0x00010205, "TimeHarp 260 N T2", Layout::kHydraHarpT2, 33554432, true},
        {0x00010305, "TimeHarp 260 N T3", Layout::kHydraHarpT3, 1024, true},
        {0x00010206, "TimeHarp 260 P T2", Layout::kHydraHarpT2, 33554432, true},
        {0x00010306, "TimeHarp 260 P T3", Layout::kHydraHarpT3, 1024, true},
        {0x00010207, "MultiHarp T2", Layout::kHydraHarpT2, 33554432, true},
        {0x00010307, "MultiHarp T3", Layout::kHydraHarpT3, 1024, true},
        {0x01010205, "TimeHarp 260 N T2", Layout::kHydraHarpT2, 33554432, true},
        {0x01010305, "TimeHarp 260 N T3", Layout::kHydraHarpT3, 1024, true},
        {0x01010206, "TimeHarp 260 P T2", Layout::kHydraHarpT2, 33554432, true},
        {0x01010306, "TimeHarp 260 P T3", Layout::kHydraHarpT3, 1024, true},
        {0x01010207, "MultiHarp T2", Layout::kHydraHarpT2, 33554432, true},
        {0x01010307, "MultiHarp T3", Layout::kHydraHarpT3, 1024, true},
    };
    return formats;
}

bool is_t3(Layout layout) { return layout == Layout::kPicoHarpT3 || layout == Layout::kHydraHarpT3; }

namespace {

// The time field of a record, and the largest count an overflow record holds.
std::uint64_t time_field_span(Layout layout) {
    switch (layout) {
        case Layout::kPicoHarpT2: return 1ull << 28;
        case Layout::kPicoHarpT3: return 1ull << 16;
        case Layout::kHydraHarpT2: return 1ull << 25;
        case Layout::kHydraHarpT3: return 1ull << 10;
    }
    return 0;
}

std::uint32_t overflow_record(Layout layout, std::uint32_t count) {
    switch (layout) {
        case Layout::kPicoHarpT2: return 0xFu << 28;                  // channel 15, low 4 bits 0
        case Layout::kPicoHarpT3: return 0xFu << 28;                  // channel 15, dtime 0
        case Layout::kHydraHarpT2: return 1u << 31 | 63u << 25 | count;  // special, channel 63
        case Layout::kHydraHarpT3: return 1u << 31 | 63u << 25 | count;
    }
    return 0;
}

std::uint32_t event_record(Layout layout, const PhotonEvent& e, std::uint32_t field) {
    switch (layout) {
        case Layout::kPicoHarpT2:
            return e.marker ? (0xFu << 28 | (field & ~0xFu) | (e.channel & 0xFu)) : (e.channel << 28 | field);
        case Layout::kPicoHarpT3:
            return e.marker ? (0xFu << 28 | (e.channel & 0xFu) << 16 | field) : (e.channel << 28 | e.micro << 16 | field);
        case Layout::kHydraHarpT2:
        case Layout::kHydraHarpT3: {
            const std::uint32_t micro = layout == Layout::kHydraHarpT3 ? e.micro << 10 : 0;
            return (e.marker ? 1u << 31 : 0u) | e.channel << 25 | micro | field;
        }
    }
    return 0;
}

void put32(std::string& s, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) s += static_cast<char>((v >> (8 * b)) & 0xFF);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}
void put_text(std::string& s, const std::string& text, std::size_t width) {
    std::string t = text;
    t.resize(width, '\0');
    s += t;
}

void tag(std::string& s, const std::string& id, std::uint32_t type, std::uint64_t value) {
    put_text(s, id, 32);
    put32(s, 0xFFFFFFFFu);
    put32(s, type);
    put64(s, value);
}

std::uint64_t bits_of(double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

}  // namespace

std::vector<std::uint32_t> encode_records(const RecordFormat& f, const std::vector<PhotonEvent>& events) {
    std::vector<std::uint32_t> records;
    const std::uint64_t most = f.counted ? time_field_span(f.layout) - 1 : 1;
    std::uint64_t overflows = 0;
    for (const PhotonEvent& e : events) {
        const std::uint64_t needed = e.time / f.period;
        // A run of several overflows opens with a record of count 0, which
        // stands for one overflow, as the counting types' older records do.
        if (f.counted && needed - overflows > 1) {
            records.push_back(overflow_record(f.layout, 0));
            ++overflows;
        }
        while (overflows < needed) {
            const std::uint64_t n = std::min(most, needed - overflows);
            // HydraHarp v1 overflow records always stand for one overflow,
            // whatever their time field holds.
            const auto field = static_cast<std::uint32_t>(f.counted ? n : 5);
            records.push_back(overflow_record(f.layout, field));
            overflows += n;
        }
        const std::uint64_t field = e.time - overflows * f.period;
        if (field >= time_field_span(f.layout)) throw std::logic_error("a time field beyond its bits");
        records.push_back(event_record(f.layout, e, static_cast<std::uint32_t>(field)));
    }
    return records;
}

std::string record_bytes(const std::vector<std::uint32_t>& records) {
    std::string bytes;
    for (const std::uint32_t r : records) put32(bytes, r);
    return bytes;
}

std::string ptu_file(const RecordFormat& f, const std::vector<std::uint32_t>& records, const PtuSettings& s) {
    std::string b;
    put_text(b, "PQTTTR", 8);
    put_text(b, "1.0.00", 8);
    const std::string guid = "{12345678-1234-1234-1234-123456789ABC}";
    tag(b, "File_GUID", 0x4001FFFF, 40);
    put_text(b, guid, 40);
    tag(b, "Measurement_Mode", 0x10000008, is_t3(f.layout) ? 3 : 2);
    tag(b, "TTResultFormat_TTTRRecType", 0x10000008, f.code);
    tag(b, "TTResult_NumberOfRecords", 0x10000008,
        static_cast<std::uint64_t>(s.declared < 0 ? static_cast<std::int64_t>(records.size()) : s.declared));
    tag(b, "MeasDesc_GlobalResolution", 0x20000008, bits_of(s.global_resolution_s));
    if (s.resolution_s > 0) tag(b, "MeasDesc_Resolution", 0x20000008, bits_of(s.resolution_s));
    tag(b, "Header_End", 0xFFFF0008, 0);
    return b + record_bytes(records);
}

std::string pt3_file(const std::vector<std::uint32_t>& records, std::int32_t sync_rate_hz, float resolution_ns,
                     std::int32_t declared, std::int32_t mode) {
    std::string b;
    put_text(b, "PicoHarp 300", 16);
    put_text(b, "2.0", 6);
    put_text(b, "tests", 18);
    put_text(b, "1.0", 12);
    put_text(b, "01/01/26 00:00:00", 18);
    b += "\r\n";
    put_text(b, "synthetic", 256);
    // Binary header: 18 int32 (Curves, BitsPerRecord, RoutingChannels,
    // NumberOfBoards, ActiveCurve, MeasurementMode, ...), then 136 bytes.
    const std::int32_t binary[18] = {0, 32, 4, 1, 0, mode, 0, 2, 0, 1000, 0, 0, 0, 1, 0, 66, 1, 65535};
    for (const std::int32_t v : binary) put32(b, static_cast<std::uint32_t>(v));
    b.append(64 + 36 + 16 + 20, '\0');
    // Board header: ident, version, 6 int32, Resolution, 26 int32.
    put_text(b, "PicoHarp 300", 16);
    put_text(b, "2.0", 8);
    b.append(24, '\0');
    std::uint32_t res;
    std::memcpy(&res, &resolution_ns, sizeof res);
    put32(b, res);
    b.append(8 + 96, '\0');
    // TTTR header: ExtDevices, Reserved1, Reserved2, CntRate0, CntRate1,
    // StopAfter, StopReason, Records, ImgHdrSize.
    const std::int32_t count = declared < 0 ? static_cast<std::int32_t>(records.size()) : declared;
    const std::int32_t tttr[9] = {0, 0, 0, sync_rate_hz, 1000, 0, 1, count, 0};
    for (const std::int32_t v : tttr) put32(b, static_cast<std::uint32_t>(v));
    return b + record_bytes(records);
}

std::string hydraharp_file(const std::vector<std::uint32_t>& records, const HydraHarpSettings& s) {
    std::string b;
    put_text(b, "HydraHarp", 16);
    put_text(b, s.version, 6);
    put_text(b, "tests", 18);
    put_text(b, "1.0", 12);
    put_text(b, "01/01/26 00:00:00", 18);
    b += "\r\n";
    put_text(b, "synthetic", 256);
    // Binary header: Curves, BitsPerRecord, ActiveCurve, MeasMode, SubMode,
    // Binning, Resolution (double), then 176 bytes of display and repeat
    // settings and the script name.
    for (const std::int32_t v : {0, 32, 0, s.mode, 0, 0}) put32(b, static_cast<std::uint32_t>(v));
    put64(b, bits_of(s.resolution_ps));
    b.append(176, '\x01');
    // Hardware header: ident, part number, serial, modules, 10 module codes,
    // BaseResolution, InputsEnabled, InpChansPresent, then 7 int32.
    put_text(b, "HydraHarp 400", 16);
    put_text(b, "930004", 8);
    put32(b, 1234);
    put32(b, 1);
    b.append(80, '\x02');
    put64(b, bits_of(s.base_resolution_ps));
    put64(b, 0xFF);
    put32(b, static_cast<std::uint32_t>(s.inputs));
    b.append(28, '\x03');
    // Input channel settings (4 int32 each), then their count rates.
    for (std::int32_t i = 0; i < s.inputs; ++i) b.append(16, '\x04');
    for (std::int32_t i = 0; i < s.inputs; ++i) put32(b, 5000);
    // TTTR header: SyncRate, StopAfter, StopReason, ImgHdrSize, NumRecords (int64).
    for (const std::int32_t v : {s.sync_rate_hz, 0, 1, s.image_words}) put32(b, static_cast<std::uint32_t>(v));
    put64(b, static_cast<std::uint64_t>(s.declared < 0 ? static_cast<std::int64_t>(records.size()) : s.declared));
    b.append(4 * static_cast<std::size_t>(s.image_words), '\x05');
    return b + record_bytes(records);
}

std::uint64_t spc_macro_period(SpcLayout layout) {
    return layout == SpcLayout::k130 ? 1u << 12 : layout == SpcLayout::k600x4096 ? 1u << 24 : 1u << 17;
}

std::string spc_file(SpcLayout layout, std::uint32_t clock_tenths_ns, const std::vector<SpcPhoton>& events, bool raw) {
    std::string b;
    const bool wide = layout == SpcLayout::k600x4096;
    const auto put48 = [&b](std::uint32_t word0, std::uint32_t mt, unsigned routing) {
        for (const std::uint32_t byte : {word0 & 0xFF, word0 >> 8 & 0xFF, mt >> 16 & 0xFF, routing & 0xFF, mt & 0xFF, mt >> 8 & 0xFF})
            b += static_cast<char>(byte);
    };
    constexpr std::uint32_t kInvalid = 1u << 31, kMtov = 1u << 30, kGap = 1u << 29, kMark = 1u << 28;
    // The header: INVALID and the number of routing bits (2 or 4), the clock.
    if (wide) {
        for (const std::uint32_t byte : {0u, 0x12u, clock_tenths_ns & 0xFF, clock_tenths_ns >> 8 & 0xFF, 0u, 0u})
            b += static_cast<char>(byte);
    } else {
        put32(b, kInvalid | 4u << 27 | (raw ? 1u << 26 : 0u) | clock_tenths_ns);
    }
    const std::uint64_t period = spc_macro_period(layout);
    std::uint64_t overflows = 0;
    bool flag_after_count = false;
    for (const SpcPhoton& e : events) {
        const std::uint64_t needed = e.time / period;
        bool mtov = false;
        if (needed > overflows) {
            std::uint64_t extra = needed - overflows;
            if (wide) {
                for (; extra > 1; --extra) put48(0x1000 | 0x2000, 0, 0);  // invalid records with MTOV
                mtov = true;
            } else if (extra == 1 && e.kind != SpcPhoton::kInvalid) {
                mtov = true;
            } else {
                // A count record; the next record carries the last overflow every other time.
                flag_after_count = !flag_after_count && e.kind != SpcPhoton::kInvalid;
                put32(b, kInvalid | kMtov | static_cast<std::uint32_t>(extra - (flag_after_count ? 1 : 0)));
                mtov = flag_after_count;
            }
            overflows = needed;
        }
        const auto mt = static_cast<std::uint32_t>(e.time - needed * period);
        const std::uint32_t flags = (mtov ? kMtov : 0u) | (e.gap ? kGap : 0u);
        switch (layout) {
            case SpcLayout::k130:
                if (e.kind == SpcPhoton::kMarker) put32(b, kInvalid | kMark | flags | 0xFFFu << 16 | e.channel << 12 | mt);
                else if (e.kind == SpcPhoton::kInvalid) put32(b, kInvalid | (e.gap ? kGap : 0u) | 0x0ABCDEFu);
                else put32(b, flags | (4095u - e.micro) << 16 | e.channel << 12 | mt);
                break;
            case SpcLayout::k600x256:
                if (e.kind == SpcPhoton::kInvalid) put32(b, kInvalid | (e.gap ? kGap : 0u) | 0x0ABCDEFu);
                else put32(b, flags | e.channel << 25 | mt << 8 | (255u - e.micro));
                break;
            case SpcLayout::k600x4096: {
                const std::uint32_t word0 = (mtov ? 0x2000u : 0u) | (e.gap ? 0x4000u : 0u);
                if (e.kind == SpcPhoton::kInvalid) put48(word0 | 0x1000 | 0x123, 0xABCDEF, 0x55);
                else put48(word0 | (4095u - e.micro), mt, e.channel);
                break;
            }
        }
    }
    return b;
}

std::string spc_setup_file(const std::string& module, double tac_range_s, int tac_gain) {
    char tac[160];
    std::snprintf(tac, sizeof tac, "  #SP [SP_TAC_R,F,%.8g]\r\n  #SP [SP_TAC_G,I,%d]\r\n", tac_range_s, tac_gain);
    return std::string("\x8d\x02*\0\0\0[\x01", 8) + "*IDENTIFICATION\r\n  ID        : SPC Setup Script File\r\n"
           "  Contents  : Setup file made by system at the end of FIFO measurement\r\n with module " + module +
           " (Ser.No. 1)\r\n*END\r\n\r\n*SETUP\r\n  SYS_PARA_BEGIN:\r\n  #SP [SP_MODE,I,11]\r\n" + tac +
           "  #SP [SP_ADC_RE,I,4096]\r\n  SYS_PARA_END:\r\n*END\r\n\r\nBIN_PARA_BEGIN:\x01\x02[SP_TAC_R,F,x]\r\n*END\r\n";
}

namespace {

void put_array(hid_t file, const char* path, hid_t type, std::size_t n, const void* data) {
    const hsize_t dims[1] = {n};
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    const hid_t set = H5Dcreate2(file, path, type, space, links, H5P_DEFAULT, H5P_DEFAULT);
    if (set < 0 || H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0)
        throw std::runtime_error(std::string("cannot write ") + path);
    H5Dclose(set);
    H5Pclose(links);
    H5Sclose(space);
}

void put_scalar(hid_t file, const char* path, double value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    const hid_t set = H5Dcreate2(file, path, H5T_IEEE_F64LE, space, links, H5P_DEFAULT, H5P_DEFAULT);
    if (set < 0 || H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) < 0)
        throw std::runtime_error(std::string("cannot write ") + path);
    H5Dclose(set);
    H5Pclose(links);
    H5Sclose(space);
}

}  // namespace

void write_photon_hdf5(const std::string& path, const std::vector<std::int64_t>& timestamps, double unit_s,
                       const std::vector<std::uint8_t>& detectors, const std::vector<std::uint16_t>& nanotimes,
                       double tcspc_unit_s) {
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) throw std::runtime_error("cannot create " + path);
    put_array(file, "photon_data/timestamps", H5T_NATIVE_INT64, timestamps.size(), timestamps.data());
    put_scalar(file, "photon_data/timestamps_specs/timestamps_unit", unit_s);
    if (!detectors.empty()) put_array(file, "photon_data/detectors", H5T_NATIVE_UINT8, detectors.size(), detectors.data());
    if (!nanotimes.empty()) {
        put_array(file, "photon_data/nanotimes", H5T_NATIVE_UINT16, nanotimes.size(), nanotimes.data());
        put_scalar(file, "photon_data/nanotimes_specs/tcspc_unit", tcspc_unit_s);
    }
    H5Fclose(file);
}

}  // namespace fcs::test
