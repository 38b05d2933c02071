/*
 * Reads the first inter-photon times of a source that can be read only once, tallies them, and
 * then replays them ahead of the rest. read_stream_head() grows the head in small blocks until its
 * scan spans the wanted ticks, it reaches the record cap, or the source runs dry. head_first()
 * wraps that head and the same source in one IptSource. Reads from it drain the held times first,
 * then pass on to the source, which is held by reference and must outlive the wrapper.
 */
#include "acquisition/stream_head.h"

#include <algorithm>

namespace fcs::host {

namespace {

constexpr double kHeadSeconds = 2.0;
constexpr std::uint64_t kHeadWindows = 10;
constexpr std::size_t kHeadRecords = 1 << 20;
// Small reads: a live stream's head ends soon after its span, not a large
// block later.
constexpr std::size_t kHeadBlockRecords = 1 << 10;

class HeadFirst final : public IptSource {
public:
    HeadFirst(StreamHead head, IptSource& rest)
        : head_(std::move(head.times)), channels_(std::move(head.channels)), rest_(rest) {}

    std::uint16_t first_channel() const override { return rest_.first_channel(); }
    const SourceInfo& info() const override { return rest_.info(); }
    const SourceCounts& counts() const override { return rest_.counts(); }
    std::uint64_t bytes_read() const override { return rest_.bytes_read(); }
    std::optional<std::uint64_t> bytes_total() const override { return rest_.bytes_total(); }

private:
    // Fewer than `capacity` only at the stream's end, as every source: a
    // read that ends the head goes on into the rest.
    std::size_t fill(std::uint32_t* times, std::uint16_t* channels, std::size_t capacity) override {
        // at_ counts the head's times already handed out; once the head is spent it is emptied, so
        // n is 0 from then on.
        const std::size_t n = std::min(capacity, head_.size() - at_);
        std::copy_n(head_.data() + at_, n, times);
        // channels may be null when the caller wants times only.
        if (channels) std::copy_n(channels_.data() + at_, n, channels);
        at_ += n;
        if (at_ == head_.size()) {
            // Assigning empty vectors drops the head's memory once all of it has been read.
            head_ = {};
            channels_ = {};
            at_ = 0;
        }
        // A head read that falls short is topped up from the source in the same call, so a short
        // return means the stream itself has ended.
        return n < capacity ? n + rest_.read(times + n, channels ? channels + n : nullptr, capacity - n) : n;
    }

    std::vector<std::uint32_t> head_;
    std::vector<std::uint16_t> channels_;
    std::size_t at_ = 0;
    IptSource& rest_;
};

}  // namespace

StreamHead read_stream_head(IptSource& source, const std::string& name, double clock_ns, std::uint32_t window_ticks) {
    // The span in ticks is the larger of 2 s at the clock and 10 largest lags. For example, clock
    // 12.5 ns and window 1000 ticks give max(160000000, 10000).
    const auto span = std::max(static_cast<std::uint64_t>(kHeadSeconds * 1e9 / clock_ns),
                               kHeadWindows * std::uint64_t{window_ticks});
    StreamHead head;
    ScanTally tally(window_ticks);
    while (tally.scan().ticks < span && head.times.size() < kHeadRecords) {
        const std::size_t at = head.times.size();
        const std::size_t want = std::min(kHeadBlockRecords, kHeadRecords - at);
        // Grow by a block, read into it, then shrink to what arrived, so the vectors hold only
        // times actually read.
        head.times.resize(at + want);
        head.channels.resize(at + want);
        const std::size_t got = source.read(head.times.data() + at, head.channels.data() + at, want);
        head.times.resize(at + got);
        head.channels.resize(at + got);
        tally.add(head.times.data() + at, got);
        // A short read means the stream ended, so the head is then the whole run.
        if (got < want) {
            head.whole = true;
            break;
        }
    }
    head.scan = tally.scan();
    head.seconds = static_cast<double>(head.scan.ticks) * clock_ns * 1e-9;
    // Runs after the scan is stored, so a stream with no times fails here.
    check_not_empty(source, name, head.scan.records);
    return head;
}

std::unique_ptr<IptSource> head_first(StreamHead head, IptSource& rest) {
    return std::make_unique<HeadFirst>(std::move(head), rest);
}

}  // namespace fcs::host
