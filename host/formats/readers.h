// The readers behind open_ipt_source, one per format.
#pragma once

#include "formats/byte_input.h"
#include "formats/photon_source.h"

#include <memory>
#include <string>

namespace fcs::host {

// Headerless 4-byte little-endian inter-photon times in ticks of --clock.
std::unique_ptr<IptSource> read_ipt_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);

// What the first bytes of a file say it is.
bool looks_like_pt3(const unsigned char* bytes, std::size_t n);
bool looks_like_ptu(const unsigned char* bytes, std::size_t n);
bool looks_like_hdf5(const unsigned char* bytes, std::size_t n);

// PicoHarp 300 T3 files (.pt3) and PicoQuant unified TTTR files (.ptu).
std::unique_ptr<IptSource> read_pt3_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);
std::unique_ptr<IptSource> read_ptu_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);

// Photon-HDF5, through the HDF5 library: from a file, or from a file image in memory.
std::unique_ptr<IptSource> read_photon_hdf5_file(const std::string& path, const ReadOptions& options);
std::unique_ptr<IptSource> read_photon_hdf5_image(const unsigned char* data, std::size_t size, const std::string& name,
                                                  const ReadOptions& options);

}  // namespace fcs::host
