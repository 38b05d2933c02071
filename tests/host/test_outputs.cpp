// What a run leaves behind: all of its outputs or none, only its own, and
// never a replaced link, device or FIFO. Failures come from a full file
// system (a small tmpfs, or a file-size limit where mounting is not
// allowed), interruptions from signals sent to the running program.
#include "host.h"
#include "photon_files.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fcs::test::child_processes;
using fcs::test::read_file;
using fcs::test::run_host;
using fcs::test::RunSetting;
using fcs::test::TempDir;
using fcs::test::wait_until;
using fcs::test::write_file;

// A tmpfs of its own at `path`, unmounted at the end.
class Tmpfs {
public:
    Tmpfs(const std::string& path, const char* options, unsigned long flags = 0) : path_(path) {
        fs::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
    }
    ~Tmpfs() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Every entry of a folder, hidden ones too, with the bytes of each file
// (folders as "<folder>", links as "-> target").
std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink())
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "<folder>";
        else
            entries[name] = read_file(entry.path().string());
    }
    return entries;
}

// A simulated measurement of `duration`, for runs to acquire.
std::string simulated(const TempDir& dir, const std::string& duration = "1s") {
    const std::string path = dir.file("input-" + duration + ".ipt");
    const auto run = run_host({"simulate", path, "--duration", duration}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

// An output folder holding an earlier run's files, and a file of the user's.
void earlier_run(const std::string& folder) {
    fs::create_directories(folder);
    write_file(folder + "/summary.txt", "the earlier summary\n");
    write_file(folder + "/trace.csv", "time_s,photons\n0,1\n");
    write_file(folder + "/figure.png", "an earlier figure");
    write_file(folder + "/notes.txt", "the user's notes\n");
}

// A file system that fills up while the correlation (about 4 MB for 1 ms of
// lags) is written: a 2 MB tmpfs, or else a file-size limit of 2 MB.
TEST(Outputs, ARunThatCannotWriteEverythingLeavesTheFolderAsItWas) {
    TempDir dir;
    const std::string input = simulated(dir);
    const std::string disk = dir.file("disk");
    const Tmpfs tmpfs(disk, "size=2m");
    RunSetting setting;
    if (!tmpfs.mounted()) setting.file_size_limit = 2 << 20;

    const std::string existing = disk + "/existing", fresh = disk + "/a/b/fresh";
    earlier_run(existing);
    const auto before = contents(existing);
    for (const std::string& out : {existing, fresh}) {
        SCOPED_TRACE(out);
        const auto run = run_host(
            {"acquire", input, "--clock", "12.5ns", "--max-lag", "1ms", "--per-lag", "--no-figure", "--out", out},
            dir.path(), setting);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("fcs-host: error: cannot write " + out + "/correlation"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(tmpfs.mounted() ? "No space left on device" : "File too large"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(contents(existing), before);
    EXPECT_FALSE(fs::exists(disk + "/a")) << "the parents that the run made go too";
    EXPECT_EQ(contents(disk).size(), 1u) << "nothing beside the folder either";
}

// A run that succeeds leaves its own files and removes the ones of an
// earlier run that it did not write (here the figure); the user's own file
// stays. A folder that did not exist is made, parents too.
TEST(Outputs, ARunLeavesExactlyItsOwnOutputs) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string existing = dir.file("existing"), fresh = dir.file("a/b/fresh");
    earlier_run(existing);
    const std::vector<std::string> own = {"correlation_averaged.csv", "histogram.csv", "results.json", "summary.txt",
                                          "trace.csv"};
    for (const std::string& out : {existing, fresh}) {
        SCOPED_TRACE(out);
        const auto run = run_host(
            {"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure", "--out", out}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : contents(out))
            if (name != "notes.txt") names.push_back(name);
        EXPECT_EQ(names, own);
        EXPECT_EQ(read_file(out + "/summary.txt").rfind("input: " + input, 0), 0u);
    }
    EXPECT_EQ(read_file(existing + "/notes.txt"), "the user's notes\n");
    EXPECT_EQ(contents(dir.file("a/b")).size(), 1u) << "no staging folder left beside it";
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

// simulate's output by kind: a regular file is replaced, a link is followed
// (the link stays), a device node takes the bytes in place, and so does a
// FIFO, whose reader gets exactly the bytes of the file.
TEST(Outputs, SimulateWritesThroughLinksDevicesAndFifos) {
    TempDir dir;
    const std::vector<std::string> sample = {"--duration", "0.2s", "--seed", "5"};
    const auto simulate = [&](const std::string& path) {
        std::vector<std::string> args = {"simulate", path};
        args.insert(args.end(), sample.begin(), sample.end());
        return run_host(args, dir.path());
    };
    ASSERT_EQ(simulate(dir.file("plain.ipt")).status, 0);
    const std::string expected = read_file(dir.file("plain.ipt"));
    ASSERT_GT(expected.size(), 1000u);

    write_file(dir.file("old.ipt"), "an earlier file");
    chmod(dir.file("old.ipt").c_str(), 0640);
    fs::create_symlink("target.ipt", dir.file("link.ipt"));
    write_file(dir.file("target.ipt"), "to be replaced");
    fs::create_symlink("absent.ipt", dir.file("dangling.ipt"));
    // A node of the null device, made here: /dev itself is never touched.
    const struct stat null_device = [] {
        struct stat st {};
        stat("/dev/null", &st);
        return st;
    }();
    ASSERT_EQ(mknod(dir.file("null").c_str(), S_IFCHR | 0666, null_device.st_rdev), 0);

    ASSERT_EQ(simulate(dir.file("old.ipt")).status, 0);
    EXPECT_EQ(read_file(dir.file("old.ipt")), expected);
    EXPECT_EQ(fs::status(dir.file("old.ipt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    for (const char* link : {"link.ipt", "dangling.ipt"}) {
        SCOPED_TRACE(link);
        ASSERT_EQ(simulate(dir.file(link)).status, 0);
        EXPECT_TRUE(fs::is_symlink(dir.file(link)));
        EXPECT_EQ(read_file(dir.file(link)), expected);
    }
    EXPECT_EQ(read_file(dir.file("absent.ipt")), expected);

    const auto to_null = simulate(dir.file("null"));
    EXPECT_EQ(to_null.status, 0) << to_null.err;
    struct stat st {};
    ASSERT_EQ(lstat(dir.file("null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, null_device.st_rdev);

    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = read_file(dir.file("fifo")); });
    const auto to_fifo = simulate(dir.file("fifo"));
    reader.join();
    EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
    EXPECT_EQ(received, expected);
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

// A folder that refuses the file is named in the message. Root writes
// anywhere, so the folder is a read-only tmpfs.
TEST(Outputs, AFolderThatRefusesTheFileIsNamed) {
    TempDir dir;
    const std::string folder = dir.file("read-only");
    const Tmpfs tmpfs(folder, "size=1m", MS_RDONLY);
    if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const auto run = run_host({"simulate", folder + "/x.ipt", "--duration", "0.1s"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fcs-host: error: cannot write " + folder + "/x.ipt: cannot create a file in the folder " +
                           folder + ": Read-only file system\n");
}

// The state letter of a process ('R', 'S', 'T' stopped, 'Z' exited), or 0.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

// The command line of a process, its words separated by NULs; empty once gone.
std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        earlier_run(out);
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
