// The detectors of a simulated measurement: the photons shared between one
// or two detectors, each of which sometimes fires again after a photon
// (afterpulsing) and cannot count for a while after each count (dead time),
// written as a PicoQuant unified TTTR file (.ptu, HydraHarp v2 T2 records)
// that the readers take with each photon's channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::host {

struct DetectorSettings {
    int count = 1;                      // detectors; photons go to each with equal chance
    double afterpulsing = 0.0;          // probability of an extra count after each count
    double afterpulse_delay_ns = 1000.0;  // its mean delay, exponentially distributed
    double dead_time_ns = 0.0;          // per detector, not extended by counts lost in it
    // Anything but one ideal detector: the output is then a .ptu file.
    bool any() const { return count > 1 || afterpulsing > 0.0 || dead_time_ns > 0.0; }
};

struct DetectedPhotons {
    std::vector<std::uint64_t> ticks;  // sorted
    std::vector<std::uint8_t> channels;
    std::uint64_t afterpulses = 0;     // extra counts kept
    std::uint64_t lost = 0;            // photons and afterpulses lost in the dead time
};

// Deterministic for a given seed.
DetectedPhotons detect(const std::vector<std::uint64_t>& photons, const DetectorSettings& d, double clock_ns,
                       std::uint64_t seed);

// Writes the photons as a PTU file whose time resolution is the clock period,
// channel k for detector k; returns the number of records.
std::uint64_t write_ptu_file(const std::string& path, const DetectedPhotons& photons, double clock_ns);

}  // namespace fcs::host
