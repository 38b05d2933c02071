/*
 * Serves the two steps of `fcs-host series`. One writes the series' input folders and paths to
 * standard output as NUL-terminated strings. The other builds the orchestration's argument list
 * and replaces this process with /usr/bin/python3 running fcs-series.py from the program's folder.
 */
#include "series/series_command.h"

#include "failure.h"
#include "libraries/library_set.h"
#include "series/series_inputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace fcs::host {

void list_series_inputs(const Command& command) {
    for (const SeriesInput& input : series_inputs(command.series.inputs, command.acquire.out_folder)) {
        // Writing size() + 1 bytes includes the terminating NUL, which separates the name from the
        // path for the reader.
        std::fwrite(input.folder.c_str(), 1, input.folder.size() + 1, stdout);
        std::fwrite(input.path.c_str(), 1, input.path.size() + 1, stdout);
    }
}

void run_series(const Command& command) {
    static const char python[] = "/usr/bin/python3";
    const std::string script = program_folder() + "/fcs-series.py";
    // Both files are checked before execv so that a missing interpreter or script produces a
    // readable Failure.
    if (access(python, X_OK) != 0)
        throw Failure(std::string(python) + " is missing (install Debian's python3 and python3-distributed)");
    if (access(script.c_str(), R_OK) != 0) throw Failure("the series script " + script + " is missing");
    const SeriesSettings& s = command.series;
    std::vector<std::string> args = {python, script, "--fcs-host", program_folder() + "/fcs-host", "--out",
                                     command.acquire.out_folder};
    if (s.jobs > 0) args.insert(args.end(), {"--jobs", std::to_string(s.jobs)});
    if (!s.scheduler.empty()) args.insert(args.end(), {"--scheduler", s.scheduler});
    if (s.pool_all) args.emplace_back("--pool-all");
    for (const std::string& input : s.inputs) args.insert(args.end(), {"--input", input});
    // The `--` ends the script's own options; everything after it is the acquire arguments, passed
    // on unchanged.
    args.emplace_back("--");
    args.insert(args.end(), s.acquire_args.begin(), s.acquire_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The signals that this program's watcher takes are blocked in every
    // thread; the orchestration handles them itself.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal_number);
    // POSIX keeps the signal mask across execv, so the signals are unblocked here for the new
    // program to receive.
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
    // Stdout is flushed first because execv discards unflushed stdio buffers.
    std::fflush(stdout);
    execv(python, argv.data());
    // This line runs only when execv has failed and set errno.
    throw Failure(std::string("cannot start ") + python + ": " + std::strerror(errno));
}

}  // namespace fcs::host
