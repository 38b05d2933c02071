// The list that a run leaves, hidden, in its output folder: the files that it
// wrote there, each with its identity (inode, size, modification time). A
// later run removes a file of the program's names that it does not write
// itself only when this list shows it to be an earlier run's output,
// unchanged since; a file of the user's that has such a name stays.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fcs::host {

// The list's name in an output folder.
inline constexpr char kManifestName[] = ".fcs-host-outputs";

// Writes the list of `names`, files in `folder`, into that folder; throws
// Failure when it cannot.
void write_manifest(const std::string& folder, const std::vector<std::string>& names);

// What tells a file from another of the same name.
struct FileIdentity {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The outputs that the list in a folder names; none when the folder has no
// list, or an unreadable one.
class EarlierOutputs {
public:
    explicit EarlierOutputs(const std::string& folder);
    // Whether the folder's file `name` is the one that the list names.
    bool wrote(const std::string& name) const;

private:
    std::string folder_;
    std::map<std::string, FileIdentity> files_;
};

}  // namespace fcs::host
