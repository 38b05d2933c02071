// Single-file outputs (simulate FILE) through links, devices and FIFOs.
#include "output_fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
