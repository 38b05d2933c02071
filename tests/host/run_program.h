// Running the host program as a user does: arguments in, exit status and the
// two streams out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace fcs::test {

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out, err;
};

// How the program is started, beyond its arguments.
struct RunSetting {
    std::string input;                   // file or FIFO opened as its standard input; empty: /dev/null
    int output = -1;                     // descriptor given as its standard output; -1: a file read back into out
    long long file_size_limit = -1;      // RLIMIT_FSIZE in bytes
    std::function<void(pid_t)> running;  // called once it runs, before waiting for it
    bool stderr_terminal = false;        // standard error on a pseudo-terminal (raw: bytes arrive as written), read into err
    std::string program;                 // a copy of fcs-host to run; empty: the built one
};

// Runs the built fcs-host with the given arguments; its streams go to files
// in `scratch` (an existing folder) and are read back. The program runs in
// a process group of its own, as a command started at a terminal, with
// SIGPIPE and SIGXFSZ at their defaults, as a shell starts it.
ProgramRun run_host(const std::vector<std::string>& args, const std::string& scratch, const RunSetting& setting = {});

// Waits, polling, until `ready` holds; false when `seconds` pass first.
bool wait_until(const std::function<bool()>& ready, double seconds);

// The child processes of a running process.
std::vector<pid_t> child_processes(pid_t pid);

// The "  name: value" line under the heading that starts with `section` in a
// summary, as the text after ": "; empty when there is none.
std::string summary_value(const std::string& summary, const std::string& section, const std::string& name);

// The columns of a CSV file with a header line, by header name; empty fields
// become NaN. Fails the test (and returns what it has) when a row has the
// wrong number of fields or a field is not a number.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<double>> columns;
    const std::vector<double>& operator[](const std::string& name) const;
    std::size_t rows() const { return columns.empty() ? 0 : columns[0].size(); }
};
Csv read_csv(const std::string& path);

// The records of an inter-photon time file.
std::vector<std::uint32_t> read_records(const std::string& path);

}  // namespace fcs::test
