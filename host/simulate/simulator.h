// A simulated FCS measurement with known truth: molecules in Brownian motion
// through a three-dimensional Gaussian detection volume, detected photons
// from the resulting inhomogeneous Poisson process, plus a uniform background.
#pragma once

#include "simulate/detectors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcs::host {

struct Sample {
    double duration_s = 10.0;
    double clock_ns = 12.5;
    double waist_um = 0.25;          // lateral 1/e^2 radius w0 of the detection volume
    double axial_um = 1.25;          // axial 1/e^2 half-extent z0
    double diffusion_um2_s = 100.0;  // diffusion coefficient D
    double molecules = 5.0;          // mean number N in the effective volume pi^1.5 w0^2 z0
    double brightness_hz = 50000.0;  // count rate of one molecule at the centre
    double background_hz = 1000.0;   // uncorrelated count rate (dark counts, scattering)
    std::uint64_t seed = 1;
    DetectorSettings detectors;      // simulate only: two detectors, afterpulsing, dead time

    double diffusion_time_s() const { return waist_um * waist_um / (4.0 * diffusion_um2_s); }
    double structure_factor() const { return axial_um / waist_um; }
    // A molecule in the volume is seen on average at 2^-1.5 of its peak rate.
    double signal_rate_hz() const;
    double mean_rate_hz() const { return signal_rate_hz() + background_hz; }
    // The background dilutes the correlation: the amplitude shows
    // N (1 + background / signal)^2 molecules.
    double apparent_molecules() const;
};

// What a simulation will take, estimated before it starts.
struct SimulationCost {
    double photons = 0.0;  // expected photons
    double bytes = 0.0;    // memory at the peak, about 20 bytes per photon
    double steps = 0.0;    // steps of the molecules' motion plus candidate photons
    double seconds = 0.0;  // at about 150 ns per step on two cores
};
SimulationCost simulation_cost(const Sample& sample);

// The most steps a simulation may take: about 25 minutes on two cores.
constexpr double kMostSimulationSteps = 1e10;

// Throws Failure naming the first value out of range, and refuses a
// simulation whose estimate exceeds the memory available or the steps bound,
// with the estimate in the message.
void check_sample(const Sample& sample);

// The photon times of the measurement, in clock ticks from its start, sorted.
// Deterministic for a given sample and seed. `progress`: the share of the
// molecules followed shows on standard error when the run takes a while.
// An exception in a worker thread reaches the caller.
std::vector<std::uint64_t> simulate_photons(const Sample& sample, bool progress = false);

// Writes the gaps between consecutive photons as an inter-photon time file
// (4-byte little-endian records): one record fewer than photons. Throws
// Failure if a gap exceeds the file's range or the file cannot be written;
// nothing is left behind then. Returns the number of records.
std::uint64_t write_photon_file(const std::string& path, const std::vector<std::uint64_t>& ticks);

}  // namespace fcs::host
