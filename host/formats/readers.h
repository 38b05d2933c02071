// The readers behind open_ipt_source, one per format.
#pragma once

#include "formats/byte_input.h"
#include "formats/photon_source.h"

#include <memory>
#include <optional>
#include <string>

namespace fcs::host {

// Headerless 4-byte little-endian inter-photon times in ticks of --clock.
std::unique_ptr<IptSource> read_ipt_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);

// What the first bytes of a file say it is.
bool looks_like_pt3(const unsigned char* bytes, std::size_t n);
bool looks_like_ptu(const unsigned char* bytes, std::size_t n);
bool looks_like_hdf5(const unsigned char* bytes, std::size_t n);
bool looks_like_hydraharp(const unsigned char* bytes, std::size_t n);
// A Becker & Hickl header followed by records whose photons run forward in
// time: in the first `n` bytes of a file (kSpcSniffBytes tell a header from
// other bytes surely), or in the first bytes of `bytes`, which stay to be read.
inline constexpr std::size_t kSpcSniffBytes = 6 * 4097;
bool looks_like_spc(const unsigned char* bytes, std::size_t n);
bool looks_like_spc(ByteReader& bytes);

// PicoQuant's stand-alone files: PicoHarp 300 T3 and T2 (.pt3, .pt2),
// HydraHarp 400 T3 and T2 (.ht3, .ht2); and unified TTTR files (.ptu).
std::unique_ptr<IptSource> read_pt3_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);
std::unique_ptr<IptSource> read_hydraharp_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);
std::unique_ptr<IptSource> read_ptu_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options);

// Photon-HDF5, through the HDF5 library: from a file, or from a file image in memory.
std::unique_ptr<IptSource> read_photon_hdf5_file(const std::string& path, const ReadOptions& options);
std::unique_ptr<IptSource> read_photon_hdf5_image(const unsigned char* data, std::size_t size, const std::string& name,
                                                  const ReadOptions& options);

// Becker & Hickl FIFO files (.spc), with the set-up file beside them when
// there is one (its name for messages and its bytes).
struct SpcSetupFile {
    std::string name, bytes;
};
std::unique_ptr<IptSource> read_spc_file(std::unique_ptr<ByteReader> bytes, const ReadOptions& options,
                                         const std::optional<SpcSetupFile>& setup);

}  // namespace fcs::host
