// Bytes of an input, read front to back once: a file, a pipe or a block of
// memory. Readers of photon files take their bytes through ByteReader, which
// lets them look at the first bytes before deciding what the file is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Up to `n` bytes into `into`; fewer only at the end of the input. Throws
    // Failure ("cannot read NAME: ...") on a read error.
    virtual std::size_t read(unsigned char* into, std::size_t n) = 0;
    // The input's length when it is known before reading (a regular file, memory).
    virtual std::optional<std::uint64_t> size() const = 0;
};

// Opens a file (or anything open(2) takes: a FIFO, a device); "-" is
// standard input. Throws Failure "cannot open PATH: reason". A directory
// opens and fails at its first read.
std::unique_ptr<ByteInput> open_file_input(const std::string& path);

// The input as messages name it: "standard input" for "-", else the path.
std::string input_name(const std::string& path);

// Bytes held elsewhere, which must outlive the input.
std::unique_ptr<ByteInput> memory_input(const unsigned char* data, std::size_t size);

// Buffered reading with a look ahead and the count of bytes consumed.
class ByteReader {
public:
    ByteReader(std::unique_ptr<ByteInput> input, std::string name);

    // The next bytes, up to `n` of them (fewer only at the end), left unread.
    const unsigned char* peek(std::size_t n, std::size_t* available);
    // Up to `n` bytes; fewer only at the end.
    std::size_t read(unsigned char* into, std::size_t n);
    // Exactly `n` bytes, or false with what there was consumed.
    bool read_exact(unsigned char* into, std::size_t n) { return read(into, n) == n; }
    // Skips up to `n` bytes and returns how many there were.
    std::uint64_t skip(std::uint64_t n);

    std::uint64_t position() const { return position_; }
    std::optional<std::uint64_t> size() const { return input_->size(); }
    const std::string& name() const { return name_; }

private:
    bool fill(std::size_t want);

    std::unique_ptr<ByteInput> input_;
    std::string name_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t position_ = 0;
    bool at_end_ = false;
};

// Little-endian fields of a record or header.
inline std::uint32_t le32(const unsigned char* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
inline std::uint64_t le64(const unsigned char* b) {
    return static_cast<std::uint64_t>(le32(b)) | static_cast<std::uint64_t>(le32(b + 4)) << 32;
}

}  // namespace fcs::host
