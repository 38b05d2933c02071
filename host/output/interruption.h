// SIGINT, SIGTERM and SIGHUP end the program without leaving half an output:
// a watching thread takes the signal, removes every temporary path still
// registered (and then the folders made for them, if empty), ends the
// figure's child process, says whether the outputs were written, and then
// lets the signal end the program with its conventional status (128 + the
// signal's number).
#pragma once

#include <sys/types.h>

#include <string>

namespace fcs::host {

// Blocks the three signals in the calling thread, and so in every thread it
// starts later, and starts the watching thread. Call first in main.
void watch_for_interruption();

// A file or folder that exists only while a run writes: removed when the
// program is interrupted, whole, or (a parent folder made for an output, which
// may hold the user's files by then) only if it is empty. Empty folders go
// after everything else, the last registered first. Registered for the
// object's lifetime.
class TemporaryPath {
public:
    enum class Removal { kWhole, kIfEmpty };
    explicit TemporaryPath(std::string path, Removal removal = Removal::kWhole);
    ~TemporaryPath();
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Holds an interruption off while the outputs take their names, so that they
// take all of them or, interrupted before, none.
class InterruptionHeld {
public:
    InterruptionHeld();
    ~InterruptionHeld();
    InterruptionHeld(const InterruptionHeld&) = delete;
    InterruptionHeld& operator=(const InterruptionHeld&) = delete;
};

// The child process to end (SIGKILL) at an interruption; 0 for none.
void set_child_process(pid_t pid);

// Outputs that have taken their final names (a folder or a file), for the
// message of a later interruption. Call while interruption is held, with the
// step that put them in place.
void outputs_in_place(const std::string& where);

}  // namespace fcs::host
