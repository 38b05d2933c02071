/*
 * Turns the series' inputs into its list of files, each with a unique output folder name. A folder
 * input is replaced by the photon files directly inside it, sorted by name, while a file input is
 * kept as given. The expanded list is then checked for the same file reached twice, by device and
 * inode. Each file's folder name is taken from its stem and suffixed until it clashes neither with
 * an earlier file's folder nor with the series' own outputs.
 */
#include "series/series_inputs.h"

#include "failure.h"
#include "formats/readers.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fcs::host {

namespace fs = std::filesystem;

namespace {

// A .ipt file has no signature, so its name alone decides. Every other file is judged by its first
// 16 bytes. A shorter file passes the number of bytes actually read as n, and the rest of head
// stays zero.
bool is_photon_file(const fs::path& path) {
    if (path.extension() == ".ipt") return true;
    unsigned char head[16] = {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto n = static_cast<std::size_t>(in.gcount());
    return looks_like_pt3(head, n) || looks_like_ptu(head, n) || looks_like_hydraharp(head, n) ||
           looks_like_hdf5(head, n) || looks_like_spc(head, n);
}

// The series' own outputs, which a file's folder must not be named.
const std::set<std::string> kTaken = {"series.csv", "series_averaged.csv", "series.json", "series.png"};

// True when folder's path components are a prefix of path's. weakly_canonical lets the output
// folder not exist yet, while the existing input folder is resolved fully, so links and ..
// segments do not hide the nesting.
bool inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path p = fs::weakly_canonical(fs::absolute(path), error), f = fs::canonical(folder, error);
    auto [end, _] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return end == f.end();
}

}  // namespace

std::vector<SeriesInput> series_inputs(const std::vector<std::string>& given, const std::string& out) {
    std::vector<std::string> files;
    for (const std::string& input : given) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (!fs::exists(status)) throw Failure(input + ": no such file or folder");
        if (!fs::is_directory(status)) {
            files.push_back(input);
            continue;
        }
        // Only folder inputs are checked, since only they are expanded into the files beneath
        // them.
        if (inside(out, input))
            throw Failure("the output folder " + out + " lies inside the input folder " + input +
                          ": choose an output folder outside it");
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(input, error)) {
            const std::string name = entry.path().filename().string();
            // Hidden entries, anything that is not a regular file, and files failing
            // is_photon_file are skipped without error.
            if (name[0] != '.' && entry.is_regular_file(error) && is_photon_file(entry.path())) names.push_back(name);
        }
        // The one error code receives failures from both the iteration and is_regular_file.
        if (error) throw Failure(input + ": the folder cannot be read: " + error.message());
        if (names.empty())
            throw Failure(input + ": the folder holds no photon file (PTU, PT3, PT2, HydraHarp, Becker & Hickl SPC, "
                                  "Photon-HDF5, or an inter-photon time file named *.ipt)");
        // Sorting makes the order, and so which file gets the -2 or -3 suffix, independent of the
        // directory's listing order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) files.push_back((fs::path(input) / name).string());
    }
    // Keyed by device and inode, so a file given by two different paths or through a link is
    // caught as given twice. The message names the earlier path when it differs.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    std::set<std::string> taken = kTaken;
    std::vector<SeriesInput> series;
    for (const std::string& path : files) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw Failure(path + ": no such file");
        const auto [at, added] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), path);
        if (!added)
            throw Failure(path + " is given twice" + (at->second == path ? "" : " (also as " + at->second + ")"));
        std::string stem = fs::path(path).stem().string();
        // Leading dots are dropped so the output folder is not hidden: a stem of ".a" becomes "a",
        // and an empty or all-dot stem becomes "file".
        stem.erase(0, stem.find_first_not_of('.'));
        if (stem.empty()) stem = "file";
        std::string name = stem;
        // Example: a.ptu and then a.pt3 give a and a-2. A file whose stem is series.csv gets
        // series.csv-2, because the series' outputs are taken from the start.
        for (int k = 2; taken.count(name) > 0; ++k) name = stem + "-" + std::to_string(k);
        taken.insert(name);
        series.push_back({path, name});
    }
    return series;
}

}  // namespace fcs::host
