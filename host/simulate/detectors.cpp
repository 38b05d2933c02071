/*
 * Simulates the detection chain and writes its result. detect splits the photon ticks between the
 * detectors and runs each detector's dead time and afterpulsing on its own random stream. It then
 * merges the counts, sorted by tick, keeping each count's channel. write_ptu_file encodes the
 * merged counts as 32-bit T2 records behind a tagged header. It inserts overflow records so that
 * ticks beyond the 25-bit time tag stay exact.
 */
#include "simulate/detectors.h"

#include "failure.h"
#include "output/output_file.h"
#include "simulate/random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>

namespace fcs::host {

namespace {

// Stream numbers from here up belong to the detectors: the splitting stream uses this value, and
// detector k uses one more plus k. No two of them share draws.
constexpr std::uint64_t kDetectorStreams = std::uint64_t{1} << 40;  // apart from the molecules' streams

// One detector's counts from the photons that reach it: each count may be
// followed by an afterpulse, which counts like a photon (and may have one of
// its own); whatever comes within the dead time of the last count is lost.
void one_detector(const std::vector<std::uint64_t>& arriving, std::uint8_t channel, const DetectorSettings& d,
                  double clock_ns, Random& rng, DetectedPhotons& out, std::vector<std::pair<std::uint64_t, std::uint8_t>>& counts) {
    // The dead time and the mean afterpulse delay are converted from nanoseconds into clock ticks,
    // the unit of the arriving times.
    const double dead = d.dead_time_ns / clock_ns, delay = d.afterpulse_delay_ns / clock_ns;
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> afterpulses;
    bool counted = false;
    std::uint64_t last = 0;
    std::size_t next = 0;
    while (next < arriving.size() || !afterpulses.empty()) {
        // Merges two sorted streams: the next arriving photon is taken unless an afterpulse is due
        // earlier, and on a tie the photon goes first.
        const bool photon = afterpulses.empty() || (next < arriving.size() && arriving[next] <= afterpulses.top());
        const std::uint64_t t = photon ? arriving[next++] : afterpulses.top();
        if (!photon) afterpulses.pop();
        // last moves only on a kept count, so a lost event does not extend the dead time. counted
        // keeps the very first event from being compared with tick 0.
        if (counted && static_cast<double>(t - last) < dead) {
            ++out.lost;
            continue;
        }
        counted = true;
        last = t;
        counts.emplace_back(t, channel);
        if (!photon) ++out.afterpulses;
        // Every kept count, whether photon or afterpulse, may schedule an afterpulse, so
        // afterpulses can chain. The +1 places each one strictly after its count.
        if (d.afterpulsing > 0.0 && rng.uniform() < d.afterpulsing)
            afterpulses.push(t + 1 + static_cast<std::uint64_t>(rng.exponential() * delay));
    }
}

void put(std::string& b, const void* p, std::size_t n) { b.append(static_cast<const char*>(p), n); }

// A header tag is 48 bytes: a 32-byte zero-padded name, index -1, the type, and an 8-byte value,
// each in the machine's byte order.
void tag(std::string& b, const char* id, std::uint32_t type, std::uint64_t value) {
    char name[32] = {};
    std::strncpy(name, id, sizeof name - 1);
    put(b, name, 32);
    const std::int32_t index = -1;
    put(b, &index, 4);
    put(b, &type, 4);
    put(b, &value, 8);
}

}  // namespace

DetectedPhotons detect(const std::vector<std::uint64_t>& photons, const DetectorSettings& d, double clock_ns,
                       std::uint64_t seed) {
    Random share(seed, kDetectorStreams);
    std::vector<std::vector<std::uint64_t>> arriving(static_cast<std::size_t>(d.count));
    for (std::uint64_t t : photons)
        arriving[d.count > 1 && share.uniform() < 0.5 ? 1 : 0].push_back(t);
    DetectedPhotons out;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> counts;
    for (int k = 0; k < d.count; ++k) {
        Random rng(seed, kDetectorStreams + 1 + static_cast<std::uint64_t>(k));
        one_detector(arriving[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(k), d, clock_ns, rng, out, counts);
    }
    // Sorting the (tick, channel) pairs merges the detectors' counts into one time order; equal
    // ticks are ordered by channel.
    std::sort(counts.begin(), counts.end());
    for (const auto& [t, channel] : counts) {
        out.ticks.push_back(t);
        out.channels.push_back(channel);
    }
    return out;
}

std::uint64_t write_ptu_file(const std::string& path, const DetectedPhotons& photons, double clock_ns) {
    // HydraHarp v2 T2: a photon is its channel (6 bits) and time tag (25
    // bits); a record of special channel 63 carries a number of overflows.
    constexpr std::uint64_t kPeriod = std::uint64_t{1} << 25;
    std::vector<std::uint32_t> records;
    records.reserve(photons.ticks.size() + photons.ticks.size() / 64 + 16);
    std::uint64_t overflows = 0;
    for (std::size_t i = 0; i < photons.ticks.size(); ++i) {
        const std::uint64_t t = photons.ticks[i];
        // due is the number of periods elapsed by tick t that no overflow record has yet carried.
        // It is split across records of at most kPeriod-1 each. Example: a first photon at tick
        // 3·2^25 + 5 adds one record carrying 3, then its own record with time tag 5.
        for (std::uint64_t due = t / kPeriod - overflows; due > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(due, kPeriod - 1);
            // Bit 31 marks a special record, 63 in the channel bits marks an overflow, and the low
            // 25 bits hold the count.
            records.push_back(1u << 31 | 63u << 25 | static_cast<std::uint32_t>(n));
            overflows += n;
            due -= n;
        }
        records.push_back(static_cast<std::uint32_t>(photons.channels[i]) << 25 | static_cast<std::uint32_t>(t % kPeriod));
    }
    // The records are built first because the header must give their number. The header is a
    // 16-byte magic and version string followed by the tags.
    std::string b("PQTTTR\0\0" "1.0.00\0\0", 16);
    tag(b, "Measurement_Mode", 0x10000008, 2);
    tag(b, "TTResultFormat_TTTRRecType", 0x10000008, 0x01010204);
    tag(b, "TTResult_NumberOfRecords", 0x10000008, records.size());
    // The resolution in seconds is stored as the raw bits of the double in the tag's 8-byte value.
    double resolution_s = clock_ns * 1e-9;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &resolution_s, sizeof bits);
    tag(b, "MeasDesc_GlobalResolution", 0x20000008, bits);
    tag(b, "Header_End", 0xFFFF0008, 0);
    // Each record is written least significant byte first.
    for (std::uint32_t r : records)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>(r >> (8 * k)));
    OutputFile file(path);
    file.write(b.data(), b.size());
    file.commit();
    // The returned count includes the overflow records as well as the photons.
    return records.size();
}

}  // namespace fcs::host
