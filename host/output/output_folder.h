// The output folder of a run, written whole or not at all. Every file of the
// run goes to a staging folder on the same file system: a hidden folder
// inside the output folder when that exists, otherwise a hidden folder beside
// it that becomes the output folder by one rename. Only a run that wrote
// everything moves its files in (renames, held from interruption): first the
// earlier versions aside into the staging folder, then the new files in, and
// on any failure every move back. The earlier outputs that it replaces, and
// those of the program's names that it did not write (such as the figure of
// an earlier run), go with the staging folder once all moves succeeded; a
// file of those names that no earlier run provably wrote stays (see
// output_manifest.h). Files of other names are never touched.
#pragma once

#include "output/interruption.h"

#include <memory>
#include <string>
#include <vector>

namespace fcs::host {

class OutputFolder {
public:
    // Makes the staging folder (and the output folder's missing parents);
    // throws Failure when it cannot, when the output folder is a link to
    // nothing, or when it holds one of the program's own names as something
    // other than a regular file.
    explicit OutputFolder(std::string target);
    // Unless committed: removes the staging folder with everything in it,
    // and the parents that it made.
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const std::string& target() const { return target_; }
    // Where the run writes a file of the output folder.
    std::string file(const std::string& name) const { return staging_->path() + "/" + name; }
    const std::string& staging() const { return staging_->path(); }

    // Moves the named files (written in the staging folder) into the output
    // folder, with the list of them, and removes an earlier run's other
    // outputs there. Throws Failure, the output folder as it was, when a
    // move fails.
    void commit(const std::vector<std::string>& names);

private:
    // Moves the files of `replaced` that the output folder holds aside into
    // the staging folder, then the new files of `names` in; when a rename
    // fails, moves back every one done, the last first, and throws.
    void move_in(const std::vector<std::string>& names, const std::vector<std::string>& replaced);
    void remove_made_parents();
    // The outputs are in place: nothing of the run is removed any more.
    void committed();

    std::string target_;
    bool target_existed_ = false;
    std::vector<std::unique_ptr<TemporaryPath>> made_parents_;  // deepest last
    std::unique_ptr<TemporaryPath> staging_;
    std::string staging_path_;
};

// A path as the user will find it: inside a staging folder, the same path
// in its output folder. For messages.
std::string shown_path(const std::string& path);

// Every name that the program writes into an output folder: what a run did
// not write of these goes, when an earlier run wrote it.
const std::vector<std::string>& own_output_names();

}  // namespace fcs::host
