// Photon-HDF5 files. The HDF5 library itself is not built for fuzzing, and
// malformed HDF5 structures would test it rather than our reading; so each
// input is decoded into the content of a well-formed file (which datasets
// exist, their types, shapes, lengths and values, the units), built in
// memory with HDF5's core driver, and read from that file image.
#include "failure.h"
#include "formats/readers.h"
#include "fuzz_common.h"

#include <hdf5.h>

#include <algorithm>
#include <cstring>

namespace {

class Bytes {
public:
    Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    std::uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
    std::uint64_t u64(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return v;
    }
    bool left() const { return at_ < n_; }

private:
    const std::uint8_t* d_;
    std::size_t n_, at_ = 0;
};

const hid_t* integer_type(std::uint8_t pick) {
    static const hid_t* types[] = {&H5T_NATIVE_INT64, &H5T_NATIVE_UINT8, &H5T_NATIVE_INT16, &H5T_NATIVE_UINT32,
                                   &H5T_NATIVE_UINT64, &H5T_NATIVE_INT8, &H5T_NATIVE_DOUBLE, &H5T_NATIVE_INT32};
    return types[pick % 8];
}

double unit_from(std::uint8_t pick) {
    static const double units[] = {12.5e-9, 1e-12, 4e-12, 5e-11, 0.0, -1e-9, 1e300, 1.0 / 3.0e7};
    return units[pick % 8];
}

void put(hid_t file, const char* path, hid_t type, const std::vector<std::int64_t>& values, bool two_d) {
    const hsize_t dims[2] = {two_d ? 2 : values.size(), two_d ? values.size() / 2 : 1};
    const hid_t space = H5Screate_simple(two_d ? 2 : 1, dims, nullptr);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    const hid_t set = H5Dcreate2(file, path, type, space, links, H5P_DEFAULT, H5P_DEFAULT);
    if (set >= 0 && !values.empty()) H5Dwrite(set, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    if (set >= 0) H5Dclose(set);
    H5Pclose(links);
    H5Sclose(space);
}

void put_unit(hid_t file, const char* path, double value, bool array_of_two) {
    const hsize_t dims[1] = {2};
    const hid_t space = array_of_two ? H5Screate_simple(1, dims, nullptr) : H5Screate(H5S_SCALAR);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    const hid_t set = H5Dcreate2(file, path, H5T_NATIVE_DOUBLE, space, links, H5P_DEFAULT, H5P_DEFAULT);
    const double values[2] = {value, value};
    if (set >= 0) {
        H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        H5Dclose(set);
    }
    H5Pclose(links);
    H5Sclose(space);
}

// The file that the input describes, as the bytes of a file image.
std::vector<unsigned char> build(Bytes& in) {
    const std::uint8_t shape = in.byte();
    const std::size_t n = in.byte() % 64 * 16 + in.byte() % 16;
    std::vector<std::int64_t> stamps, detectors, nanotimes;
    std::uint64_t t = 0;  // wraps: a huge stamp plus a step may come out negative
    for (std::size_t i = 0; i < n && in.left(); ++i) {
        const std::uint8_t kind = in.byte();
        if (kind < 200) t += kind;
        else if (kind < 250) t += in.u64(4);
        else t = in.u64(8);  // anywhere: backwards, negative, huge
        stamps.push_back(static_cast<std::int64_t>(t));
        detectors.push_back(kind & 0x80 ? static_cast<std::int64_t>(in.u64(2)) - 2 : kind & 3);
        nanotimes.push_back(static_cast<std::int64_t>(in.u64(2)) - (kind == 77 ? 70000 : 0));
    }
    if (shape & 0x40 && !detectors.empty()) detectors.pop_back();  // lengths that disagree

    hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_fapl_core(access, 1 << 16, 0);
    const hid_t file = H5Fcreate("fuzz-build.h5", H5F_ACC_TRUNC, H5P_DEFAULT, access);
    std::vector<unsigned char> image;
    if (file >= 0) {
        if (!(shape & 0x01)) put(file, "photon_data/timestamps", *integer_type(in.byte()), stamps, shape & 0x80);
        if (!(shape & 0x02)) put_unit(file, "photon_data/timestamps_specs/timestamps_unit", unit_from(in.byte()), shape & 0x20);
        if (shape & 0x04) put(file, "photon_data/detectors", *integer_type(in.byte()), detectors, false);
        if (shape & 0x08) put(file, "photon_data/nanotimes", *integer_type(in.byte()), nanotimes, false);
        if (shape & 0x10) put_unit(file, "photon_data/nanotimes_specs/tcspc_unit", unit_from(in.byte()), false);
        H5Fflush(file, H5F_SCOPE_GLOBAL);
        const ssize_t size = H5Fget_file_image(file, nullptr, 0);
        if (size > 0) {
            image.resize(static_cast<std::size_t>(size));
            H5Fget_file_image(file, image.data(), image.size());
        }
        H5Fclose(file);
    }
    H5Pclose(access);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bytes in(data + 1, size - 1);
    const std::vector<unsigned char> image = build(in);
    if (image.empty()) return 0;
    return fcs::fuzz::run(data, 1 + image.size(), [&](const std::uint8_t*, std::size_t, const fcs::host::ReadOptions& o) {
        return fcs::host::read_photon_hdf5_image(image.data(), image.size(), "fuzz.h5", o);
    });
}
