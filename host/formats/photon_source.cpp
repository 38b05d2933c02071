/*
 * Chooses the reader for a photon file from the up to 16 bytes peeked at its start, which stay in
 * the reader for that reader to read. by_content checks the PicoHarp, PTU, HydraHarp and HDF5
 * signatures first, then Becker & Hickl SPC, and takes anything else as an inter-photon time file.
 * Both open_ipt_source overloads share by_content. Photon-HDF5 comes back as a flag instead of a
 * reader, because its reader opens the file again by path, so only the path overload can serve it.
 * ignored_input_warnings turns a source's final counts into messages.
 */
#include "formats/photon_source.h"

#include "failure.h"
#include "formats/bh_setup.h"
#include "formats/readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fcs::host {

// True only when at least eight bytes match the eight-byte signature that opens every HDF5 file,
// so shorter input never matches.
bool looks_like_hdf5(const unsigned char* b, std::size_t n) {
    return n >= 8 && std::memcmp(b, "\x89HDF\r\n\x1a\n", 8) == 0;
}

namespace {

constexpr const char* kHdf5NeedsAFile =
    "a Photon-HDF5 file, which the HDF5 library reads out of order, so it is read from a regular file only, "
    "not from a pipe, a FIFO or standard input (copy it to a file first)";

// The reader for what the first bytes say; nullptr for Photon-HDF5, which
// the HDF5 library reads from the file itself. `path` finds the set-up file
// beside a Becker & Hickl recording; empty for bytes from elsewhere.
std::unique_ptr<IptSource> by_content(std::unique_ptr<ByteReader>& bytes, const ReadOptions& options, bool* hdf5,
                                      const std::string& path) {
    std::size_t n = 0;
    // n may come back below 16 for a short file, and every looks_like_* check below is given that
    // n.
    const unsigned char* head = bytes->peek(16, &n);
    *hdf5 = false;
    if (n == 0) throw Failure(bytes->name() + " is empty");
    // PicoQuant's other tagged files (histograms, results, settings) share
    // the preamble's form but hold no TTTR records.
    if (n >= 8 && std::memcmp(head, "PQ", 2) == 0 && !looks_like_ptu(head, n)) {
        std::size_t len = 0;
        while (len < 8 && head[len] >= 'A' && head[len] <= 'Z') ++len;
        if (len >= 5 && std::all_of(head + len, head + 8, [](unsigned char c) { return c == 0; }))
            throw Failure(bytes->name() + ": a PicoQuant " + std::string(reinterpret_cast<const char*>(head), len) +
                          " file, not a TTTR file (PQTTTR)");
    }
    // The signatures for PicoHarp, PTU, HydraHarp and HDF5 are checked first, because --tac-ns
    // applies only to SPC files and must fail before a reader is built.
    const bool other = looks_like_pt3(head, n) || looks_like_ptu(head, n) || looks_like_hydraharp(head, n) ||
                       looks_like_hdf5(head, n);
    if (other && options.tac_ns) throw Failure("option --tac-ns: " + bytes->name() + " is not a Becker & Hickl SPC file");
    if (looks_like_pt3(head, n)) return read_pt3_file(std::move(bytes), options);
    if (looks_like_ptu(head, n)) return read_ptu_file(std::move(bytes), options);
    if (looks_like_hydraharp(head, n)) return read_hydraharp_file(std::move(bytes), options);
    if (looks_like_hdf5(head, n)) {
        *hdf5 = true;
        // The caller must test *hdf5, not the null pointer alone.
        return nullptr;
    }
    // A set-up file beside the data names it a Becker & Hickl recording even
    // when its first record is not the header it should be.
    std::optional<SpcSetupFile> setup;
    // The stream overload passes an empty path, so only the path overload looks for a set-up file,
    // and it reads that file here.
    if (const auto set = path.empty() ? std::nullopt : setup_file_beside(path)) setup = SpcSetupFile{*set, read_setup_file(*set)};
    // A set-up file found beside the data makes this an SPC recording even when looks_like_spc
    // rejects the bytes.
    if (setup || looks_like_spc(*bytes)) return read_spc_file(std::move(bytes), options, setup);
    if (options.tac_ns) throw Failure("option --tac-ns: " + bytes->name() + " is not a Becker & Hickl SPC file");
    // The fallback for any content that matched no check above.
    return read_ipt_file(std::move(bytes), options);
}

}  // namespace

std::unique_ptr<IptSource> open_ipt_source(std::unique_ptr<ByteInput> input, const std::string& name,
                                           const ReadOptions& options) {
    auto bytes = std::make_unique<ByteReader>(std::move(input), name);
    bool hdf5 = false;
    auto source = by_content(bytes, options, &hdf5, "");
    // Bytes at hand have no path for the HDF5 reader to reopen.
    if (hdf5) throw Failure(name + ": " + kHdf5NeedsAFile);
    return source;
}

std::unique_ptr<IptSource> open_ipt_source(const std::string& path, const ReadOptions& options) {
    auto bytes = std::make_unique<ByteReader>(open_file_input(path), input_name(path));
    bool hdf5 = false;
    auto source = by_content(bytes, options, &hdf5, path);
    if (!hdf5) return source;
    // Standard input, pipes and FIFOs cannot be opened again from the start.
    if (!can_read_again(path)) throw Failure(input_name(path) + ": " + kHdf5NeedsAFile);
    // Destroys the first byte reader before the HDF5 reader opens the same path.
    bytes.reset();
    return read_photon_hdf5_file(path, options);
}

// Each warning appears only when its count is nonzero, with the singular for a count of 1.
// Example: trailing_bytes 3 with record_bytes 4 gives "ends with 3 bytes that make no whole 4-byte
// record".
std::vector<std::string> ignored_input_warnings(const std::string& name, const SourceCounts& n) {
    std::vector<std::string> warnings;
    if (n.extra_records > 0)
        warnings.push_back(name + " holds " + std::to_string(n.extra_records) +
                           (n.extra_records == 1 ? " record" : " records") + " beyond the " + std::to_string(n.records) +
                           " its header declares; they are ignored");
    if (n.trailing_bytes > 0)
        warnings.push_back(name + " ends with " + std::to_string(n.trailing_bytes) +
                           (n.trailing_bytes == 1 ? " byte" : " bytes") + " that make no whole " + std::to_string(n.record_bytes) + "-byte record; they are ignored");
    if (n.invalid > 0)
        warnings.push_back(name + " holds " + std::to_string(n.invalid) + (n.invalid == 1 ? " record" : " records") +
                           " that the board flagged invalid (no valid channel, micro or macro time); they are skipped");
    if (n.gaps > 0) {
        char span[48];
        // Converts the nanosecond span to seconds: 2.5e9 ns prints as "2.5 s".
        std::snprintf(span, sizeof span, "%.6g s", n.gap_span_ns * 1e-9);
        warnings.push_back(name + ": " + std::to_string(n.gaps) + (n.gaps == 1 ? " gap" : " gaps") +
                           " in the recording (the board's FIFO overflowed and records were lost); the records around "
                           "them lie " + span + " apart in all, which holds the time lost; no photon pair across a gap "
                           "is correlated");
    }
    return warnings;
}

bool can_read_again(const std::string& path) {
    struct stat st {};
    // "-" is refused before stat. A path that does not exist, or that names anything but a regular
    // file, gives false.
    return path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace fcs::host
