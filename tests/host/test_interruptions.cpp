// Runs ended by signals: while the figure is drawn, while the outputs are
// written, and once they are in place. Before the outputs are in place a
// signal leaves the output folder as it was, the parents a new one needed
// included; after, it leaves them and says so.
#include "output_fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fcs::test;

// Interrupted while the figure is drawn: Ctrl-C at a terminal (SIGINT to
// the program's process group) or SIGTERM to the program. The plotting
// script is stopped first (SIGSTOP), so the run is provably unfinished when
// the signal comes. The program ends by that signal, the script prints no
// traceback, and the output folder is as it was.
TEST(Outputs, AnInterruptedRunLeavesTheFolderAsItWas) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3 to draw the figure";
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const struct {
        const char* what;
        int signal_number;
        bool to_group;
    } cases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(std::string("out-") + c.what);
        earlier_files(out);
        const auto before = contents(out);
        bool stopped = false;
        RunSetting setting;
        setting.running = [&](pid_t pid) {
            pid_t script = 0;
            // The child counts once it runs the script: stopped before its
            // exec, it would hold the program inside posix_spawn.
            wait_until([&] {
                for (const pid_t child : child_processes(pid))
                    if (command_line(child).find("fcs-plot.py") != std::string::npos) script = child;
                return script != 0;
            }, 60.0);
            if (script != 0) {
                kill(script, SIGSTOP);
                stopped = wait_until([&] { return process_state(script) == 'T'; }, 10.0);
            }
            kill(c.to_group ? -pid : pid, c.signal_number);
        };
        const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--out", out},
                                  dir.path(), setting);
        ASSERT_TRUE(stopped) << "the figure's script was not caught running: " << run.err;
        EXPECT_EQ(run.signal, c.signal_number) << run.err;
        EXPECT_EQ(run.err.find("Traceback"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("fcs-host: interrupted"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(out), before);
    }
}

// The file that the run is writing under `folder` (its temporary name in
// the staging folder), or empty.
std::string file_being_written(const std::string& folder, const std::string& name) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().rfind("." + name + ".", 0) == 0) return entry->path().string();
    return "";
}

// Interrupted while it writes its largest output (20 MB of correlation for
// 5 ms of lags), into an existing folder or a new one whose parents it made.
// The program is stopped (SIGSTOP) once the file is seen half-written, so the
// signal provably comes before the outputs are in place; it is sent and the
// program let go on. Nothing of the run stays: no staging folder, no parent.
TEST(Outputs, ARunInterruptedWhileWritingLeavesTheFolderAsItWas) {
    TempDir dir;
    const std::string input = simulated(dir);
    const struct {
        const char* what;
        const char* out;  // under the test's folder; "new" is not there
        const char* first_made;
        int signal_number;
        bool to_group;
    } cases[] = {{"SIGTERM, existing folder", "existing", nullptr, SIGTERM, false},
                 {"Ctrl-C, new nested folder", "new/a/b/out", "new", SIGINT, true},
                 {"SIGHUP, new nested folder", "new/a/b/out", "new", SIGHUP, false}};
    earlier_files(dir.file("existing"));
    const auto before = contents(dir.file("existing"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(c.out);
        const std::string watched = c.first_made ? dir.path() : out;
        bool caught = false;
        RunSetting setting;
        setting.running = [&](pid_t pid) {
            std::string writing;
            wait_until([&] { return !(writing = file_being_written(watched, "correlation.csv")).empty(); }, 60.0);
            kill(pid, SIGSTOP);
            wait_until([&] { return process_state(pid) == 'T'; }, 10.0);
            caught = !writing.empty() && process_state(pid) == 'T' && fs::exists(writing);
            kill(c.to_group ? -pid : pid, c.signal_number);
            kill(pid, SIGCONT);
        };
        const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "5ms", "--per-lag",
                                   "--no-figure", "--out", out},
                                  dir.path(), setting);
        ASSERT_TRUE(caught) << "the run was not caught writing its correlation: " << run.err;
        EXPECT_EQ(run.signal, c.signal_number) << run.err;
        EXPECT_NE(run.err.find("; the outputs of this run were not written"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(dir.file("existing")), before);
        if (c.first_made) {
            EXPECT_FALSE(fs::exists(dir.file(c.first_made))) << "a parent that the run made stays";
        }
        for (const auto& [name, kind] : contents(dir.path()))
            EXPECT_NE(name[0], '.') << "left beside the folder: " << name;
    }
}

// A signal once the outputs are in place, while the program still prints
// its summary (to a pipe that is full): the outputs stay, and the message
// says where they are.
TEST(Outputs, ASignalAfterTheOutputsAreInPlaceSaysSo) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string out = dir.file("out");
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096);
    fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (write(pipe_ends[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(pipe_ends[1], F_SETFL, 0);
    RunSetting setting;
    setting.output = pipe_ends[1];
    bool in_place = false;
    setting.running = [&](pid_t pid) {
        // A new folder appears whole, by one rename, once the outputs are in.
        in_place = wait_until([&] { return fs::exists(out + "/results.json"); }, 60.0);
        kill(pid, SIGTERM);
    };
    const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure", "--out", out},
                              dir.path(), setting);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    ASSERT_TRUE(in_place) << run.err;
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_EQ(run.err, "fcs-host: interrupted (Terminated); the outputs of this run are in place: " + out + "\n");
    for (const char* name : {"correlation_averaged.csv", "histogram.csv", "trace.csv", "summary.txt", "results.json"})
        EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
}

}  // namespace
