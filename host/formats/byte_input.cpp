/*
 * Provides the byte sources behind the photon-file readers and the buffer they are read through.
 * FileInput reads a descriptor until a request is filled or the input ends, and MemoryInput copies
 * from a block held elsewhere. ByteReader keeps its unread bytes between begin_ and end_ of its
 * buffer. peek fills that buffer without consuming anything, while read drains it first and then
 * either refills it or reads large requests straight into the caller's memory. position_ counts
 * only bytes handed out by read and skip, never bytes that were merely peeked.
 */
#include "formats/byte_input.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fcs::host {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;

class FileInput final : public ByteInput {
public:
    FileInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
        struct stat st {};
        // Only a regular file gets a size. Pipes, FIFOs, devices and a failed fstat leave it
        // unknown.
        if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
    }
    // The input owns its descriptor. For standard input this is the duplicate made by
    // open_file_input, so the process's own descriptor 0 stays open.
    ~FileInput() override { close(fd_); }

    std::size_t read(unsigned char* into, std::size_t n) override {
        std::size_t got = 0;
        while (got < n) {
            // A single read may return fewer bytes than asked, as a pipe does, so the loop
            // continues until n is reached or read returns 0 at the end. Reads interrupted by a
            // signal are retried.
            const ssize_t r = ::read(fd_, into + got, n - got);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) continue;
                throw Failure("cannot read " + path_ + ": " + std::strerror(errno));
            }
            got += static_cast<std::size_t>(r);
        }
        return got;
    }

    std::optional<std::uint64_t> size() const override { return size_; }

private:
    int fd_;
    std::string path_;
    std::optional<std::uint64_t> size_;
};

class MemoryInput final : public ByteInput {
public:
    MemoryInput(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t read(unsigned char* into, std::size_t n) override {
        // at_ never passes size_, so the subtraction cannot wrap. Once the block is used up, every
        // read returns 0.
        const std::size_t got = std::min(n, size_ - at_);
        if (got > 0) std::memcpy(into, data_ + at_, got);
        at_ += got;
        return got;
    }

    std::optional<std::uint64_t> size() const override { return size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::unique_ptr<ByteInput> open_file_input(const std::string& path) {
    // A descriptor of its own, which the input closes.
    const int fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure("cannot open " + input_name(path) + ": " + std::strerror(errno));
    return std::make_unique<FileInput>(fd, input_name(path));
}

std::unique_ptr<ByteInput> memory_input(const unsigned char* data, std::size_t size) {
    return std::make_unique<MemoryInput>(data, size);
}

ByteReader::ByteReader(std::unique_ptr<ByteInput> input, std::string name)
    : input_(std::move(input)), name_(std::move(name)) {
    // No larger than a small input needs.
    const auto known = input_->size();
    // When the size is known, it is clamped between 4096 bytes and 1 MiB. A 1,000-byte file gets
    // 4096 bytes, a 300,000-byte file gets 300,000, and a 50 MB file gets 1 MiB. An unknown size
    // gets 1 MiB.
    buffer_.resize(known ? static_cast<std::size_t>(std::clamp<std::uint64_t>(*known, 4096, kBufferBytes)) : kBufferBytes);
}

bool ByteReader::fill(std::size_t want) {
    if (end_ - begin_ >= want) return true;
    if (begin_ > 0) {
        // The unread bytes move to the front so that `want` bytes can fit from index 0. The buffer
        // then grows if `want` exceeds it, so a large peek still works.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() < want) buffer_.resize(want);
    while (!at_end_ && end_ < want) {
        // Each read asks for all the free room, not just `want`. The loop continues because an
        // input can return short counts before its end.
        const std::size_t got = input_->read(buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0) at_end_ = true;
        end_ += got;
    }
    // The result is false only when the input ended with fewer than `want` bytes.
    return end_ >= want;
}

const unsigned char* ByteReader::peek(std::size_t n, std::size_t* available) {
    // fill's result is ignored; `available` reports what is actually buffered. peek never moves
    // position_.
    fill(n);
    *available = std::min(n, end_ - begin_);
    return buffer_.data() + begin_;
}

std::size_t ByteReader::read(unsigned char* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (begin_ == end_) {
            if (at_end_) break;
            // Large reads go straight into the caller's memory.
            if (n - got >= buffer_.size()) {
                const std::size_t direct = input_->read(into + got, n - got);
                if (direct == 0) at_end_ = true;
                got += direct;
                continue;
            }
            // A smaller remainder refills the buffer and is copied on the next pass. If fill finds
            // the end, it sets at_end_, and that next pass stops.
            fill(1);
            continue;
        }
        const std::size_t take = std::min(n - got, end_ - begin_);
        std::memcpy(into + got, buffer_.data() + begin_, take);
        begin_ += take;
        got += take;
    }
    position_ += got;
    return got;
}

std::uint64_t ByteReader::skip(std::uint64_t n) {
    unsigned char scratch[4096];
    std::uint64_t done = 0;
    while (done < n) {
        // Skipping goes through read in chunks of at most 4096 bytes, so skipped bytes advance the
        // position. A short chunk means the input ended.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, n - done));
        const std::size_t got = read(scratch, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace fcs::host
