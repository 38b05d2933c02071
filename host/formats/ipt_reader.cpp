// The inter-photon time file: every whole 4-byte little-endian record is one
// time in ticks; 1 to 3 trailing bytes make no record and are ignored.
#include "formats/readers.h"

#include "failure.h"

#include <algorithm>
#include <vector>

namespace fcs::host {

namespace {

class IptReader final : public IptSource {
public:
    // The clock comes only from --clock, since the file holds no header.
    IptReader(std::unique_ptr<ByteReader> bytes, double clock_ns) : bytes_(std::move(bytes)) {
        info_.format = "inter-photon time file";
        info_.record_type = "4-byte inter-photon times in clock ticks";
        info_.clock_ns = clock_ns;
        info_.clock_source = "--clock";
        info_.channels = "all (the file keeps none apart)";
    }

    // Every photon is on channel 0.
    std::uint16_t first_channel() const override { return 0; }
    const SourceInfo& info() const override { return info_; }
    const SourceCounts& counts() const override { return counts_; }
    std::uint64_t bytes_read() const override { return bytes_->position(); }
    std::optional<std::uint64_t> bytes_total() const override { return bytes_->size(); }

private:
    // One channel, 0, and no breaks.
    std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) override {
        if (done_) return 0;
        // The block holds one capacity of records. bytes_ returns fewer bytes only at the end of
        // the input.
        block_.resize(capacity * 4);
        const std::size_t got = bytes_->read(block_.data(), capacity * 4);
        const std::size_t whole = got / 4;
        // Each whole 4-byte record is decoded as one time in ticks.
        for (std::size_t i = 0; i < whole; ++i) times[i] = le32(block_.data() + 4 * i);
        if (channels) std::fill_n(channels, whole, std::uint16_t{0});
        counts_.records += whole;
        // The count of photons is one more than the count of records, because n inter-photon times
        // separate n + 1 photons. For example, 3 records mean 4 photons.
        counts_.photons = counts_.selected = counts_.records + 1;
        // A short read marks the end. For example, 10 bytes give 2 records and 2 trailing bytes.
        // An input that ends exactly at capacity is noticed on the next call, which reads 0 bytes.
        if (got < capacity * 4) {
            done_ = true;
            counts_.trailing_bytes = got % 4;
        }
        return whole;
    }

    std::unique_ptr<ByteReader> bytes_;
    std::vector<unsigned char> block_;
    SourceInfo info_;
    SourceCounts counts_;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<IptSource> read_ipt_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options) {
    const std::string& name = bytes->name();
    // These checks run before any byte is read. They reject options that this format cannot honour
    // rather than ignoring them.
    if (!options.clock_ns)
        throw Failure(name + " is an inter-photon time file (no PicoQuant or Photon-HDF5 header), which does not "
                      "carry its clock: give its clock period with --clock T (for example --clock 12.5ns)");
    if (options.channels) throw Failure(name + " is an inter-photon time file, which keeps no channels apart: drop --channels (and --cross)");
    if (options.gate) throw Failure(name + " is an inter-photon time file, which has no micro-times: drop --gate");
    return std::make_unique<IptReader>(std::move(bytes), *options.clock_ns);
}

}  // namespace fcs::host
