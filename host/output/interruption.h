// SIGINT, SIGTERM and SIGHUP end the program without leaving half an output:
// a watching thread takes the signal, removes every temporary path still
// registered, ends the figure's child process and then lets the signal end
// the program with its conventional status (128 + the signal's number).
#pragma once

#include <sys/types.h>

#include <string>

namespace fcs::host {

// Blocks the three signals in the calling thread, and so in every thread it
// starts later, and starts the watching thread. Call first in main.
void watch_for_interruption();

// A file or folder that exists only while a run writes: removed whole when
// the program is interrupted. Registered for the object's lifetime.
class TemporaryPath {
public:
    explicit TemporaryPath(std::string path);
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

}  // namespace fcs::host
