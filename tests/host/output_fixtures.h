// What the tests of a run's outputs share: file systems and files in odd
// states, a folder's contents, a measurement to acquire, a running
// process's state.
#pragma once

#include "host.h"
#include "run_program.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace fcs::test {

// A tmpfs of its own at `path`, unmounted at the end.
class Tmpfs {
public:
    Tmpfs(const std::string& path, const char* options, unsigned long flags = 0);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// The two ways a disk fills up under a run: a small tmpfs, or a file-size
// limit, under which a shell starts the program with SIGXFSZ at its default
// (which ends a process that does not ignore it). `error` is what a write
// then fails with.
struct FullDisk {
    const char* what;
    bool tmpfs;
    const char* error;
};
inline constexpr FullDisk kFullDisks[] = {{"full tmpfs", true, "No space left on device"},
                                          {"file-size limit", false, "File too large"}};

// Makes `folder` a place with little room, as `disk` says: a tmpfs of
// `tmpfs_bytes` mounted there, or a folder and a file-size limit of
// `limit_bytes` in `setting`. False, with a note on standard output, where
// mounting a tmpfs is not permitted.
bool little_room(const FullDisk& disk, const std::string& folder, long long tmpfs_bytes, long long limit_bytes,
                 std::optional<Tmpfs>& tmpfs, RunSetting& setting);

// A file made immutable (FS_IOC_SETFLAGS), which no rename or removal gets
// past, root's included; made mutable again at the end. set() is false
// where the file system keeps no such flag.
class Immutable {
public:
    explicit Immutable(const std::string& path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }

private:
    int fd_ = -1;
    bool set_ = false;
};

// Every entry of a folder, hidden ones too, with the bytes of each file
// (folders as "<folder>", links as "-> target").
std::map<std::string, std::string> contents(const std::string& folder);

// A simulated measurement of `duration`, for runs to acquire.
std::string simulated(const TempDir& dir, const std::string& duration = "1s");

// An output folder holding files of a few of the program's names that no
// run wrote, and a file of the user's.
void earlier_files(const std::string& folder);

// Whether /usr/bin/python3 can import matplotlib, and so draw a figure.
bool figure_can_be_drawn();

// The state letter of a process ('R', 'S', 'T' stopped, 'Z' exited), or 0.
char process_state(pid_t pid);

// The command line of a process, its words separated by NULs; empty once gone.
std::string command_line(pid_t pid);

}  // namespace fcs::test
