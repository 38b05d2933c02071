// Becker & Hickl FIFO files (.spc): a header record, then records of one of
// the layouts of bh_records.h up to the end of the file. Which layout: the
// 48-bit header has its own shape; between the two 32-bit layouts the set-up
// file beside the recording names the module, and without one the layout
// under which the first photons run forward in time is taken.
#include "formats/readers.h"

#include "failure.h"
#include "formats/bh_records.h"
#include "formats/bh_setup.h"
#include "formats/photon_times.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace fcs::host {

namespace {

constexpr std::size_t kBlockRecords = 1 << 14;

// 32-bit header: clock 24 | reserved | markers | raw | routing bits 4 | INVALID.
// No board has 8 routing bits, so bit 30 stays clear, unlike the MTOV flag of
// an overflow count record.
bool is_header32(const unsigned char* b) { return (b[3] & 0xC1) == 0x80; }
// 48-bit header: byte 1 carries INVALID (bit 4), bytes 2-3 the clock, bytes 4-5 are 0.
bool is_header48(const unsigned char* b) { return (b[3] & 0x80) == 0 && (b[1] & 0xF0) == 0x10 && b[4] == 0 && b[5] == 0; }

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// How the first records read with `layout`: their photons, and those that
// come before the photon read just before them (none in the right layout,
// about half in a wrong one or in bytes of another kind).
struct Order {
    std::size_t photons = 0, back = 0;
    bool plausible() const { return back * 20 <= photons; }
};

Order order_of(const unsigned char* records, std::size_t bytes, SpcLayout layout) {
    const SpcFormat& f = spc_format(layout);
    std::uint64_t overflow = 0, last = 0;
    Order o;
    for (std::size_t at = 0; at + f.record_bytes <= bytes; at += f.record_bytes) {
        const SpcEvent e = decode_spc(records + at, layout);
        overflow += e.overflows;
        if (e.kind != SpcEvent::kPhoton) continue;
        const std::uint64_t t = overflow * f.macro_period + e.macro;
        ++o.photons;
        if (t < last && !e.gap) ++o.back;
        last = t;
    }
    return o;
}

class SpcReader final : public IptSource {
public:
    SpcReader(std::unique_ptr<ByteReader> bytes, const SpcFormat& format, const TimeBase& base,
              const ReadOptions& options, SourceInfo info)
        : bytes_(std::move(bytes)), format_(format), info_(std::move(info)),
          select_(bytes_->name(), options, base, info_), clock_ns_(base.unit_ns),
          block_(format.record_bytes * kBlockRecords) {}

    std::uint16_t first_channel() const override { return select_.first_channel(); }
    const SourceInfo& info() const override { return info_; }
    const SourceCounts& counts() const override { return counts_; }
    std::uint64_t bytes_read() const override { return bytes_->position(); }
    std::optional<std::uint64_t> bytes_total() const override { return bytes_->size(); }

private:
    std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) override {
        std::size_t out = 0;
        while (out < capacity && !finished_) {
            if (at_ == got_ && !refill()) break;
            const unsigned char* r = block_.data() + format_.record_bytes * at_++;
            const std::uint64_t record = counts_.records++;
            const SpcEvent e = decode_spc(r, format_.layout);
            if (e.overflows > 0) add_overflows(e.overflows, record);
            if (e.gap) [[unlikely]] {
                ++counts_.gaps;
                select_.records_lost();
                after_gap_ = true;
            }
            switch (e.kind) {
                case SpcEvent::kPhoton: {
                    const std::uint64_t t = timed(overflow_ + e.macro);
                    if (select_.photon(t, e.channel, e.micro, record, counts_, times[out], channels ? channels + out : nullptr))
                        ++out;
                    break;
                }
                case SpcEvent::kMarker:
                    timed(overflow_ + e.macro);
                    ++counts_.markers;
                    break;
                case SpcEvent::kOverflows:
                    ++counts_.overflows;
                    break;
                case SpcEvent::kInvalid:
                    ++counts_.invalid;
                    break;
            }
        }
        return out;
    }

    void add_overflows(std::uint32_t n, std::uint64_t record) {
        const std::uint64_t add = format_.macro_period * n;
        if (overflow_ > std::numeric_limits<std::uint64_t>::max() / 2 - add)
            throw Failure(bytes_->name() + ": the macro-time overflows up to record " + std::to_string(record) +
                          " carry the time beyond 2^63 ticks");
        overflow_ += add;
    }

    // The time of a photon or marker. The first after a gap closes its span,
    // from the timed record before; overflows lost in the gap may leave its
    // time behind that record's, and it then takes that time (no photon pair
    // spans the gap, so none is the worse).
    std::uint64_t timed(std::uint64_t t) {
        if (after_gap_) [[unlikely]] {
            after_gap_ = false;
            if (t > last_time_) counts_.gap_span_ns += static_cast<double>(t - last_time_) * clock_ns_;
            t = std::max(t, last_time_);
        }
        last_time_ = t;
        return t;
    }

    // The next block of whole records; false at the end of the input.
    bool refill() {
        const std::size_t got = bytes_->read(block_.data(), block_.size());
        at_ = 0;
        got_ = got / format_.record_bytes;
        if (got_ > 0) return true;
        finished_ = true;
        counts_.trailing_bytes = got;
        counts_.record_bytes = format_.record_bytes;
        info_.channels += info_.channels.rfind("all", 0) == 0 ? " (photons on " + select_.channels_seen() + ")" : "";
        return false;
    }

    std::unique_ptr<ByteReader> bytes_;
    const SpcFormat& format_;
    SourceInfo info_;
    PhotonSelector select_;
    double clock_ns_;
    SourceCounts counts_;
    std::vector<unsigned char> block_;
    std::size_t at_ = 0, got_ = 0;
    std::uint64_t overflow_ = 0, last_time_ = 0;
    bool after_gap_ = false, finished_ = false;
};

}  // namespace

bool looks_like_spc(const unsigned char* b, std::size_t n) {
    if (n >= 4 && is_header32(b))
        return order_of(b + 4, n - 4, SpcLayout::kSpc130).plausible() ||
               order_of(b + 4, n - 4, SpcLayout::kSpc600x256).plausible();
    return n >= 6 && is_header48(b) && order_of(b + 6, n - 6, SpcLayout::kSpc600x4096).plausible();
}

bool looks_like_spc(ByteReader& bytes) {
    std::size_t n = 0;
    const unsigned char* b = bytes.peek(6, &n);
    if (!(n >= 4 && is_header32(b)) && !(n >= 6 && is_header48(b))) return false;
    b = bytes.peek(kSpcSniffBytes, &n);
    return looks_like_spc(b, n);
}

std::unique_ptr<IptSource> read_spc_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options,
                                         const std::optional<SpcSetupFile>& setup_file) {
    const std::string name = bytes->name();
    std::optional<SpcSetup> setup;
    if (setup_file) setup = parse_spc_setup(setup_file->bytes, setup_file->name);

    std::size_t n = 0;
    const unsigned char* head = bytes->peek(6, &n);
    if (n < 4) throw Failure(name + ": the header record of a Becker & Hickl SPC file is cut short (" + std::to_string(n) + " bytes)");
    const bool wide = !is_header32(head) && n >= 6 && is_header48(head);
    if (!wide && !is_header32(head))
        throw Failure(name + ": the first record is not the header of a Becker & Hickl SPC file (no INVALID flag"
                      " with the macro-time clock)" + (setup_file ? ", though " + setup_file->name + " lies beside it" : ""));
    std::uint32_t clock_tenths = 0;
    if (wide) {
        clock_tenths = static_cast<std::uint32_t>(head[2]) | static_cast<std::uint32_t>(head[3]) << 8;
    } else {
        const std::uint32_t w = le32(head);
        if (w & 0x04000000u)
            throw Failure(name + ": a Becker & Hickl SPC file of raw FIFO data (the diagnostic mode's flag in its"
                          " header), whose records carry no overflow counts; it is not read");
        clock_tenths = w & 0x00FFFFFFu;
    }
    if (clock_tenths == 0) throw Failure(name + ": the header gives a macro-time clock of 0");

    // The layout.
    SpcLayout layout = wide ? SpcLayout::kSpc600x4096 : SpcLayout::kSpc130;
    std::string layout_source = wide ? "the 48-bit header" : "";
    if (!wide && setup && !setup->module.empty()) {
        if (setup->module.rfind("SPC-6", 0) == 0) layout = SpcLayout::kSpc600x256;
        layout_source = "the module " + setup->module + " named in " + setup_file->name;
    } else if (!wide) {
        std::size_t got = 0;
        const unsigned char* sniff = bytes->peek(kSpcSniffBytes, &got);
        if (order_of(sniff + 4, got - 4, SpcLayout::kSpc600x256).back < order_of(sniff + 4, got - 4, SpcLayout::kSpc130).back)
            layout = SpcLayout::kSpc600x256;
        layout_source = "the order of the first photons' times (no set-up file beside)";
    }
    const SpcFormat& format = spc_format(layout);
    bytes->skip(format.record_bytes);

    TimeBase base;
    base.unit_ns = clock_tenths * 0.1;
    base.t3 = true;  // the tick is the file's own macro-time clock, however fine
    base.max_channel = format.highest_channel;
    base.unit_source = "the macro-time clock of the header, " + number(base.unit_ns) + " ns";
    if (options.tac_ns) {
        base.micro_unit_ns = *options.tac_ns / format.adc_channels;
    } else if (setup && setup->tac_range_ns && setup->tac_gain) {
        base.micro_unit_ns = *setup->tac_range_ns / *setup->tac_gain / format.adc_channels;
    } else {
        base.micro_unknown = setup_file ? setup_file->name + " gives no TAC range and gain; give --tac-ns"
                                        : "no set-up file (.set) lies beside it; give the TAC range with --tac-ns";
    }

    SourceInfo info;
    info.format = "Becker & Hickl SPC";
    info.record_type = std::string(format.name) + ", from " + layout_source;
    return std::make_unique<SpcReader>(std::move(bytes), format, base, options, std::move(info));
}

}  // namespace fcs::host
