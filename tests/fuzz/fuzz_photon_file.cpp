// Any file, told apart by its content as the program does: the inter-photon
// time file and every other reader behind the detection.
#include "failure.h"
#include "formats/photon_source.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fcs::fuzz::run(data, size, [](const std::uint8_t* file, std::size_t n, const fcs::host::ReadOptions& o) {
        return fcs::host::open_ipt_source(fcs::host::memory_input(file, n), "fuzz.bin", o);
    });
}
