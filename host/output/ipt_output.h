// Writing the inter-photon times of any source as an inter-photon time file:
// 4-byte little-endian records of clock ticks, streamed block by block.
#pragma once

#include "formats/photon_source.h"

#include <cstdint>
#include <string>

namespace fcs::host {

// Writes every time of `source` to `path` (whole or not at all) and returns
// how many. Throws Failure when there is none, or on a read or write error.
std::uint64_t write_ipt_file(IptSource& source, const std::string& input_name, const std::string& path, bool progress);

}  // namespace fcs::host
