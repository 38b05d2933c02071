// Single-file outputs (simulate FILE) through links, devices and FIFOs, and
// standard output that cannot be written.
#include "output_fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fcs::test;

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

// A FIFO that nobody reads yet: the program says that it waits, and the
// reader that comes later gets the whole file.
TEST(Outputs, SimulateToAFifoSaysThatItWaitsForAReader) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::string> sample = {"--duration", "0.2s", "--seed", "5"};
    std::vector<std::string> args = {"simulate", dir.file("plain.ipt")};
    args.insert(args.end(), sample.begin(), sample.end());
    ASSERT_EQ(run_host(args, dir.path()).status, 0);

    bool said = false;
    std::string received;
    RunSetting setting;
    setting.running = [&](pid_t) {
        said = wait_until([&] { return read_file(dir.file("run.err")).find("waiting") != std::string::npos; }, 10.0);
        received = read_file(fifo);  // lets the program go on either way
    };
    args[1] = fifo;
    const auto run = run_host(args, dir.path(), setting);
    EXPECT_TRUE(said) << "nothing said while it waited";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "fcs-host: waiting for a reader of the FIFO " + fifo + "\n");
    EXPECT_EQ(received, read_file(dir.file("plain.ipt")));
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

// Standard output that cannot take the report: on a full file system the
// program says so and fails; into a pipe whose reader has gone, SIGPIPE
// ends it quietly, as it does any filter. Either way only after the
// simulated file is whole.
TEST(Outputs, StandardOutputThatCannotBeWrittenIsNoSuccess) {
    TempDir dir;
    const std::string disk = dir.file("disk");
    const Tmpfs tmpfs(disk, "size=64k");
    const struct {
        const char* what;
        bool full_disk;
    } cases[] = {{"full file system", true}, {"pipe without a reader", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int output = -1;
        if (c.full_disk) {
            if (!tmpfs.mounted()) {
                std::cout << "skipped the " << c.what << ": mounting a tmpfs is not permitted here\n";
                continue;
            }
            const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const std::string block(4096, 'x');
            while (write(filler, block.data(), block.size()) > 0) {
            }
            close(filler);
            output = open((disk + "/stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        } else {
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            output = ends[1];
        }
        ASSERT_GE(output, 0);
        RunSetting setting;
        setting.output = output;
        const std::string file = dir.file(std::string(c.what) + ".ipt");
        const auto run = run_host({"simulate", file, "--duration", "0.1s"}, dir.path(), setting);
        close(output);
        if (c.full_disk) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "fcs-host: error: cannot write standard output: No space left on device\n");
        } else {
            EXPECT_EQ(run.signal, SIGPIPE);
            EXPECT_EQ(run.err, "");
        }
        EXPECT_GT(fs::file_size(file), 1000u);
    }
}

}  // namespace
