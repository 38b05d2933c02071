#include "output/figure.h"

#include "libraries/library_set.h"
#include "output/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace fcs::host {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kNoMatplotlib = 3;  // the script's exit status when matplotlib cannot be imported
constexpr int kCannotWrite = 4;   // ... when the figure cannot be written; its last line says why

// Everything readable from `fd` until its end, then closes it.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    return text;
}

std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // the whole text when it is one line (npos + 1 == 0)
}

}  // namespace

Figure draw_figure(const std::string& folder, const std::string& script_name, const std::string& png) {
    Figure figure;
    const std::string script = program_folder() + "/" + script_name;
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
    // Its standard error comes here: a failure is reported in one line, not
    // as Python's traceback.
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        posix_spawnattr_destroy(&attributes);
        figure.problem = std::string("cannot start ") + kPython + ": " + std::strerror(errno);
        return figure;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    pid_t pid = 0;
    int error = 0;
    {
        const InterruptionHeld held;  // an interruption finds the child registered
        error = posix_spawn(&pid, kPython, &actions, &attributes, argv, environ);
        if (error == 0) set_child_process(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errors[1]);
    if (error != 0) {
        ::close(errors[0]);
        figure.problem = std::string("cannot start ") + kPython + ": " + std::strerror(error);
        return figure;
    }
    const std::string said = last_line(read_all(errors[0]));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    set_child_process(0);
    // An interruption that ended the script holds its lock until the program
    // ends: waiting for it here keeps this thread from reporting the script.
    { const InterruptionHeld held; }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit_status == 0) {
        figure.drawn = true;
        figure.path = folder + "/" + png;
        return figure;
    }
    if (exit_status == kNoMatplotlib)
        figure.problem = std::string("matplotlib is not installed for ") + kPython +
                         " (Debian package python3-matplotlib; make demo installs it)";
    else if (exit_status == kCannotWrite && !said.empty())
        figure.problem = said;
    else
        figure.problem = "the plotting script failed (" +
                         (exit_status >= 0 ? "exit status " + std::to_string(exit_status)
                                           : std::string("killed by a signal")) +
                         ")" + (said.empty() ? "" : ": " + said);
    ::unlink((folder + "/" + png).c_str());  // what it wrote of the figure, if anything
    return figure;
}

}  // namespace fcs::host
