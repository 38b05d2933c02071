#include "formats/tttr_records.h"

#include "failure.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace fcs::host {

const RecordType* find_record_type(std::uint32_t code) {
    for (const RecordType& t : kRecordTypes)
        if (t.code == code) return &t;
    return nullptr;
}

void set_sync_period(TimeBase& base, std::int32_t sync_rate_hz, const ReadOptions& options, const std::string& name) {
    if (sync_rate_hz > 0) {
        base.unit_ns = 1e9 / sync_rate_hz;
        base.unit_source = "the sync period of the header, 1 / " + std::to_string(sync_rate_hz) + " Hz";
    } else if (options.clock_ns) {
        base.unit_ns = *options.clock_ns;  // the records count syncs of the period given
        base.unit_source = "--clock";
    } else {
        throw Failure(name + ": the header gives no sync rate (" + std::to_string(sync_rate_hz) +
                      " Hz); give the sync period with --clock");
    }
}

namespace {

constexpr std::size_t kBlockRecords = 1 << 16;

class TttrReader final : public IptSource {
public:
    TttrReader(std::unique_ptr<ByteReader> bytes, const TttrHeader& header, const ReadOptions& options)
        : bytes_(std::move(bytes)), type_(*header.type), declared_(header.records), info_(make_info(header)),
          select_(bytes_->name(), options, header.base, info_),
          block_(4 * static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRecords, declared_))) {
        if (const auto size = bytes_->size()) {
            const std::uint64_t after = *size - bytes_->position();
            if (declared_ > after / 4)
                throw Failure(bytes_->name() + ": the header declares " + std::to_string(declared_) +
                              " records of 4 bytes, but only " + std::to_string(after) +
                              " bytes follow the header");
        }
    }

    std::uint16_t first_channel() const override { return select_.first_channel(); }
    const SourceInfo& info() const override { return info_; }
    const SourceCounts& counts() const override { return counts_; }
    std::uint64_t bytes_read() const override { return bytes_->position(); }
    std::optional<std::uint64_t> bytes_total() const override { return bytes_->size(); }

private:
    std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) override {
        std::size_t out = 0;
        while (out < capacity && counts_.records < declared_) {
            if (at_ == got_) {
                if (!refill()) break;
                continue;
            }
            const std::uint32_t r = le32(block_.data() + 4 * at_++);
            const std::uint64_t record = counts_.records++;
            const Event e = decode_record(r, type_);
            if (e.kind == Event::kPhoton) [[likely]] {
                if (select_.photon(overflow_ + e.time, e.channel, e.micro, record, counts_, times[out],
                                   channels ? channels + out : nullptr))
                    ++out;
            } else if (e.kind == Event::kOverflow) {
                ++counts_.overflows;
                const std::uint64_t add = type_.overflow_period * e.time;
                if (overflow_ > std::numeric_limits<std::uint64_t>::max() / 2 - add)
                    throw Failure(bytes_->name() + ": the overflows up to record " + std::to_string(record) +
                                  " carry the time beyond 2^63 time units");
                overflow_ += add;
            } else {
                ++counts_.markers;
            }
        }
        if (counts_.records == declared_ && !finished_) finish();
        return out;
    }

    static SourceInfo make_info(const TttrHeader& h) {
        SourceInfo info;
        info.format = h.format;
        info.record_type = h.type->name;
        return info;
    }

    // The next block of whole records; false at the end of the input.
    bool refill() {
        const std::uint64_t left = declared_ - counts_.records;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRecords, left));
        const std::size_t got = bytes_->read(block_.data(), 4 * want);
        at_ = 0;
        got_ = got / 4;
        if (got < 4 * want) {
            const std::uint64_t whole = counts_.records + got_;
            throw Failure(bytes_->name() + ": cut short: the header declares " + std::to_string(declared_) +
                          " records, the file ends after " + std::to_string(whole) +
                          (got % 4 ? " and " + std::to_string(got % 4) + " bytes" : std::string()));
        }
        return got_ > 0;
    }

    // What follows the declared records is not read as records (the header's
    // count is what the instrument wrote); whole records and a partial one
    // are counted for the warnings.
    void finish() {
        finished_ = true;
        const std::uint64_t after = bytes_->skip(std::numeric_limits<std::uint64_t>::max());
        counts_.extra_records = after / 4;
        counts_.trailing_bytes = after % 4;
        info_.channels += info_.channels.rfind("all", 0) == 0 ? " (photons on " + select_.channels_seen() + ")" : "";
    }

    std::unique_ptr<ByteReader> bytes_;
    const RecordType& type_;
    std::uint64_t declared_;
    SourceInfo info_;
    PhotonSelector select_;
    SourceCounts counts_;
    std::vector<unsigned char> block_;
    std::size_t at_ = 0, got_ = 0;
    std::uint64_t overflow_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<IptSource> read_tttr_records(std::unique_ptr<ByteReader> bytes, const TttrHeader& header,
                                             const ReadOptions& options) {
    return std::make_unique<TttrReader>(std::move(bytes), header, options);
}

}  // namespace fcs::host
