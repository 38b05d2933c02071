// The readers behind open_ipt_source, one per format.
#pragma once

#include "formats/byte_input.h"
#include "formats/photon_source.h"

#include <memory>
#include <string>

namespace fcs::host {

// Headerless 4-byte little-endian inter-photon times in ticks of --clock.
std::unique_ptr<IptSource> read_ipt_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);

}  // namespace fcs::host
