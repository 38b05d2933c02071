#include "output/figure.h"

#include "libraries/library_set.h"
#include "output/interruption.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace fcs::host {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kScript[] = "fcs-plot.py";
constexpr int kNoMatplotlib = 3;  // the script's exit status when matplotlib cannot be imported

}  // namespace

Figure draw_figure(const std::string& folder) {
    Figure figure;
    const std::string script = program_folder() + "/" + kScript;
    if (access(kPython, X_OK) != 0) {
        figure.problem = std::string(kPython) + " is missing (install Debian's python3 and python3-matplotlib)";
        return figure;
    }
    if (access(script.c_str(), R_OK) != 0) {
        figure.problem = "the plotting script " + script + " is missing";
        return figure;
    }
    std::string python = kPython, folder_arg = folder, script_arg = script;
    char* argv[] = {python.data(), script_arg.data(), folder_arg.data(), nullptr};
    // The script runs in a process group of its own, so that a Ctrl-C at the
    // terminal reaches only this program, which ends the script itself
    // (without Python's traceback) and cleans up. It gets the signals that
    // this program keeps blocked back unblocked and at their defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, watched;
    sigemptyset(&none);
    sigemptyset(&watched);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &watched);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    int error = 0;
    {
        const InterruptionHeld held;  // an interruption finds the child registered
        error = posix_spawn(&pid, kPython, nullptr, &attributes, argv, environ);
        if (error == 0) set_child_process(pid);
    }
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        figure.problem = std::string("cannot start ") + kPython + ": " + std::strerror(error);
        return figure;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    set_child_process(0);
    // An interruption that ended the script holds its lock until the program
    // ends: waiting for it here keeps this thread from reporting the script.
    { const InterruptionHeld held; }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        figure.drawn = true;
        figure.path = folder + "/figure.png";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMatplotlib) {
        figure.problem = std::string("matplotlib is not installed for ") + kPython +
                         " (Debian package python3-matplotlib; make demo installs it)";
    } else {
        figure.problem = "the plotting script failed (" +
                         (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                            : std::string("killed by a signal")) +
                         ")";
    }
    return figure;
}

}  // namespace fcs::host
