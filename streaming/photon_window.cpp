// The window's rare moves, out of the per-photon step.
#include "photon_window.h"

#include <algorithm>

namespace fcs {

std::uint32_t window_rebase(PhotonWindow& w, std::uint32_t next) noexcept {
    // The photons beyond mtau leave; the rest keep their lags, with times
    // counted from next - mtau, so that the new photon lies at mtau. The
    // latest photon lies within mtau and stops the purge.
    const std::int64_t origin = std::int64_t{next} - std::int64_t{w.mtau};
    std::uint32_t start = w.start;
    while (-std::int64_t{w.slots[start]} < origin) ++start;
    for (std::uint32_t i = start; i < w.end; ++i) w.slots[i] = static_cast<std::int32_t>(w.slots[i] + origin);
    w.start = start;
    return w.mtau;
}

void window_to_front(PhotonWindow& w, std::uint32_t start) noexcept {
    std::copy(w.slots + start, w.slots + w.end, w.slots);
    w.end -= start;
    w.start = 0;
}

}  // namespace fcs
