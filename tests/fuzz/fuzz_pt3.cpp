// PicoHarp PT3 and PT2 files: the fixed headers, imaging header, PicoHarp T3
// and T2 records.
#include "failure.h"
#include "formats/readers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fcs::fuzz::run(data, size, [](const std::uint8_t* file, std::size_t n, const fcs::host::ReadOptions& o) {
        auto bytes = std::make_unique<fcs::host::ByteReader>(fcs::host::memory_input(file, n), "fuzz.pt3");
        return fcs::host::read_pt3_file(std::move(bytes), o);
    });
}
