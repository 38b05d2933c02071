// Output files that appear whole or not at all. A regular file (or a name
// not yet taken) is written to a temporary file in the same folder, which
// takes the name by rename only once everything has been written and closed
// without error; an interruption removes it. A symbolic link is followed and
// its target written the same way, the link staying. A device, FIFO or socket
// is written in place (/dev/null discards), never replaced; a FIFO without a
// reader is waited for, with a word on standard error.
#pragma once

#include "output/interruption.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace fcs::host {

class OutputFile {
public:
    // Opens the temporary file (or the device); throws Failure when it
    // cannot, naming the folder when that is what refuses.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t bytes);
    void write(std::string_view text) { write(text.data(), text.size()); }

    // Closes the file and gives it its name; throws Failure on any write error.
    void commit();

    const std::string& path() const { return path_; }

private:
    std::string path_;    // as given, for messages
    std::string target_;  // the file that receives the text: path_, or where its links lead
    bool final_;          // not inside a staging folder: committed, it is an output in place
    std::unique_ptr<TemporaryPath> temporary_;  // none when written in place
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    int error_ = 0;
};

// The file a path names once its symbolic links are followed (the path
// itself when it is no link); throws Failure for a loop of links.
std::string followed_path(const std::string& path);

// Creates the folder (and its parents) if needed; throws Failure when it
// cannot or when the path is not a folder.
void make_folder(const std::string& path);

// The permission bits that the process's umask leaves of 0666.
unsigned new_file_mode();

}  // namespace fcs::host
