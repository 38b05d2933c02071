// The figure of an acquisition, drawn by the plotting script beside the
// program (matplotlib under /usr/bin/python3) from the CSV files.
#pragma once

#include <string>

namespace fcs::host {

struct Figure {
    bool drawn = false;
    std::string path;     // the PNG, when drawn
    std::string problem;  // why not, otherwise
};

// Runs the script on the output folder; reports, never throws, when Python,
// matplotlib or the script is missing or the script fails, in one line: the
// script's standard error goes to the program, which quotes its last line.
// A figure that was not drawn leaves no file.
// `script` (beside the program) draws `png` in the folder: the acquisition's
// figure by default.
Figure draw_figure(const std::string& folder, const std::string& script = "fcs-plot.py",
                   const std::string& png = "figure.png");

}  // namespace fcs::host
