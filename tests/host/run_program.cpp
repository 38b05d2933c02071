/*
 * Starts the host program with fork and execve, its standard output and error going to files in a
 * scratch folder or to a pseudo-terminal, and reads them back once it has ended; the other helpers
 * parse what a run leaves behind: summary lines, CSV columns and 32-bit little-endian records.
 * run_host builds argv, the paths and the terminal before forking. The child only rewires
 * descriptors, limits and signals before execve. The parent drains the terminal on a thread while
 * it waits, then collects both streams.
 */
#include "run_program.h"

#include "host.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

// Passed to execve so that the program inherits the test process's environment.
extern char** environ;

namespace fcs::test {

ProgramRun run_host(const std::vector<std::string>& args, const std::string& scratch, const RunSetting& setting) {
    // argv holds pointers into these strings, so `words` must stay alive until execve.
    std::vector<std::string> words{setting.program.empty() ? FCS_HOST_PROGRAM : setting.program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const std::string out_path = scratch + "/run.out", err_path = scratch + "/run.err";
    const std::string in_path = setting.input.empty() ? "/dev/null" : setting.input;
    int terminal = -1, terminal_side = -1;  // the pseudo-terminal's master, and the program's end
    if (setting.stderr_terminal) {
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&terminal, &terminal_side, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
    }
    // Everything the child needs is made before fork: after it, only calls
    // that are safe in the child of a threaded process.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        setpgid(0, 0);
        const int in = open(in_path.c_str(), O_RDONLY);
        const int out =
            setting.output >= 0 ? setting.output : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = terminal_side >= 0 ? terminal_side : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 126 marks a stream that could not be opened and 127 a failed execve, so
        // either shows up in `status`.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The child drops its copy of the master, keeping only its own end of the terminal.
        if (terminal >= 0) close(terminal);
        if (setting.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(setting.file_size_limit), static_cast<rlim_t>(setting.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Signals set to be ignored stay ignored across execve, so both are reset in case the test
        // process ignores them.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    // The terminal is read while the program runs, so that it never blocks
    // on a full one; the read ends once the program's end is closed.
    std::string shown;
    std::thread reader;
    if (terminal >= 0) {
        // The parent must close its copy of the program's end, or the reader would never see the
        // terminal close.
        close(terminal_side);
        reader = std::thread([&shown, terminal] {
            char buffer[4096];
            // Reads go on until read returns 0 or fails with anything but EINTR, which happens
            // once the program's end is closed.
            for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
                if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
        });
    }
    // Runs after fork and before the wait, so the callback can act on the live process.
    if (setting.running) setting.running(pid);
    int status = 0;
    // Retried on EINTR, so a signal arriving in the test process does not cut the wait short.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (setting.output < 0) run.out = read_file(out_path);
    if (terminal >= 0) {
        // `shown` is written by the reader thread, so it is only read after the join.
        reader.join();
        close(terminal);
        run.err = shown;
    } else {
        run.err = read_file(err_path);
    }
    return run;
}

bool wait_until(const std::function<bool()>& ready, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // `ready` is checked before the deadline, so it runs at least once even when `seconds` is 0;
    // between checks it sleeps 5 ms.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<pid_t> child_processes(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error_code overload, a process that is gone yields an empty list instead of an
    // exception; each thread's `children` file lists its own children.
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

std::string summary_value(const std::string& summary, const std::string& section, const std::string& name) {
    std::istringstream lines(summary);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // A line that does not start with a space is a heading: it opens the section if it starts
        // with `section` and closes it otherwise. For example, with "input" and "photons", the
        // lines "input" then "  photons: 12" give "12".
        if (line.empty() || line[0] != ' ') {
            inside = line.rfind(section, 0) == 0;
            continue;
        }
        const std::string key = "  " + name + ": ";
        if (inside && line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return "";
}

const std::vector<double>& Csv::operator[](const std::string& name) const {
    // The first column with that name wins when names repeat.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return columns[i];
    throw std::runtime_error("no column " + name);
}

Csv read_csv(const std::string& path) {
    Csv csv;
    std::istringstream lines(read_file(path));
    std::string line;
    if (!std::getline(lines, line)) {
        ADD_FAILURE() << path << " is empty";
        return csv;
    }
    // Fields are split on every comma; quoting is not handled.
    for (std::istringstream fields(line); std::getline(fields, line, ',');) csv.header.push_back(line);
    csv.columns.resize(csv.header.size());
    std::size_t row = 0;
    while (std::getline(lines, line)) {
        ++row;
        std::size_t field = 0, start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            const std::string text = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            char* end = nullptr;
            // strtod must use up the whole field, so "1.5x" fails the test while an empty field
            // becomes NaN.
            const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
            if (!text.empty() && *end != '\0') {
                ADD_FAILURE() << path << " row " << row << ": '" << text << "' is not a number";
                return csv;
            }
            // Fields past the header's count are not stored but are still counted, so the row
            // check below fails.
            if (field < csv.columns.size()) csv.columns[field].push_back(value);
            ++field;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (field != csv.header.size()) {
            ADD_FAILURE() << path << " row " << row << " has " << field << " fields for " << csv.header.size();
            return csv;
        }
    }
    return csv;
}

std::vector<std::uint32_t> read_records(const std::string& path) {
    const std::string bytes = read_file(path);
    // Trailing bytes that do not fill a record are dropped; bytes 01 00 00 00 read as 1.
    std::vector<std::uint32_t> records(bytes.size() / 4);
    for (std::size_t i = 0; i < records.size(); ++i)
        for (int b = 0; b < 4; ++b)
            records[i] |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 * i + static_cast<std::size_t>(b)]))
                          << (8 * b);
    return records;
}

}  // namespace fcs::test
