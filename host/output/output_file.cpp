#include "output/output_file.h"

#include "failure.h"
#include "output/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fcs::host {

namespace fs = std::filesystem;

namespace {

// Opens a device or FIFO for writing. A FIFO that nobody reads yet holds
// the program until a reader comes: it says so rather than hang silently.
int open_in_place(const std::string& path, const std::string& shown, bool fifo) {
    if (!fifo) return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        std::fprintf(stderr, "fcs-host: waiting for a reader of the FIFO %s\n", shown.c_str());
        std::fflush(stderr);
        return ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = -1;
    }
    return fd;
}

}  // namespace

OutputFile::OutputFile(std::string path)
    : path_(shown_path(path)), target_(followed_path(path)), final_(path_ == path) {
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw Failure("cannot write " + path_ + ": it is a folder");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO: its node stays, the text goes through it.
        const int fd = open_in_place(target_, path_, S_ISFIFO(st.st_mode));
        if (fd < 0 || !(file_ = ::fdopen(fd, "wb"))) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw Failure("cannot write " + path_ + ": " + std::strerror(error));
        }
        return;
    }
    const fs::path parent = fs::path(target_).parent_path();
    const std::string folder = parent.empty() ? fs::path(".").string() : parent.string();
    fs::path hidden(".");
    hidden += fs::path(target_).filename();
    hidden += ".XXXXXX";
    std::string temporary = (fs::path(folder) / hidden).string();
    const InterruptionHeld held;  // the file exists only once it is registered
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) throw Failure("cannot write " + path_ + ": the folder " + folder + " does not exist");
        throw Failure("cannot write " + path_ + ": cannot create a file in the folder " + folder + ": " +
                      std::strerror(error));
    }
    temporary_ = std::make_unique<TemporaryPath>(temporary);
    // A replaced file keeps its permissions; a new one gets the umask's.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode());
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        throw Failure("cannot write " + path_ + ": " + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (!file_) return;  // committed, or its commit failed and removed the temporary file
    std::fclose(file_);
    if (temporary_) ::unlink(temporary_->path().c_str());
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (!failed_ && bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes) {
        failed_ = true;
        error_ = errno;
    }
}

void OutputFile::commit() {
    const bool written = !failed_ && std::ferror(file_) == 0;
    if (written && std::fflush(file_) != 0) error_ = errno;
    const bool closed = std::fclose(file_) == 0 && error_ == 0;
    if (!closed && error_ == 0) error_ = errno;
    file_ = nullptr;
    if (!written || !closed) {
        if (temporary_) ::unlink(temporary_->path().c_str());
        throw Failure("cannot write " + path_ + ": " + std::strerror(error_ != 0 ? error_ : EIO));
    }
    const InterruptionHeld held;  // in place and said so, or neither
    if (temporary_ && std::rename(temporary_->path().c_str(), target_.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        ::unlink(temporary_->path().c_str());
        throw Failure("cannot write " + path_ + ": " + why);
    }
    temporary_.reset();
    if (final_) outputs_in_place(path_);
}

std::string followed_path(const std::string& path) {
    fs::path p(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(p, error))) return p.string();
        const fs::path to = fs::read_symlink(p, error);
        if (error) return p.string();
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw Failure("cannot write " + path + ": its symbolic links form a loop");
}

void make_folder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || !std::filesystem::is_directory(path, error))
        throw Failure("cannot use the output folder " + path + (error ? ": " + error.message() : ": not a folder"));
}

unsigned new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace fcs::host
