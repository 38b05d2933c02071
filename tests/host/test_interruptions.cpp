// Runs ended by signals: the output folder stays as it was.
#include "output_fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>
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

}  // namespace
