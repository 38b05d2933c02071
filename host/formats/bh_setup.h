// The set-up file (.set) that Becker & Hickl's software writes beside a FIFO
// recording: a binary preamble, then a text part of sections "*IDENTIFICATION"
// and "*SETUP" whose parameters read "#SP [SP_TAC_R,F,5.0033574e-08]", then
// binary parameters. Only the text part is read: the module that recorded
// (its FIFO format) and the TAC range, gain and ADC resolution (the width of
// a micro-time bin).
#pragma once

#include <optional>
#include <string>

namespace fcs::host {

struct SpcSetup {
    std::string module;                   // "SPC-150", from the identification; empty when it names none
    std::optional<double> tac_range_ns;   // SP_TAC_R
    std::optional<double> tac_gain;       // SP_TAC_G
};

// Throws Failure naming `name` when the text part is missing or a TAC value
// is not a positive number.
SpcSetup parse_spc_setup(const std::string& bytes, const std::string& name);

// The set-up file beside a recording: the same path with its extension
// replaced by .set (or .SET); nullopt when there is none or `path` is "-".
std::optional<std::string> setup_file_beside(const std::string& path);

// A whole set-up file; throws Failure when it cannot be read.
std::string read_setup_file(const std::string& path);

}  // namespace fcs::host
