// Writes the seed inputs of the fuzz targets: small files of every PicoQuant
// record type, PT3, PT2, HT3 and HT2 files, SPC files of every layout and an
// inter-photon time file written as the tests write them, the real PT3
// measurement's headers with its first records, the real SPC recording with
// its set-up file, and descriptions of Photon-HDF5 files. Each input starts with the byte that
// chooses the reading options.
#include "photon_files.h"

#include <cstdio>
#include <cstdlib>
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

const fcs::test::RecordFormat& record_formats_named(const std::string& name) {
    for (const auto& f : fcs::test::record_formats())
        if (name == f.name) return f;
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER [REAL.pt3] [REAL.spc]\n");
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

    const auto pt2 = fcs::test::pt3_file(fcs::test::encode_records(record_formats_named("PicoHarp T2"),
                                                                   events(record_formats_named("PicoHarp T2"))), 0, 0.0f, -1, 2);
    write(out / "pt3", "synthetic-t2", 0, pt2);
    for (const char* type : {"HydraHarp v1 T3", "HydraHarp v2 T3", "HydraHarp v1 T2", "HydraHarp v2 T2"}) {
        const auto& f = record_formats_named(type);
        fcs::test::HydraHarpSettings s;
        s.version = type[11] == '1' ? "1.0" : "2.0";
        s.mode = fcs::test::is_t3(f.layout) ? 3 : 2;
        s.image_words = 1;
        const std::string file = fcs::test::hydraharp_file(fcs::test::encode_records(f, events(f)), s);
        write(out / "hydraharp", type, s.mode == 3 ? 0x08 : 0, file);
        write(out / "photon_file", type, 0, file);
    }
    // SPC files of every layout, some with a set-up file ahead (see fuzz_spc.cpp).
    const std::string setup = fcs::test::spc_setup_file("SPC-150", 50e-9, 4);
    for (const auto layout : {fcs::test::SpcLayout::k130, fcs::test::SpcLayout::k600x4096, fcs::test::SpcLayout::k600x256}) {
        std::vector<fcs::test::SpcPhoton> e;
        std::uint64_t t = 3;
        for (unsigned i = 0; i < 40; ++i) {
            t += i == 20 ? 3 * fcs::test::spc_macro_period(layout) + 7 : 13 * i % 29 + (i % 10 == 3 ? fcs::test::spc_macro_period(layout) : 0);
            if (i % 9 == 4 && layout == fcs::test::SpcLayout::k130) e.push_back({fcs::test::SpcPhoton::kMarker, t, 2, 0, false});
            if (i % 11 == 6) e.push_back({fcs::test::SpcPhoton::kInvalid, t, 0, 0, i == 17});
            e.push_back({fcs::test::SpcPhoton::kPhoton, t, i % 3, 37 * i % 250, i == 30});
        }
        const std::string spc = fcs::test::spc_file(layout, 125, e);
        const std::string name = "layout-" + std::to_string(static_cast<int>(layout));
        write(out / "spc", name, 0x08, std::string(2, '\0') + spc);
        write(out / "spc", name + "-set", 0x18, std::string{static_cast<char>(setup.size() & 0xFF), static_cast<char>(setup.size() >> 8)} + setup + spc);
        write(out / "photon_file", name, 0, spc);
    }

    // The real files, told apart by their first bytes: a PT3 file, or an SPC
    // recording with its set-up file beside.
    for (int a = 2; a < argc; ++a) {
        std::ifstream real(argv[a], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
        if (bytes.rfind("PicoHarp 300", 0) != 0) {
            std::filesystem::path set = argv[a];
            set.replace_extension(".set");
            std::ifstream set_file(set, std::ios::binary);
            const std::string set_bytes((std::istreambuf_iterator<char>(set_file)), std::istreambuf_iterator<char>());
            write(out / "spc", "real", 0, std::string{static_cast<char>(set_bytes.size() & 0xFF), static_cast<char>(set_bytes.size() >> 8)} +
                                              set_bytes + bytes);
            write(out / "photon_file", "real-spc", 0, bytes);
            continue;
        }
        // The real file's headers (728 bytes) and its first 8000 records, the count set to match.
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
