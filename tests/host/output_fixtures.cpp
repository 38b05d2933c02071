#include "output_fixtures.h"

#include "run_program.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fcs::test {

namespace fs = std::filesystem;

Tmpfs::Tmpfs(const std::string& path, const char* options, unsigned long flags) : path_(path) {
    fs::create_directories(path);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", flags, options) == 0;
}

Tmpfs::~Tmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

bool little_room(const FullDisk& disk, const std::string& folder, long long tmpfs_bytes, long long limit_bytes,
                 std::optional<Tmpfs>& tmpfs, RunSetting& setting) {
    if (disk.tmpfs) {
        tmpfs.emplace(folder, ("size=" + std::to_string(tmpfs_bytes)).c_str());
        if (!tmpfs->mounted()) std::cout << "skipped the " << disk.what << ": mounting a tmpfs is not permitted here\n";
        return tmpfs->mounted();
    }
    fs::create_directories(folder);
    setting.file_size_limit = limit_bytes;
    return true;
}

Immutable::Immutable(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
}

Immutable::~Immutable() {
    int flags = 0;
    if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) close(fd_);
}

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

std::string simulated(const TempDir& dir, const std::string& duration) {
    const std::string path = dir.file("input-" + duration + ".ipt");
    const auto run = run_host({"simulate", path, "--duration", duration}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

void earlier_files(const std::string& folder) {
    fs::create_directories(folder);
    write_file(folder + "/summary.txt", "the earlier summary\n");
    write_file(folder + "/trace.csv", "time_s,photons\n0,1\n");
    write_file(folder + "/figure.png", "an earlier figure");
    write_file(folder + "/notes.txt", "the user's notes\n");
}

bool figure_can_be_drawn() {
    static const bool can = std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") == 0;
    return can;
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

std::string command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fcs::test
