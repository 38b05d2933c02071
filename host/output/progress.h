// Progress of a long read on standard error, for a terminal: the share of the
// input read (of a stream, the photons read) and the photons per second, on one line that rewrites itself.
// Nothing shows for work done within a couple of seconds, and nothing of it
// goes into an output.
#pragma once

#include "formats/photon_source.h"

#include <chrono>
#include <string>

namespace fcs::host {

class ProgressLine {
public:
    // `on`: standard error is a terminal. `what` leads the line ("reading", "acquire").
    ProgressLine(bool on, std::string what, const IptSource& source);
    ~ProgressLine() { done(); }
    // Cheap enough for every block.
    void update();
    // Ends the line if one was shown.
    void done();

private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    std::string what_;
    const IptSource& source_;
    Clock::time_point start_, last_;
    bool shown_ = false;
};

}  // namespace fcs::host
