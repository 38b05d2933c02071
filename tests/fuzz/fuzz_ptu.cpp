// PicoQuant PTU files: tags, record types, overflows, markers, counts.
#include "failure.h"
#include "formats/readers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fcs::fuzz::run(data, size, [](const std::uint8_t* file, std::size_t n, const fcs::host::ReadOptions& o) {
        auto bytes = std::make_unique<fcs::host::ByteReader>(fcs::host::memory_input(file, n), "fuzz.ptu");
        return fcs::host::read_ptu_file(std::move(bytes), o);
    });
}
