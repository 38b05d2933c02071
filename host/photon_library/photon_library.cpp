// libFcsPhotons: fcs-host's photon file readers and its exact pair counter
// behind a small C interface, for the Python package (ctypes). Nothing here
// reads or counts a second time: it calls the same code as fcs-host.
// Errors come back as a status and a message in the caller's buffer.
#include "formats/photon_source.h"
#include "pairs/pair_counter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#define FCS_PHOTONS_API extern "C" __attribute__((visibility("default")))

namespace {

using fcs::host::IptSource;

void say(const std::string& message, char* error, std::size_t size) {
    if (!error || size == 0) return;
    const std::size_t n = std::min(message.size(), size - 1);
    std::memcpy(error, message.data(), n);
    error[n] = '\0';
}

// Runs `work`; a failure becomes status 1 and its message.
template <typename Work>
int guarded(Work work, char* error, std::size_t size) {
    try {
        work();
        return 0;
    } catch (const std::bad_alloc&) {
        say("out of memory", error, size);
    } catch (const std::exception& e) {
        say(e.what(), error, size);
    }
    return 1;
}

}  // namespace

// Opens a photon file as fcs-host reads it. clock_ns <= 0: the file's own
// clock; channels empty: every channel; has_gate 0: no micro-time gate.
FCS_PHOTONS_API int fcs_photons_open(const char* path, double clock_ns, const unsigned* channels, std::size_t n_channels,
                                     int has_gate, double gate_lo, double gate_hi, int gate_in_bins, void** handle,
                                     char* error, std::size_t error_size) {
    return guarded(
        [&] {
            fcs::host::ReadOptions options;
            if (clock_ns > 0.0) options.clock_ns = clock_ns;
            if (n_channels > 0) options.channels = std::vector<unsigned>(channels, channels + n_channels);
            if (has_gate) {
                fcs::host::MicroTimeGate gate;
                gate.lo = gate_lo;
                gate.hi = gate_hi;
                gate.in_bins = gate_in_bins != 0;
                gate.text = "gate";
                options.gate = gate;
            }
            *handle = fcs::host::open_ipt_source(path, options).release();
        },
        error, error_size);
}

// Up to `capacity` inter-photon times and channel words; *got the count
// (fewer only at the end).
FCS_PHOTONS_API int fcs_photons_read(void* handle, std::uint32_t* times, std::uint16_t* channels, std::size_t capacity,
                                     std::size_t* got, char* error, std::size_t error_size) {
    return guarded([&] { *got = static_cast<IptSource*>(handle)->read(times, channels, capacity); }, error, error_size);
}

FCS_PHOTONS_API unsigned fcs_photons_first_channel(void* handle) {
    return static_cast<IptSource*>(handle)->first_channel();
}

FCS_PHOTONS_API double fcs_photons_clock_ns(void* handle) { return static_cast<IptSource*>(handle)->info().clock_ns; }

// "format" or "record_type" of the open file, into `text`.
FCS_PHOTONS_API void fcs_photons_describe(void* handle, int record_type, char* text, std::size_t size) {
    const auto& info = static_cast<IptSource*>(handle)->info();
    say(record_type ? info.record_type : info.format, text, size);
}

FCS_PHOTONS_API void fcs_photons_close(void* handle) { delete static_cast<IptSource*>(handle); }

// The exact pairs of each bin [first[b], last[b]] (ticks): within the sorted
// ticks x (y null: an autocorrelation of x's distinct photons), or with the
// x photon first and the y photon later (photons at one tick: x first).
// `ends` (n_ends, ascending) cut the run: out holds n_ends rows of n_bins,
// row k the pairs whose later photon lies before ends[k]; the last end is
// normally beyond every photon.
FCS_PHOTONS_API int fcs_binned_pairs(const std::int64_t* x, std::size_t nx, const std::int64_t* y, std::size_t ny,
                                     const std::int64_t* first, const std::int64_t* last, std::size_t n_bins,
                                     const std::int64_t* ends, std::size_t n_ends, std::uint64_t* out, char* error,
                                     std::size_t error_size) {
    return guarded(
        [&] {
            fcs::host::LagBins bins;
            bins.first.assign(first, first + n_bins);
            bins.last.assign(last, last + n_bins);
            const bool cross = y != nullptr;
            fcs::host::PairCounter counter(bins, cross ? 2 : 1);
            std::size_t i = 0, j = 0, end = 0;
            std::int64_t before = 0;
            const auto cut = [&](std::int64_t now) {
                for (; end < n_ends && ends[end] <= now; ++end) {
                    const auto pairs = counter.pairs(0, cross ? 1 : 0);
                    std::copy(pairs.begin(), pairs.end(), out + end * n_bins);
                }
            };
            while (i < nx || (cross && j < ny)) {
                const bool from_x = !cross || j >= ny || (i < nx && x[i] <= y[j]);
                const std::int64_t t = from_x ? x[i] : y[j];
                if (t < 0 || t < before) throw std::invalid_argument("the ticks must be at least 0 and sorted");
                before = t;
                cut(t);
                counter.add(static_cast<std::uint64_t>(t), from_x ? 0 : 1);
                (from_x ? i : j)++;
            }
            cut(INT64_MAX);
        },
        error, error_size);
}
