// What a run leaves in its output folder: all of its outputs or none, only
// its own, and never a replaced link or a file that no run wrote. Failures
// come from full file systems (a small tmpfs, a file-size limit) and from
// immutable files in the way.
#include "output_fixtures.h"
#include "photon_files.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fcs::test;

// The list of what a run wrote, which every run leaves beside its outputs.
constexpr char kListName[] = ".fcs-host-outputs";

std::vector<std::string> with(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

// Full file systems while the correlation (about 4 MB for 1 ms of lags) is
// written: a 2 MB tmpfs, and a file-size limit of 2 MB, under which a shell
// starts the program with SIGXFSZ at its default (which ends a process that
// does not ignore it).
TEST(Outputs, ARunThatCannotWriteEverythingLeavesTheFolderAsItWas) {
    TempDir dir;
    const std::string input = simulated(dir);
    for (const auto& d : kFullDisks) {
        SCOPED_TRACE(d.what);
        const std::string disk = dir.file(d.what);
        std::optional<Tmpfs> tmpfs;
        RunSetting setting;
        if (!little_room(d, disk, 2 << 20, 2 << 20, tmpfs, setting)) continue;
        const std::string existing = disk + "/existing", fresh = disk + "/a/b/fresh";
        earlier_files(existing);
        const auto before = contents(existing);
        for (const std::string& out : {existing, fresh}) {
            SCOPED_TRACE(out);
            const auto run = run_host(
                {"acquire", input, "--clock", "12.5ns", "--max-lag", "1ms", "--per-lag", "--no-figure", "--out", out},
                dir.path(), setting);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("fcs-host: error: cannot write " + out + "/correlation"), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(d.error), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(contents(existing), before);
        EXPECT_FALSE(fs::exists(disk + "/a")) << "the parents that the run made go too";
        EXPECT_EQ(contents(disk).size(), 1u) << "nothing beside the folder either";
    }
}

// A run that succeeds leaves its own files and the list of them, and
// removes the outputs of an earlier run that it did not write (here
// correlation.csv, and the figure where one can be drawn); the user's own
// file stays. A folder that did not exist is made, parents too.
TEST(Outputs, ARunLeavesExactlyItsOwnOutputs) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::vector<std::string> acquire = {"acquire", input, "--clock", "12.5ns", "--max-lag", "100us"};
    const std::string existing = dir.file("existing"), fresh = dir.file("a/b/fresh");
    auto earlier_args = with(acquire, {"--per-lag", "--out", existing});
    if (!figure_can_be_drawn()) earlier_args.push_back("--no-figure");
    const auto earlier = run_host(earlier_args, dir.path());
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    ASSERT_TRUE(fs::exists(existing + "/correlation.csv"));
    ASSERT_EQ(fs::exists(existing + "/figure.png"), figure_can_be_drawn());
    write_file(existing + "/notes.txt", "the user's notes\n");

    const std::vector<std::string> own = {kListName,      "correlation_averaged.csv", "histogram.csv", "report.html",
                                          "results.json", "summary.txt",              "trace.csv"};
    for (const std::string& out : {existing, fresh}) {
        SCOPED_TRACE(out);
        const auto run = run_host(with(acquire, {"--no-figure", "--out", out}), dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : contents(out))
            if (name != "notes.txt") names.push_back(name);
        EXPECT_EQ(names, own);
        EXPECT_EQ(read_file(out + "/summary.txt").rfind("input: " + input, 0), 0u);
    }
    EXPECT_EQ(read_file(existing + "/notes.txt"), "the user's notes\n");
    EXPECT_EQ(contents(dir.file("a/b")).size(), 1u) << "no staging folder left beside it";
}

// A file of one of the program's names that the run does not write goes
// only when an earlier run provably wrote it: the user's own figure.png and
// correlation.csv stay, and so does an earlier run's correlation.csv that
// was rewritten since; each with a warning.
TEST(Outputs, FilesOfOutputNamesThatNoRunWroteAreKept) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::vector<std::string> acquire = {"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure"};
    const struct {
        const char* what;
        bool earlier_run;
        std::vector<std::string> kept;
    } cases[] = {{"the user's files", false, {"correlation.csv", "figure.png"}},
                 {"an earlier run's file rewritten since", true, {"correlation.csv"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.file(c.what);
        fs::create_directories(out);
        if (c.earlier_run) {
            const auto earlier = run_host(with(acquire, {"--per-lag", "--out", out}), dir.path());
            ASSERT_EQ(earlier.status, 0) << earlier.err;
        }
        for (const std::string& name : c.kept) write_file(out + "/" + name, "the user's " + name + "\n");

        const auto run = run_host(with(acquire, {"--out", out}), dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream warnings(run.err);
        for (const std::string& name : c.kept) {
            EXPECT_EQ(fs::exists(out + "/" + name) ? read_file(out + "/" + name) : "(removed)",
                      "the user's " + name + "\n");
            std::string line;
            std::getline(warnings, line);
            EXPECT_EQ(line.rfind("warning: kept " + out + "/" + name + ", ", 0), 0u) << run.err;
        }
        EXPECT_TRUE(warnings.peek() == EOF) << run.err;
        EXPECT_TRUE(fs::exists(out + "/results.json"));
    }
}

// A rename that fails while the outputs move in (an immutable file in the
// way: one the run replaces, or an earlier run's output that it removes)
// leaves the folder exactly as it was: what had been moved already goes
// back.
TEST(Outputs, AFolderWhoseFilesCannotBeReplacedStaysAsItWas) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::vector<std::string> acquire = {"acquire", input, "--clock", "12.5ns", "--no-figure", "--out"};
    for (const std::string name : {"results.json", "correlation.csv"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file("out-" + name);
        const auto earlier = run_host(with(acquire, {out, "--max-lag", "100us", "--per-lag"}), dir.path());
        ASSERT_EQ(earlier.status, 0) << earlier.err;
        write_file(out + "/notes.txt", "the user's notes\n");
        const auto before = contents(out);
        const Immutable fixed(out + "/" + name);
        if (!fixed.set()) GTEST_SKIP() << "this file system keeps no immutable flag";
        // Other settings, so that every new output differs from the old one.
        const auto run = run_host(with(acquire, {out, "--max-lag", "200us"}), dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("fcs-host: error: cannot ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(out + "/" + name), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Operation not permitted"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(contents(out), before);
    }
}

// An output folder where one of the program's names is a link is refused
// before anything runs: the link stays, and so does what it points at.
TEST(Outputs, AnOutputFolderWithALinkForAnOutputIsRefused) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string out = dir.file("out");
    fs::create_directories(out);
    write_file(dir.file("precious.txt"), "keep me\n");
    fs::create_symlink(dir.file("precious.txt"), out + "/summary.txt");
    const auto run =
        run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure", "--out", out}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the output folder holds " + out + "/summary.txt, which is not a regular file"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::is_symlink(out + "/summary.txt"));
    EXPECT_EQ(read_file(dir.file("precious.txt")), "keep me\n");
    EXPECT_EQ(contents(out).size(), 1u);
}

// An output folder given as a link to nothing (a folder on a disk that is
// not mounted, say) is refused before the acquisition, naming the link and
// where it leads; nothing is made, there or beside the link.
TEST(Outputs, ADanglingLinkForTheOutputFolderIsRefused) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string link = dir.file("results"), target = dir.file("unmounted/results");
    fs::create_symlink(target, link);
    const auto without_streams = [](std::map<std::string, std::string> entries) {
        entries.erase("run.out");
        entries.erase("run.err");
        return entries;
    };
    const auto before = without_streams(contents(dir.path()));
    const auto run =
        run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure", "--out", link}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fcs-host: error: cannot use the output folder " + link + ": it is a symbolic link to " + target +
                           ", which does not exist\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(without_streams(contents(dir.path())), before);
}

// A figure that does not fit (a tmpfs of 64 kB, or a file-size limit of
// 32 kB: room for every other output but the report, which is left out) is
// one line of warning, and the run succeeds without it.
TEST(Outputs, AFigureThatCannotBeWrittenIsOneLineOfWarning) {
    if (!figure_can_be_drawn()) GTEST_SKIP() << "no matplotlib under /usr/bin/python3 to draw the figure";
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    for (const auto& d : kFullDisks) {
        SCOPED_TRACE(d.what);
        const std::string disk = dir.file(d.what);
        std::optional<Tmpfs> tmpfs;
        RunSetting setting;
        if (!little_room(d, disk, 64 << 10, 32 << 10, tmpfs, setting)) continue;
        const std::string out = disk + "/out";
        const auto run =
            run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-report", "--out", out},
                     dir.path(), setting);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, std::string("warning: figure not drawn: cannot write figure.png: ") + d.error + "\n");
        EXPECT_FALSE(fs::exists(out + "/figure.png"));
        EXPECT_TRUE(fs::exists(out + "/summary.txt"));
    }
}

// Progress shows only on a terminal, and only for work that outlasts its
// quiet time of two seconds: here a conversion whose input, through a FIFO,
// stalls for longer after 3 of its 4 MiB (past what the reader looks ahead
// to tell the format). Standard output and the converted file hold none of
// it; off a terminal, standard error is empty.
TEST(Outputs, ProgressShowsOnATerminalAndNowhereElse) {
    signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    TempDir dir;
    std::vector<std::uint32_t> times(1 << 20);
    for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<std::uint32_t>(1 + i * 7919 % 1000);
    const std::string bytes = fcs::test::record_bytes(times);
    const std::string fifo = dir.file("photons.fifo"), out = dir.file("out.ipt");
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "on a terminal" : "off a terminal");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            const auto send = [&](std::size_t from, std::size_t to) {
                while (from < to) {
                    const ssize_t n = write(fd, bytes.data() + from, to - from);
                    if (n <= 0) return;
                    from += static_cast<std::size_t>(n);
                }
            };
            send(0, 3 << 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2300));
            send(3 << 20, bytes.size());
            close(fd);
        });
        RunSetting setting;
        setting.stderr_terminal = terminal;
        const auto run = run_host({"convert", fifo, out, "--clock", "12.5ns"}, dir.path(), setting);
        writer.join();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fcs::test::read_records(out), times);
        EXPECT_EQ(run.out.find("photons/s"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
        if (terminal) {
            // A line rewritten in place with what was read and the rate, then the totals.
            const std::size_t shown = run.err.find("\rconvert: "), done = run.err.find("\rconvert: done, ");
            ASSERT_NE(shown, std::string::npos) << run.err;
            EXPECT_LT(shown, done) << run.err;
            EXPECT_NE(run.err.find(" MiB read, ", shown), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(" million photons/s", shown), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(" million photons/s", done), std::string::npos) << run.err;
            EXPECT_EQ(run.err.back(), '\n');
        } else {
            EXPECT_EQ(run.err, "");
        }
        std::filesystem::remove(fifo);
        std::filesystem::remove(out);
    }
}

}  // namespace
