// The record part of a PicoQuant file (PT3 or PTU), after its header: the
// records that the header declares, decoded into inter-photon times block by
// block.
#pragma once

#include "formats/byte_input.h"
#include "formats/photon_source.h"
#include "formats/photon_times.h"
#include "formats/picoquant_records.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fcs::host {

struct TttrHeader {
    const RecordType* type = nullptr;
    std::uint64_t records = 0;  // as declared
    TimeBase base;
    std::string format;          // "PicoHarp PT3", "PicoQuant PTU"
};

// The time unit of T3 records: the sync period of the header's sync rate,
// else the period that --clock gives. Throws Failure without either.
void set_sync_period(TimeBase& base, std::int32_t sync_rate_hz, const ReadOptions& options, const std::string& name);

// `bytes` stands at the first record. Throws Failure when the file cannot
// hold the declared records.
std::unique_ptr<IptSource> read_tttr_records(std::unique_ptr<ByteReader> bytes, const TttrHeader& header,
                                             const ReadOptions& options);

}  // namespace fcs::host
