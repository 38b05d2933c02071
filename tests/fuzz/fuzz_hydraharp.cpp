// HydraHarp HT3 and HT2 files: the fixed headers, input channels, imaging
// header, HydraHarp v1 and v2 records.
#include "failure.h"
#include "formats/readers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fcs::fuzz::run(data, size, [](const std::uint8_t* file, std::size_t n, const fcs::host::ReadOptions& o) {
        auto bytes = std::make_unique<fcs::host::ByteReader>(fcs::host::memory_input(file, n), "fuzz.ht3");
        return fcs::host::read_hydraharp_file(std::move(bytes), o);
    });
}
