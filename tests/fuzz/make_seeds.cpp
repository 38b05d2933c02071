// Writes the seed inputs of the fuzz targets: small files of every PicoQuant
// record type, a PT3 file and an inter-photon time file written as the tests
// write them, the real PT3 measurement's headers with its first records, and
// descriptions of Photon-HDF5 files. Each input starts with the byte that
// chooses the reading options.
#include "photon_files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using fcs::test::PhotonEvent;

void write(const std::filesystem::path& folder, const std::string& name, char flags, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << flags << bytes;
}

std::vector<PhotonEvent> events(const fcs::test::RecordFormat& f) {
    std::vector<PhotonEvent> e;
    std::uint64_t t = 10;
    const unsigned first = f.layout == fcs::test::Layout::kPicoHarpT3 ? 1 : 0;
    for (unsigned i = 0; i < 40; ++i) {
        t += i == 20 ? 3 * f.period + 7 : 13 * i % 29;
        if (i % 9 == 4) e.push_back({t, 1 + i % 15, 0, true});
        e.push_back({t, first + i % 2, fcs::test::is_t3(f.layout) ? 37 * i % 4000 : 0, false});
    }
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER [REAL.pt3]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    int k = 0;
    for (const auto& f : fcs::test::record_formats()) {
        fcs::test::PtuSettings s;
        const bool t3 = fcs::test::is_t3(f.layout);
        s.global_resolution_s = t3 ? 12.5e-9 : 1e-12;
        s.resolution_s = t3 ? 4e-12 : 0.0;
        const std::string file = fcs::test::ptu_file(f, fcs::test::encode_records(f, events(f)), s);
        write(out / "ptu", "type-" + std::to_string(k), static_cast<char>(k % 2 ? 0x0d : 0x00), file);
        write(out / "photon_file", "ptu-" + std::to_string(k), 0, file);
        ++k;
    }
    const auto& pt3_format = fcs::test::record_formats()[1];
    const std::string pt3 = fcs::test::pt3_file(fcs::test::encode_records(pt3_format, events(pt3_format)), 80000000, 0.004f);
    write(out / "pt3", "synthetic", 0x08, pt3);
    write(out / "photon_file", "pt3", 0, pt3);
    write(out / "photon_file", "ipt", 0x03, fcs::test::record_bytes({3, 4, 5, 0, 4000000000u, 7}) + "x");

    if (argc > 2) {
        // The real file's headers (728 bytes) and its first 8000 records, the count set to match.
        std::ifstream real(argv[2], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
        if (bytes.size() > 728 + 4 * 8000) {
            bytes.resize(728 + 4 * 8000);
            const std::uint32_t records = 8000;
            for (int b = 0; b < 4; ++b) bytes[720 + b] = static_cast<char>(records >> (8 * b) & 0xFF);
            write(out / "pt3", "real-head", 0, bytes);
            write(out / "photon_file", "real-head", 0, bytes);
        }
    }

    // Photon-HDF5 descriptions: shape bits, length, then per photon a kind
    // byte and its values (see fuzz_hdf5.cpp).
    std::string d1 = {static_cast<char>(0x1c), 2, 8};
    for (int i = 0; i < 40; ++i) d1 += std::string{static_cast<char>(i * 5 % 190), static_cast<char>(i % 7), static_cast<char>(i)};
    d1 += std::string{0, 0, 0, 2, 2};
    write(out / "hdf5", "tcspc", 0x08, d1);
    std::string d2 = {0, 1, 4};
    for (int i = 0; i < 20; ++i) d2 += std::string{static_cast<char>(100 + i), 0, 0};
    d2 += std::string{1, 1};
    write(out / "hdf5", "fine", 0, d2);
    return 0;
}
