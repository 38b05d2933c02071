// Dromilt's window: the photon-pair correlator step on a layout of its own.
//
// The window holds, oldest first, every earlier photon that the next photon
// may still reach within mtau ticks, each as its time negated: the lag from a
// photon at `next` to it is next + slot, so its pair count lies at
// acf + next + slot, and counting a pair takes one load and one increment, with
// nothing shifted. The last photon of the window is always the latest one, the
// "previous photon" of the next step.
//
// It counts, refuses and resets exactly as the flat delay list of pair_step.h:
// the window holds idelay + 1 photons (the latest one besides the idelay
// earlier ones of the flat list), a step is refused when the list would need
// more than mdelay earlier photons, and then every step is refused until a
// reset or a new set-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fcs {

struct PhotonWindow {
    std::int32_t* slots;   // negated photon times, the window in [start, end)
    std::uint32_t room;    // slots usable before the window moves to the front
    std::uint32_t start;
    std::uint32_t end;
    std::int32_t mdelay;   // earlier photons a step may count
    std::uint32_t mtau;    // largest lag
    bool refused;          // a step found the list full: refuse until reset
};

// Slots beyond the window's largest extent that let the window grow for a
// while before it has to move to the front.
inline constexpr std::uint32_t kWindowSpare = 1024;
// The purge reads this many slots from the oldest at once.
inline constexpr std::uint32_t kPurgeReach = 4;

// The slots to allocate for a list bound of mdelay (0 <= mdelay < INT32_MAX):
// mdelay earlier photons, the latest one, the one a step adds, the spare, and
// the purge's reach past the end.
inline std::size_t window_slots(std::int32_t mdelay) noexcept {
    return static_cast<std::size_t>(mdelay) + 2 + kWindowSpare + kPurgeReach - 1;
}

// An empty window on zero-filled slots: slot 0 stands for a photon at time 0,
// the one before the first photon fed.
inline void window_start(PhotonWindow& w, std::int32_t* slots, std::int32_t mdelay, std::uint32_t mtau) noexcept {
    w = PhotonWindow{slots, static_cast<std::uint32_t>(mdelay) + 2 + kWindowSpare, 0, 1, mdelay, mtau, false};
}

// Forgets every earlier photon but the latest, and leaves the refused state.
inline void window_reset(PhotonWindow& w) noexcept {
    w.refused = false;
    if (w.slots) w.start = w.end - 1;
}

// The rare moves, kept out of the step: a new time origin before the next
// photon's time would pass INT32_MAX (returns that time from the new origin),
// and the window moved to the front of its slots.
std::uint32_t window_rebase(PhotonWindow& w, std::uint32_t next) noexcept;
void window_to_front(PhotonWindow& w, std::uint32_t start) noexcept;

// Adds one to the pair count of a photon `slot` away from the photon at the
// base. The address is formed in unsigned integers (base = acf + next, which
// may lie past acf[mtau]), so that nothing leaves the array on the way to
// acf[next + slot].
inline void count_pair(std::uintptr_t base, std::int32_t slot) noexcept {
    const auto offset = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(slot)) * sizeof(std::int32_t);
    auto& count = *reinterpret_cast<std::int32_t*>(base + offset);
    count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + 1u);
}

// One photon, tau ticks after the previous one: its pairs and itself counted
// into acf (mtau + 1 entries). Returns false when the step is refused, which
// counts nothing.
inline bool window_step(PhotonWindow& w, std::int32_t* acf, std::uint32_t tau) noexcept {
    if (w.refused) return false;
    std::int32_t* const slots = w.slots;
    std::uint32_t start = w.start;
    std::uint32_t end = w.end;
    std::uint32_t next = 0;  // the new photon's time
    if (tau <= w.mtau) {
        // The latest photon lies tau <= mtau back, so the purge never passes it.
        next = tau - static_cast<std::uint32_t>(slots[end - 1]);
        if (next > INT32_MAX) {
            next = window_rebase(w, next);
            start = w.start;
        }
        // Purge, from the oldest end, the photons beyond mtau: those with
        // slot > mtau - next. The times grow along the window, so the first
        // photon kept stops the purge; it looks at four at a time without a
        // branch per photon.
        const std::int32_t beyond = static_cast<std::int32_t>(w.mtau) - static_cast<std::int32_t>(next);
        for (;;) {
            const std::int32_t* p = slots + start;
            const std::uint32_t d0 = p[0] > beyond;
            const std::uint32_t d1 = d0 & (p[1] > beyond);
            const std::uint32_t d2 = d1 & (p[2] > beyond);
            const std::uint32_t d3 = d2 & (p[3] > beyond);
            start += d0 + d1 + d2 + d3;
            if (!d3) break;
        }
        // Every photon left in the window pairs with the new one. Refused when
        // they are more than mdelay: the list was full and nothing left it.
        const std::uint32_t pairs = end - start;
        if (pairs > static_cast<std::uint32_t>(w.mdelay)) {
            w.refused = true;
            return false;
        }
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(acf) + std::uintptr_t{next} * sizeof(std::int32_t);
        const std::int32_t* p = slots + start;
#pragma GCC unroll 8
        for (std::uint32_t i = 0; i < pairs; ++i) count_pair(base, p[i]);
    } else {
        start = end;  // no earlier photon lies within mtau: times start over at 0
    }
    count_pair(reinterpret_cast<std::uintptr_t>(acf), 0);  // the new photon itself, at lag 0

    // The new photon joins as the latest.
    if (end == w.room) {
        window_to_front(w, start);
        start = 0;
        end = w.end;
    }
    slots[end] = -static_cast<std::int32_t>(next);
    w.start = start;
    w.end = end + 1;
    return true;
}

}  // namespace fcs
