// The files of a series: each input a photon file, or a folder whose photon
// files (directly in it, in name order) are taken; each file with the name
// of its output folder. Files are recognised by their first bytes, as the
// acquisition recognises them, and inter-photon time files (which have no
// signature) by the name *.ipt.
#pragma once

#include <string>
#include <vector>

namespace fcs::host {

struct SeriesInput {
    std::string path;    // as given, or the folder as given joined with the file's name
    std::string folder;  // its output folder's name: the file's name without extension, made unique
};

// Throws Failure, before anything runs, for no input, an input that does not
// exist, a folder without photon files, a file given twice (by any path), or
// an output folder inside an input folder.
std::vector<SeriesInput> series_inputs(const std::vector<std::string>& given, const std::string& out);

}  // namespace fcs::host
