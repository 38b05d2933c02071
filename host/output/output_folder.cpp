#include "output/output_folder.h"

#include "failure.h"
#include "output/output_file.h"
#include "output/output_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace fcs::host {

namespace fs = std::filesystem;

namespace {

// Throws when `path` exists as anything but a regular file: a run replaces
// its outputs whole, which it must not do to a link, device or folder.
void check_replaceable(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Failure("the output folder holds " + path +
                      ", which is not a regular file; a run replaces its output files whole and leaves "
                      "other kinds alone: move it away or choose another --out");
}

std::string make_staging(const std::string& pattern_start) {
    std::string pattern = pattern_start + "XXXXXX";
    const InterruptionHeld held;  // the folder exists only once it is registered
    if (!::mkdtemp(pattern.data()))
        throw Failure("cannot write into " + fs::path(pattern_start).parent_path().string() + ": " +
                      std::strerror(errno));
    return pattern;
}

// A link to nothing is refused rather than followed: it most often names a
// folder on a disk that is not mounted, or one that was moved, and making
// that folder would put the results where nobody looks for them (under the
// mount point, on another disk).
std::string dangling_link(const std::string& link, const std::error_code& followed) {
    if (followed.value() == ELOOP) return "cannot use the output folder " + link + ": its symbolic links form a loop";
    std::error_code error;
    const fs::path to = fs::read_symlink(link, error);
    return "cannot use the output folder " + link + ": it is a symbolic link to " + to.string() +
           ", which does not exist";
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Staging folders in use and their output folders, for messages.
std::mutex staging_lock;
std::map<std::string, std::string> staging_targets;

}  // namespace

std::string shown_path(const std::string& path) {
    const std::lock_guard<std::mutex> hold(staging_lock);
    for (const auto& [staging, target] : staging_targets)
        if (path.rfind(staging + "/", 0) == 0) return target + path.substr(staging.size());
    return path;
}

const std::vector<std::string>& own_output_names() {
    static const std::vector<std::string> names = {"correlation.csv", "correlation_averaged.csv", "histogram.csv",
                                                   "trace.csv",       "summary.txt",              "figure.png",
                                                   "results.json",    "report.html",              "series.csv",
                                                   "series_averaged.csv", "series.json",          "series.png"};
    return names;
}

OutputFolder::OutputFolder(std::string target) : target_(std::move(target)) {
    std::error_code error, followed;
    const fs::file_status status = fs::status(target_, followed);
    if (fs::is_symlink(fs::symlink_status(target_, error)) && !fs::exists(status))
        throw Failure(dangling_link(target_, followed));
    if (fs::exists(status) && !fs::is_directory(status))
        throw Failure("cannot use the output folder " + target_ + ": not a folder");
    target_existed_ = fs::exists(status);
    std::string pattern;
    if (target_existed_) {
        for (const std::string& name : own_output_names()) check_replaceable(target_ + "/" + name);
        check_replaceable(target_ + "/" + kManifestName);
        pattern = target_ + "/.fcs-host-staging-";
    } else {
        fs::path folder = fs::path(target_).lexically_normal();
        if (folder.has_filename() == false) folder = folder.parent_path();  // "out/"
        fs::path parent = folder.parent_path();
        if (parent.empty()) parent = ".";
        std::vector<std::string> missing;
        for (fs::path p = parent; !p.empty() && !fs::exists(p, error); p = p.parent_path())
            missing.insert(missing.begin(), p.string());
        // Registered before they exist, so that an interruption removes them.
        for (const std::string& p : missing)
            made_parents_.push_back(std::make_unique<TemporaryPath>(p, TemporaryPath::Removal::kIfEmpty));
        fs::create_directories(parent, error);
        if (error || !fs::is_directory(parent, error)) {
            remove_made_parents();
            throw Failure("cannot use the output folder " + target_ + ": cannot make " + parent.string() +
                          (error ? ": " + error.message() : ""));
        }
        std::string hidden = ".";
        hidden += folder.filename().string();
        hidden += ".fcs-host-staging-";
        pattern = (parent / hidden).string();
    }
    try {
        staging_ = std::make_unique<TemporaryPath>(make_staging(pattern));
        staging_path_ = staging_->path();
    } catch (...) {
        remove_made_parents();
        throw;
    }
    {
        const std::lock_guard<std::mutex> hold(staging_lock);
        staging_targets[staging_->path()] = target_;
    }
    // The folder that may become the output folder gets the usual permissions.
    if (!target_existed_) ::chmod(staging_->path().c_str(), new_file_mode() | 0111u);
}

OutputFolder::~OutputFolder() {
    {
        const std::lock_guard<std::mutex> hold(staging_lock);
        staging_targets.erase(staging_path_);
    }
    if (!staging_) return;
    std::error_code error;
    fs::remove_all(staging_->path(), error);
    remove_made_parents();
}

void OutputFolder::remove_made_parents() {
    for (auto p = made_parents_.rbegin(); p != made_parents_.rend(); ++p) ::rmdir((*p)->path().c_str());
    made_parents_.clear();
}

void OutputFolder::committed() {
    staging_.reset();
    made_parents_.clear();
    outputs_in_place(target_);
}

void OutputFolder::commit(const std::vector<std::string>& written) {
    const InterruptionHeld held;
    write_manifest(staging_->path(), written);
    std::vector<std::string> names = written;
    names.push_back(kManifestName);
    std::error_code error;
    if (!target_existed_ && !fs::exists(fs::symlink_status(target_, error))) {
        if (std::rename(staging_->path().c_str(), target_.c_str()) != 0)
            throw Failure("cannot make the output folder " + target_ + ": " + std::strerror(errno));
        committed();
        return;
    }
    // The output folder exists (perhaps made meanwhile): the files move in
    // one by one. Every check comes before the first change.
    for (const std::string& name : names) check_replaceable(target_ + "/" + name);
    for (const std::string& name : own_output_names()) check_replaceable(target_ + "/" + name);
    const EarlierOutputs earlier(target_);
    std::vector<std::string> replaced = names, kept;
    for (const std::string& name : own_output_names()) {
        if (contains(written, name) || !fs::exists(fs::symlink_status(target_ + "/" + name, error))) continue;
        (earlier.wrote(name) ? replaced : kept).push_back(name);
    }
    move_in(names, replaced);
    fs::remove_all(staging_->path(), error);
    committed();
    for (const std::string& name : kept)
        std::fprintf(stderr,
                     "warning: kept %s/%s, which this run did not write: no earlier run wrote it, or it has changed "
                     "since\n",
                     target_.c_str(), name.c_str());
}

void OutputFolder::move_in(const std::vector<std::string>& names, const std::vector<std::string>& replaced) {
    const std::string aside = staging_->path() + "/.earlier";
    if (::mkdir(aside.c_str(), 0700) != 0)
        throw Failure("cannot write into the output folder " + target_ + ": " + std::strerror(errno));
    std::vector<std::pair<std::string, std::string>> done;  // the renames made, from and to
    const auto move = [&](const std::string& from, const std::string& to, const std::string& what) {
        if (std::rename(from.c_str(), to.c_str()) != 0) throw Failure(what + ": " + std::strerror(errno));
        done.emplace_back(from, to);
    };
    try {
        for (const std::string& name : replaced) {
            const std::string old = target_ + "/" + name;
            struct stat st {};
            if (::lstat(old.c_str(), &st) == 0)
                move(old, aside + "/" + name, (contains(names, name) ? "cannot replace " : "cannot remove ") + old);
        }
        for (const std::string& name : names)
            move(file(name), target_ + "/" + name, "cannot move " + name + " into the output folder " + target_);
    } catch (const Failure& failure) {
        bool restored = true;
        for (auto m = done.rbegin(); m != done.rend(); ++m)
            restored = std::rename(m->second.c_str(), m->first.c_str()) == 0 && restored;
        if (restored) throw Failure(std::string(failure.what()) + "; the output folder is as it was");
        staging_.reset();  // it holds earlier files that did not go back: it stays
        throw Failure(std::string(failure.what()) + "; not every earlier file went back: they are in " + aside);
    }
}

}  // namespace fcs::host
