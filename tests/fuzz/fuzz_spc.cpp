// Becker & Hickl SPC files with the set-up file beside them: after the
// options byte, two bytes give the length of a set-up file (0: none), whose
// bytes follow; the rest is the SPC file.
#include "failure.h"
#include "formats/readers.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fcs::fuzz::run(data, size, [](const std::uint8_t* file, std::size_t n, const fcs::host::ReadOptions& o) {
        std::optional<fcs::host::SpcSetupFile> setup;
        std::size_t at = std::min<std::size_t>(n, 2);
        if (n >= 2) {
            const std::size_t length = std::min<std::size_t>(file[0] | std::size_t{file[1]} << 8, n - 2);
            if (length > 0) setup = fcs::host::SpcSetupFile{"fuzz.set", std::string(reinterpret_cast<const char*>(file + 2), length)};
            at += length;
        }
        auto bytes = std::make_unique<fcs::host::ByteReader>(fcs::host::memory_input(file + at, n - at), "fuzz.spc");
        return fcs::host::read_spc_file(std::move(bytes), o, setup);
    });
}
