// The command line: three commands and their options.
#pragma once

#include "simulate/simulator.h"
#include "cli/units.h"
#include "formats/photon_source.h"

#include <optional>
#include <string>

namespace fcs::host {

// `--cross A:B`: the two channel groups whose curves are correlated.
struct CrossChannels {
    std::vector<unsigned> first, second;
    std::string text;  // as written
};

// What `acquire` (and the acquisition inside `demo`) is told.
struct AcquireSettings {
    std::string input;
    std::string out_folder;
    std::string library_folder;  // empty: default_library_folder()
    std::optional<double> clock_ns;  // required for an inter-photon time file; recorded files carry a default
    std::optional<std::string> clock_text;
    std::optional<std::vector<unsigned>> channels;  // recorded files: detector channels kept (default all)
    std::optional<MicroTimeGate> gate;              // recorded T3 files: micro-time gate
    std::optional<double> tac_ns;                   // Becker & Hickl files: TAC range over gain
    std::optional<CrossChannels> cross;             // recorded files: five curves of two channel groups
    TimeValue max_lag{1e7, false, "10ms"};
    std::optional<TimeValue> linear_lag;            // Dromilt's lags; default: the largest lag, at most 10 ms
    std::optional<std::string> fit_curve;           // the curve of the physical fit; default: the cross-correlation
    std::optional<double> rate_hz;
    std::optional<double> duty_factor;
    double margin = 10.0;
    std::optional<TimeValue> hist_min, hist_max, hist_bin;
    std::optional<TimeValue> trace_bin;  // default 1 ms, rounded to whole ticks
    int segments = 20;
    int per_decade = 10;
    std::optional<TimeValue> fit_min;  // default: chosen from the data, clear of detector artefacts
    std::string model = "3d";          // a model key of the physical fit, or "all"
    bool per_lag = false;              // also write correlation.csv, every lag
    std::optional<TimeValue> fit_max;  // default: the largest lag
    double kappa = 5.0;
    std::optional<double> kappa_low, kappa_high;  // both set: the structure factor is fitted within them
    int library_iterations = 5;
    int library_guess = 20;
    bool cross_check = false;
    bool figure = true;
    bool report = true;  // report.html
};

// What `series` is told beyond the options that each file is acquired with.
struct SeriesSettings {
    std::vector<std::string> inputs;        // files and folders, as given
    std::vector<std::string> acquire_args;  // the acquire options as given, for each file's acquisition
    int jobs = 0;                           // acquisitions at once on this machine; 0: one per core
    std::string scheduler;                  // a Dask scheduler's address; empty: a local cluster
    bool pool_all = false;                  // outliers too go into the pool
    bool list_inputs = false;               // series --list-inputs: the files and their folders listed, nothing run
};

// The binned curves by name, in the order they are counted: merged, or with
// --cross A, B, AB, BA and cross; and the one fitted unless --fit-curve says
// otherwise.
std::vector<std::string> curve_names(bool cross);
std::string default_fit_curve(bool cross);

// How the photons of the input are read.
ReadOptions read_options(const AcquireSettings& settings);

struct Command {
    enum Kind { kHelp, kUsage, kAcquire, kSimulate, kDemo, kConvert, kSeries, kSeriesFit } kind = kHelp;  // kUsage: no arguments at all
    AcquireSettings acquire;
    Sample sample;
    std::string simulate_output;
    std::string convert_output;  // convert IN OUT: IN is acquire.input
    SeriesSettings series;       // series and series-fit; acquire holds the options of every file
};

// Parses the arguments after the program name; throws Failure naming the
// offending argument. Checks every value that needs no library to check.
Command parse_command_line(int argc, const char* const* argv);

const char* usage_text();

}  // namespace fcs::host
