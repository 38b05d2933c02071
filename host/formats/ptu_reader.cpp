// The PicoQuant unified TTTR file (.ptu): the magic "PQTTTR" padded to 8
// bytes, an 8-byte format version, then tags of 48 bytes (identifier[32],
// index int32, type code uint32, value 8 bytes) up to the tag "Header_End".
// A tag of an array or string type carries its length in bytes as its value,
// and that many bytes follow it. The records follow the header.
#include "formats/readers.h"

#include "failure.h"
#include "formats/tttr_records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace fcs::host {

namespace {

constexpr std::uint32_t kEmpty8 = 0xFFFF0008, kBool8 = 0x00000008, kInt8 = 0x10000008, kBitSet64 = 0x11000008,
                        kColor8 = 0x12000008, kFloat8 = 0x20000008, kDateTime = 0x21000008,
                        kFloat8Array = 0x2001FFFF, kAnsiString = 0x4001FFFF, kWideString = 0x4002FFFF,
                        kBinaryBlob = 0xFFFFFFFF;
// A header this long is no header: tags of a real file take kilobytes.
constexpr std::uint64_t kMostHeaderBytes = 64ull << 20;

bool has_length(std::uint32_t type) {
    return type == kFloat8Array || type == kAnsiString || type == kWideString || type == kBinaryBlob;
}

bool known_type(std::uint32_t type) {
    switch (type) {
        case kEmpty8: case kBool8: case kInt8: case kBitSet64: case kColor8: case kFloat8: case kDateTime:
        case kFloat8Array: case kAnsiString: case kWideString: case kBinaryBlob:
            return true;
        default:
            return false;
    }
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

struct Tag {
    std::uint32_t type = 0;
    std::uint64_t value = 0;  // raw 8 bytes
    double as_float() const {
        double d;
        std::memcpy(&d, &value, sizeof d);
        return d;
    }
    std::int64_t as_int() const { return static_cast<std::int64_t>(value); }
};

}  // namespace

bool looks_like_ptu(const unsigned char* b, std::size_t n) {
    return n >= 8 && std::memcmp(b, "PQTTTR\0\0", 8) == 0;
}

std::unique_ptr<IptSource> read_ptu_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options) {
    const std::string name = bytes->name();
    const auto size = bytes->size();
    unsigned char preamble[16];
    if (!bytes->read_exact(preamble, sizeof preamble)) throw Failure(name + ": the PTU header is cut short (no format version)");

    // Only the scalar tags of index -1 (or 0) that the reading needs are kept.
    std::map<std::string, Tag> tags;
    for (;;) {
        unsigned char raw[48];
        const std::uint64_t at = bytes->position();
        if (at > kMostHeaderBytes) throw Failure(name + ": no Header_End tag within the first 64 MiB");
        if (!bytes->read_exact(raw, sizeof raw))
            throw Failure(name + ": the PTU header is cut short (the file ends at byte " +
                          std::to_string(bytes->position()) + " before the tag Header_End)");
        std::size_t id_len = 0;
        while (id_len < 32 && raw[id_len] != 0) ++id_len;
        const std::string id(reinterpret_cast<const char*>(raw), id_len);
        if (id_len == 32) throw Failure(name + ": the tag at byte " + std::to_string(at) + " has an identifier without its end (32 bytes without a 0)");
        const auto index = static_cast<std::int32_t>(le32(raw + 32));
        Tag tag;
        tag.type = le32(raw + 36);
        tag.value = le64(raw + 40);
        if (!known_type(tag.type))
            throw Failure(name + ": the tag " + id + " at byte " + std::to_string(at) + " has an unknown type " + hex(tag.type));
        if (has_length(tag.type)) {
            const std::uint64_t length = tag.value;
            const std::uint64_t after = bytes->position();
            if (length > kMostHeaderBytes || (size && length > *size - after))
                throw Failure(name + ": the tag " + id + " at byte " + std::to_string(at) + " gives a length of " +
                              std::to_string(length) + " bytes, beyond the end of the file");
            if (bytes->skip(length) != length)
                throw Failure(name + ": the PTU header is cut short (inside the tag " + id + ")");
            continue;
        }
        if (id == "Header_End") break;
        if (index == -1 || index == 0) tags[id] = tag;
    }

    const auto need = [&](const char* id, std::uint32_t type) -> const Tag& {
        const auto it = tags.find(id);
        if (it == tags.end()) throw Failure(name + ": the PTU header lacks the tag " + id);
        if (it->second.type != type) throw Failure(name + ": the tag " + std::string(id) + " has type " + hex(it->second.type) + ", not " + hex(type));
        return it->second;
    };
    const std::int64_t code = need("TTResultFormat_TTTRRecType", kInt8).as_int();
    TttrHeader h;
    h.format = "PicoQuant PTU";
    h.type = code >= 0 && code <= 0xFFFFFFFF ? find_record_type(static_cast<std::uint32_t>(code)) : nullptr;
    if (!h.type) throw Failure(name + ": unknown record type " + hex(static_cast<std::uint64_t>(code)) + " (TTResultFormat_TTTRRecType)");
    const std::int64_t records = need("TTResult_NumberOfRecords", kInt8).as_int();
    if (records < 0) throw Failure(name + ": the header declares " + std::to_string(records) + " records");
    h.records = static_cast<std::uint64_t>(records);

    const double global_s = need("MeasDesc_GlobalResolution", kFloat8).as_float();
    if (!(global_s > 0.0) || !std::isfinite(global_s) || global_s > 1.0)
        throw Failure(name + ": MeasDesc_GlobalResolution of " + std::to_string(global_s) + " s is no time resolution");
    h.base.unit_ns = global_s * 1e9;
    h.base.t3 = is_t3(h.type->layout);
    h.base.max_channel = highest_channel(h.type->layout);
    char unit_text[96];
    std::snprintf(unit_text, sizeof unit_text, "the %s of the header, MeasDesc_GlobalResolution %.10g s",
                  h.base.t3 ? "sync period" : "time resolution", global_s);
    h.base.unit_source = unit_text;
    if (h.base.t3) {
        const auto it = tags.find("MeasDesc_Resolution");
        if (it != tags.end() && it->second.type == kFloat8) {
            const double micro_s = it->second.as_float();
            if (micro_s > 0.0 && std::isfinite(micro_s) && micro_s < 1.0) h.base.micro_unit_ns = micro_s * 1e9;
        }
    }
    return read_tttr_records(std::move(bytes), h, options);
}

}  // namespace fcs::host
