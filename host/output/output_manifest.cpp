/*
 * Writes and reads the hidden list of a run's outputs. write_manifest records each named file's
 * lstat identity, one line per file under a fixed heading line. EarlierOutputs parses that list
 * back into a map from name to identity. wrote() compares the listed identity with the file's
 * identity now, so a file counts as an earlier output only when its inode, size and modification
 * time all still match.
 */
#include "output/output_manifest.h"

#include "failure.h"
#include "output/output_file.h"
#include "output/output_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fcs::host {

namespace {

constexpr char kHeading[] = "# fcs-host: the files of the last run in this folder (inode size mtime_ns name)";

// A file's identity, as lstat gives it; none when there is no such file.
std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat st {};
    // lstat, not stat, so a link is judged by itself and not by what it points to; a missing path
    // gives no identity.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Nanoseconds since the epoch, as seconds times 1e9 plus the nanosecond part: for example 12 s
    // and 5 ns give 12000000005.
    return FileIdentity{st.st_ino, st.st_size,
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

void write_manifest(const std::string& folder, const std::vector<std::string>& names) {
    std::string text = std::string(kHeading) + "\n";
    for (const std::string& name : names) {
        const auto identity = identity_of(folder + "/" + name);
        if (!identity) throw Failure("cannot read " + shown_path(folder + "/" + name) + ": " + std::strerror(errno));
        text += std::to_string(identity->inode) + " " + std::to_string(identity->size) + " " +
                std::to_string(identity->modified_ns) + " " + name + "\n";
    }
    OutputFile list(folder + "/" + kManifestName);
    list.write(text);
    list.commit();
}

EarlierOutputs::EarlierOutputs(const std::string& folder) : folder_(folder) {
    std::ifstream list(folder + "/" + kManifestName);
    std::string line;
    // A missing list, or a first line other than the exact heading, leaves the map empty, so
    // wrote() is false for every name and no file counts as an earlier output.
    if (!std::getline(list, line) || line != kHeading) return;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        FileIdentity identity;
        std::string name;
        // A malformed line is skipped. The name is everything after one space, so it may hold
        // spaces, and a later line with the same name overwrites the earlier entry.
        if (fields >> identity.inode >> identity.size >> identity.modified_ns && fields.get() == ' ' &&
            std::getline(fields, name))
            files_[name] = identity;
    }
}

bool EarlierOutputs::wrote(const std::string& name) const {
    const auto listed = files_.find(name);
    // A name that is not listed, a file that is gone, or one that has changed since the list was
    // written all give false.
    return listed != files_.end() && identity_of(folder_ + "/" + name) == listed->second;
}

}  // namespace fcs::host
