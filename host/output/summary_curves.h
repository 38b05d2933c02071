// The summary's section on the curves of --cross: each curve's channels,
// photons, fit and the dead time that the detectors share.
#pragma once

#include "output/summary.h"

#include <string>
#include <vector>

namespace fcs::host {

// "1,2": a channel list as --cross takes it.
std::string channel_text(const std::vector<unsigned>& channels);

// Empty for a run of one curve.
std::string curves_section(const Report& r);

}  // namespace fcs::host
