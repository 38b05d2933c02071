#include "acquisition/acquisition.h"

#include "acquisition/limits.h"
#include "failure.h"
#include "output/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

namespace fcs::host {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The host's time trace: closed bins and their empty bins are staged in a
// block of the host's and joined to the trace with Vennitch's connect, which
// appends at its own write position. The trace grows ahead of each join.
class TraceBuilder {
public:
    explicit TraceBuilder(const Vennitch& vennitch) : vennitch_(vennitch) { vennitch_.reset(); }

    void add(std::int32_t photons, std::int32_t empty_bins) {
        stage_[staged_++] = static_cast<std::uint32_t>(photons);
        if (staged_ == kStage) join();
        for (std::int64_t left = empty_bins; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(kStage - staged_)));
            std::fill_n(stage_ + staged_, n, 0u);
            staged_ += n;
            left -= static_cast<std::int64_t>(n);
            if (staged_ == kStage) join();
        }
    }

    std::vector<std::uint32_t> finish() {
        join();
        trace_.resize(written_);
        return std::move(trace_);
    }

private:
    static constexpr std::size_t kStage = 4096;

    void join() {
        if (staged_ == 0) return;
        if (written_ + staged_ > 0x7FFFFFFFu)
            throw Failure("the time trace would exceed 2^31 bins; choose a wider --trace-bin");
        if (trace_.size() < written_ + staged_) trace_.resize(std::max<std::size_t>(2 * trace_.size(), 1 << 16));
        vennitch_.connect(stage_, static_cast<std::int32_t>(staged_), trace_.data());
        written_ += staged_;
        staged_ = 0;
    }

    const Vennitch& vennitch_;
    std::vector<std::uint32_t> trace_;
    std::size_t written_ = 0;
    std::uint32_t stage_[kStage];
    std::size_t staged_ = 0;
};

}  // namespace

Acquisition acquire(IptSource& source, const std::string& name, std::optional<std::uint64_t> records,
                    const Setup& setup, const LagBins& bins, const std::optional<CrossChannels>& cross,
                    const LibrarySet& libs, bool progress) {
    Acquisition a;
    const auto points = static_cast<std::size_t>(setup.mtau) + 1;
    a.acf.assign(points, 0);
    a.histogram.assign(setup.hist_slots(), 0);

    libs.dromilt.setupRealDromilt(setup.mtau, setup.duty_factor, setup.clock_ns);
    libs.quenlith.setupQuenlith(setup.hist_lb, setup.hist_ub, setup.hist_itv);
    libs.trelvin.setupTrelvin(setup.trace_ticks);
    TraceBuilder trace(libs.vennitch);

    // The per-photon exports, taken out of their structs for the loop.
    auto* const correlate = libs.dromilt.realACFrawArrIO;
    auto* const empty_window = libs.dromilt.resetrealACF;
    auto* const count_interval = libs.quenlith.addpntArrIO;
    auto* const bin_photon = libs.trelvin.trelvin;
    std::int32_t* const acf = a.acf.data();
    std::int32_t* const histogram = a.histogram.data();

    // Segments of equal numbers of photons for the standard errors; each ends
    // with a snapshot of the bins' pair sums and the counts.
    CurveCounter curves(bins, cross, setup.segments, records);
    std::optional<ScanTally> tally;
    if (!records) tally.emplace(static_cast<std::uint32_t>(setup.mtau));

    const auto start = Clock::now();
    std::vector<std::uint32_t> block(kBlockRecords);
    std::vector<std::uint16_t> channels(kBlockRecords);
    ProgressLine shown(progress, "acquire", source);
    std::uint64_t done = 0;
    constexpr std::uint64_t kNoBreak = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t since_break = kNoBreak;  // ticks from the photon before the last break, while it is in the window
    const auto mtau = static_cast<std::uint64_t>(setup.mtau);
    while (!records || done < *records) {
        const std::uint64_t until = curves.next_segment_end();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockRecords, until - done));
        const auto read_start = Clock::now();
        const std::size_t got = source.read(block.data(), channels.data(), want);
        a.read_seconds += seconds_since(read_start);
        if (done == 0 && got > 0) curves.start(source.first_channel());
        if (records && got < want) throw Failure(name + " changed while it was read (it has fewer records than at first)");
        if (tally) {
            tally->add(block.data(), got);
            check_largest_gap(tally->scan(), setup.trace_ticks);
            check_trace_length(tally->scan(), setup.trace_ticks);
        }

        for (std::size_t i = 0; i < got; ++i) {
            const std::uint32_t tau = block[i];
            // Records were lost before this photon: no pair spans the break.
            // An emptied window still holds the photon just before (Dromilt
            // pairs each step with the previous photon), so its pairs with
            // the photons after the break, one per step while they lie within
            // mtau of it, are taken out again.
            if (channels[i] & kBreakBefore) [[unlikely]] {
                empty_window();
                since_break = 0;
            }
            // Every step that the correlator takes counts its photon at lag 0;
            // a step that leaves entry 0 alone was refused at a full window.
            const std::int32_t photons_before = acf[0];
            correlate(acf, tau);
            if (acf[0] == photons_before) [[unlikely]] {
                if (a.refused++ == 0) a.first_refused = done + i;
                empty_window();
                since_break = kNoBreak;  // the photon before the break left the window with the rest
            } else if (since_break <= mtau) [[unlikely]] {
                since_break += tau;
                if (since_break <= mtau) --acf[since_break];
            }
            count_interval(histogram, tau);
            std::int32_t empty_bins = 0;
            const std::int32_t closed = bin_photon(tau, &empty_bins);
            if (closed != -32000) trace.add(closed, empty_bins);
            curves.add(tau, channels[i]);
        }
        done += got;
        if (done == until) curves.segment_end();
        shown.update();
        if (got < want) break;  // the stream's end
    }
    shown.done();
    a.trace = trace.finish();
    a.feed_seconds = seconds_since(start);

    const auto finish_start = Clock::now();
    libs.dromilt.getACFcnt(&a.photons, &a.ticks);
    a.curves = curves.finish(done);
    a.photons_held = curves.most_held();
    if (tally) a.scan = tally->scan();
    a.normalized.assign(points, 0.0);
    libs.plavenne.realACFnormArrIO(acf, a.normalized.data(), static_cast<std::int32_t>(points), a.photons, a.ticks);

    // The libraries' fit works on raw pair counts, lag 0 included; that entry
    // counts photons, so the fit gets a copy where it holds the lag-1 count.
    std::vector<std::int32_t> fit_input(a.acf);
    fit_input[0] = fit_input[1];
    a.library_fit.curve.assign(points, 0.0);
    a.library_fit.mse = libs.dromilt.fitRealDromilt(fit_input.data(), a.library_fit.curve.data(),
                                                    a.library_fit.coefficients, setup.library_iterations,
                                                    setup.library_guess);
    libs.dromilt.freeRealDromilt();
    a.finish_seconds = seconds_since(finish_start);
    return a;
}

}  // namespace fcs::host
