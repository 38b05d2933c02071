/*
 * Turns the command line into a Command. The first argument picks the command, which fills an
 * OptionTable with a handler for each of its options; parse_options then walks the remaining
 * arguments and calls those handlers. Each handler checks its text and stores the result in the
 * AcquireSettings, Sample, DetectorSettings or SeriesSettings of the Command being built, which it
 * captures by reference, so the table is used only while that Command is alive. Checks that need
 * every option at once run after the walk: excluded pairs, the fitted curve against --cross, and
 * the sample as a whole. Every rejection is thrown as a Failure whose message names the option and
 * the text given.
 */
#include "cli/options.h"

#include "analysis/physical_fit.h"
#include "failure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace fcs::host {

const char* usage_text() {
    // A raw string literal: its line breaks and indentation are printed exactly as written, so the
    // columns line up only if the spaces here are kept.
    return R"(usage: fcs-host COMMAND [options]

commands
  acquire FILE   correlate, histogram and bin the photons of FILE with the
                 libraries, fit, write the outputs. FILE is a PicoQuant .ptu,
                 .pt3, .pt2, .ht3 or .ht2 file, a Becker & Hickl .spc file,
                 a Photon-HDF5 file or an inter-photon time file
                 (4-byte records of clock ticks), told apart by their content.
                 A pipe or FIFO, or - for standard input, is read once to its
                 end (not Photon-HDF5): see --rate and --segments
  convert IN OUT write the photons of IN as an inter-photon time file OUT and
                 print the clock period to acquire it with; IN may be - too
  simulate FILE  write a simulated FCS measurement as an inter-photon time file
  demo           simulate the default sample, acquire it, and set both fits
                 beside the truth
  series INPUT... --out DIR
                 acquire every photon file given (a folder: the photon files
                 directly in it, in name order) with the same options, each
                 into DIR/<its name>/, on Dask workers (-j N on this machine,
                 or --scheduler tcp://HOST:PORT); then pool them, fit the
                 pooled curve and all curves at once (tD shared), flag
                 outliers, and write DIR/series.csv, series_averaged.csv,
                 series.json and series.png. Run again, it completes only
                 what is missing
  series-fit --out DIR
                 the last step of series: reads the finished folders that
                 series names on standard input and writes the series outputs
  help           this text

times take a unit: ps, ns (also for a bare number), us, ms, s or ticks

reading a photon file (acquire and convert)
  --clock T            clock tick: required for an inter-photon time file; for
                       T3 records the sync period from the header, for T2
                       records and finer Photon-HDF5 units 10ns
  --channels LIST      detector channels kept, as the records number them,
                       comma-separated (all, merged in time order)
  --gate LO:HI         keep T3 photons with micro-times in [LO, HI): times (ns
                       when bare) or micro-time bins ("100bins:900bins")
  --tac-ns NS          Becker & Hickl SPC files: the TAC range over its gain in
                       ns, which the ADC channels divide into micro-time bins
                       (default: from the .set file beside the data)
  --cross A:B          acquire: correlate two channel groups, each a list as
                       for --channels (1:2, 0,2:1,3): five curves, A, B, AB (A
                       photon first), BA and their sum, cross (the one fitted)

acquire and demo
  --clock T            demo: the simulation's clock period
  --max-lag T          largest lag of the correlation (10ms; up to the
                       measurement's length, 60s and beyond)
  --linear-lag T       Dromilt counts every lag up to T, for its fit, --per-lag
                       and the check of the binned counts (--max-lag, at most
                       10ms)
  --rate HZ            expected mean count rate (default: measured from the
                       file, or from the first 2 s of a stream)
  --duty-factor X      window bound in photons per tick, in place of --rate
  --margin X           window bound over the mean rate, for bursts (10)
  --hist-min T         inter-photon time histogram: lowest time (0)
  --hist-max T           highest time (10 mean gaps)
  --hist-bin T           bin width, whole clock periods (1/400 of the range)
  --trace-bin T        time-trace bin width (1ms); rounded to whole clock
                       periods when it is none, which the summary notes
  --segments N         segments for the standard errors (20; a stream ends
                       with N to 2N)
  --per-decade N       averaged lags per decade (10)
  --fit-min T          physical fit from this lag (default: the first lag with
                       pairs, or past an excess at short lags such as
                       afterpulsing when one is found; the summary says which)
  --fit-max T            up to this lag (the largest lag)
  --kappa K            structure factor z0/w0 of the physical fit, fixed (5)
  --kappa-range LO:HI  fit the structure factor within LO to HI instead
  --fit-curve NAME     the curve of the physical fit: with --cross A, B, AB, BA
                       or cross (cross); else merged
  --model M            model of the physical fit: 3d (a solution), 2d (a
                       membrane), 3d-triplet or 2d-triplet (with blinking),
                       3d-anomalous, 2d-anomalous (exponent alpha in (0, 2]),
                       3d-two, 2d-two (two components, equally bright), each
                       also with -triplet, or all (every model, compared by
                       AICc; the best supported one is drawn) (3d)
  --library-iterations N  iteration limit of the libraries' fit (5); it runs
                       on every lag, under a tenth of a second per iteration
                       per million lags on two free cores
  --cross-check        also convert the file with Corvanel's and Quenbar's
                       file2acf and compare with the streamed results
  --out DIR            output folder (acquire: fcs-output, demo: fcs-demo)
  --lib-dir DIR        folder of the library files (../lib from the program's own folder)
  --no-figure          do not draw the figure
  --no-report          do not write report.html
  --per-lag            also write correlation.csv: every lag (large for long lags)

series (beside every acquire option)
  -j N, --jobs N       acquisitions at once on this machine (one per core)
  --scheduler ADDR     run them on a Dask cluster's workers instead
                       (tcp://HOST:PORT; the workers see the same files)
  --pool-all           pool the outliers too

simulate and demo (the truth of the sample)
  --duration T         length of the measurement (10s)
  --clock T            clock period (12.5ns)
  --waist UM           lateral 1/e^2 radius w0 in um (0.25)
  --axial UM           axial 1/e^2 half-extent z0 in um (1.25)
  --diffusion D        diffusion coefficient in um^2/s (100)
  --molecules N        mean number in the effective volume (5)
  --brightness HZ      count rate of one molecule at the centre (50000)
  --background HZ      uncorrelated count rate (1000)
  --seed N             seed of the simulation (1)
  --detectors N        simulate: photons shared between 1 or 2 detectors (1)
  --afterpulsing P     simulate: each count followed by an extra one with
                       probability P, about 1 us later (0)
  --dead-time T        simulate: each detector's dead time after a count (0)
                       (with any of these three the output is a .ptu file of
                       HydraHarp T2 records, channel k for detector k)
)";
}

namespace {

// strtod reads as much of a number as it can. The text is rejected when nothing was read, when
// anything is left over (so "5ms" or "5 " fails at the 'm' or the space), or when the result is
// infinite or NaN, which strtod yields for "inf" and "nan".
double parse_number(const std::string& text, const std::string& option) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start || *end != '\0' || !std::isfinite(value))
        throw Failure("option " + option + ": '" + text + "' is not a number");
    return value;
}

// Zero is refused as well as negatives, so options that divide by their value or take its
// logarithm never see 0.
double positive(const std::string& text, const std::string& option) {
    const double value = parse_number(text, option);
    if (!(value > 0.0)) throw Failure("option " + option + ": " + text + " must be above 0");
    return value;
}

// The value is read as a double, so "1e3" passes as 1000 while "2.5" fails the floor test. Both
// bounds are inclusive. Because the value lies within [low, high], which are ints, the cast cannot
// overflow.
int count_in(const std::string& text, const std::string& option, int low, int high) {
    const double value = parse_number(text, option);
    if (value != std::floor(value) || value < low || value > high)
        throw Failure("option " + option + ": " + text + " must be a whole number from " + std::to_string(low) +
                      " to " + std::to_string(high));
    return static_cast<int>(value);
}

// A time that must lie above 0: a negative one is named as such, not as
// "not a time".
TimeValue positive_time(const std::string& text, const std::string& option) {
    // The leading number is read only to catch a sign: "-5ns" gives -5 and "0ms" gives 0, and both
    // are refused here with "must be positive". Text that does not begin with a number leaves end
    // at the start and goes straight to parse_time, which reports it.
    char* end = nullptr;
    const double leading = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && !(leading > 0.0)) throw Failure("option " + option + ": " + text + " must be positive");
    return parse_time(text, option);
}

// A clock in ticks would be circular, since ticks are counted in this clock. The amount is in ns,
// so 1e9 is the 1 s bound named in the message.
double clock_of(const std::string& text, const std::string& option) {
    const TimeValue t = positive_time(text, option);
    if (t.in_ticks) throw Failure("option " + option + ": the clock period is a time, not a number of ticks");
    if (!(t.amount > 0.0) || t.amount > 1e9) throw Failure("option " + option + ": " + text + " must be above 0 and at most 1s");
    return t.amount;
}

using Handler = std::function<void(const std::string& value)>;

// Options that take a value and bare flags are kept in separate maps, so a name looked up in one
// map cannot match the other kind. The conflicts are checked only after every argument has been
// read.
struct OptionTable {
    std::map<std::string, Handler> with_value;
    std::map<std::string, std::function<void()>> flags;
    // Options that say the same thing two ways: at most one of each pair.
    std::vector<std::pair<std::string, std::string>> conflicts;
};

// "1,2" or "0"; the channel numbers that the format's records carry.
std::vector<unsigned> channel_list(const std::string& text, const std::string& option = "--channels") {
    // Splits at each comma. When no comma is left, find returns npos, and the min turns that into
    // the text's end so the last item is taken. An empty item, as in "1,,2" or "1,", fails in
    // parse_number. Each item must be a whole number from 0 to kHighestChannel. Repeated channels
    // are kept as given.
    std::vector<unsigned> channels;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        channels.push_back(static_cast<unsigned>(count_in(item, option, 0, static_cast<int>(kHighestChannel))));
        if (comma == text.size()) break;
        from = comma + 1;
    }
    return channels;
}

// "A:B", two channel lists without a channel in common.
CrossChannels cross_of(const std::string& text) {
    // Only the first colon splits the groups, so "0:1:2" leaves "1:2" as the second list, and that
    // fails as a channel number. The full text is kept as the third member.
    const auto colon = text.find(':');
    if (colon == std::string::npos) throw Failure("option --cross: '" + text + "' is not A:B (two channel lists)");
    CrossChannels c{channel_list(text.substr(0, colon), "--cross"), channel_list(text.substr(colon + 1), "--cross"), text};
    // Each channel of the first group is searched for in the second, and one channel in both
    // groups is refused. For "0,2:2,3", channel 2 fails.
    for (unsigned channel : c.first)
        if (std::find(c.second.begin(), c.second.end(), channel) != c.second.end())
            throw Failure("option --cross: channel " + std::to_string(channel) + " is in both groups of " + text);
    return c;
}

// "LO:HI": both times (ns when bare) or both numbers of micro-time bins ("120bins").
MicroTimeGate gate_of(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) throw Failure("option --gate: '" + text + "' is not LO:HI");
    MicroTimeGate gate;
    gate.text = text;
    // A part counts as bins only when it is longer than "bins" and ends with it. "bins" alone
    // therefore goes to parse_time. "120bins" gives 120, which must be a whole number and at least
    // 0.
    const auto bound = [&](const std::string& part, bool& bins) {
        const std::string suffix = "bins";
        bins = part.size() > suffix.size() && part.compare(part.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (bins) {
            const double n = parse_number(part.substr(0, part.size() - suffix.size()), "--gate");
            if (n < 0.0 || n != std::floor(n)) throw Failure("option --gate: " + part + " must be a whole number of bins");
            return n;
        }
        const TimeValue t = parse_time(part, "--gate");
        if (t.in_ticks) throw Failure("option --gate: micro-times are times or bins, not ticks: " + part);
        return t.amount;
    };
    bool lo_bins = false, hi_bins = false;
    gate.lo = bound(text.substr(0, colon), lo_bins);
    gate.hi = bound(text.substr(colon + 1), hi_bins);
    // Mixing the two kinds is refused because a bin count and a time cannot be compared. For
    // "100bins:900bins", lo = 100, hi = 900 and in_bins is set.
    if (lo_bins != hi_bins) throw Failure("option --gate: give both bounds in bins or both as times in " + text);
    gate.in_bins = lo_bins;
    // Written as !(lo < hi) so that equal bounds, which would keep no photon, are refused too.
    if (!(gate.lo < gate.hi)) throw Failure("option --gate: LO must be below HI in " + text);
    return gate;
}

// Options for reading a photon file. acquire, series and convert register them; demo does not,
// because it reads no file.
void add_reading_options(OptionTable& t, AcquireSettings& a) {
    t.with_value["--channels"] = [&a](const std::string& s) { a.channels = channel_list(s); };
    t.with_value["--gate"] = [&a](const std::string& s) { a.gate = gate_of(s); };
    t.with_value["--tac-ns"] = [&a](const std::string& s) { a.tac_ns = positive(s, "--tac-ns"); };
}

// clock_too is false only for demo. There --clock belongs to the simulated sample, and
// add_sample_options registers it; registering it here as well would let one handler replace the
// other in the map.
void add_acquire_options(OptionTable& t, AcquireSettings& a, bool clock_too) {
    auto& v = t.with_value;
    if (clock_too) {
        v["--clock"] = [&a](const std::string& s) {
            a.clock_ns = clock_of(s, "--clock");
            a.clock_text = s;
        };
        add_reading_options(t, a);
    }
    v["--max-lag"] = [&a](const std::string& s) { a.max_lag = parse_time(s, "--max-lag"); };
    v["--linear-lag"] = [&a](const std::string& s) { a.linear_lag = parse_time(s, "--linear-lag"); };
    v["--fit-curve"] = [&a](const std::string& s) { a.fit_curve = s; };
    v["--rate"] = [&a](const std::string& s) { a.rate_hz = positive(s, "--rate"); };
    v["--duty-factor"] = [&a](const std::string& s) { a.duty_factor = positive(s, "--duty-factor"); };
    // The margin multiplies the mean rate into the window bound, so a value below 1 would set the
    // bound under the mean rate itself.
    v["--margin"] = [&a](const std::string& s) {
        a.margin = parse_number(s, "--margin");
        if (!(a.margin >= 1.0)) throw Failure("option --margin: " + s + " must be at least 1");
    };
    v["--hist-min"] = [&a](const std::string& s) { a.hist_min = parse_time(s, "--hist-min"); };
    v["--hist-max"] = [&a](const std::string& s) { a.hist_max = parse_time(s, "--hist-max"); };
    v["--hist-bin"] = [&a](const std::string& s) { a.hist_bin = parse_time(s, "--hist-bin"); };
    v["--trace-bin"] = [&a](const std::string& s) { a.trace_bin = parse_time(s, "--trace-bin"); };
    v["--segments"] = [&a](const std::string& s) { a.segments = count_in(s, "--segments", 2, 1000); };
    v["--per-decade"] = [&a](const std::string& s) { a.per_decade = count_in(s, "--per-decade", 2, 100); };
    v["--fit-min"] = [&a](const std::string& s) { a.fit_min = parse_time(s, "--fit-min"); };
    v["--fit-max"] = [&a](const std::string& s) { a.fit_max = parse_time(s, "--fit-max"); };
    v["--kappa"] = [&a](const std::string& s) { a.kappa = positive(s, "--kappa"); };
    // Both bounds must be above 0 and LO below HI. For "3:8", kappa_low = 3 and kappa_high = 8. A
    // missing colon is refused before either part is parsed.
    v["--kappa-range"] = [&a](const std::string& s) {
        const auto colon = s.find(':');
        if (colon == std::string::npos) throw Failure("option --kappa-range: '" + s + "' is not LO:HI");
        a.kappa_low = positive(s.substr(0, colon), "--kappa-range");
        a.kappa_high = positive(s.substr(colon + 1), "--kappa-range");
        if (!(*a.kappa_low < *a.kappa_high)) throw Failure("option --kappa-range: LO must be below HI in " + s);
    };
    v["--library-iterations"] = [&a](const std::string& s) {
        a.library_iterations = count_in(s, "--library-iterations", 1, 100000);
    };
    v["--out"] = [&a](const std::string& s) { a.out_folder = s; };
    v["--lib-dir"] = [&a](const std::string& s) { a.library_folder = s; };
    t.flags["--cross-check"] = [&a] { a.cross_check = true; };
    t.flags["--no-figure"] = [&a] { a.figure = false; };
    t.flags["--no-report"] = [&a] { a.report = false; };
    t.flags["--per-lag"] = [&a] { a.per_lag = true; };
    // The key is kept as text because "all" is accepted besides the model keys and has no Model
    // value. Any other text is checked against model_from_key.
    v["--model"] = [&a](const std::string& s) {
        if (s != "all" && !model_from_key(s))
            throw Failure("option --model: '" + s + "' is not a model (" + model_keys() + " or all)");
        a.model = s;
    };
    // Each pair gives one quantity two ways: the duty factor replaces both the rate and the
    // margin, and a fitted structure factor replaces a fixed one.
    t.conflicts.insert(t.conflicts.end(), {{"--rate", "--duty-factor"}, {"--margin", "--duty-factor"},
                                           {"--kappa", "--kappa-range"}});
}

void add_sample_options(OptionTable& t, Sample& s) {
    auto& v = t.with_value;
    // Amounts of time are in ns; the factor 1e-9 turns them into the seconds that duration_s
    // holds. "10s" gives 1e10 ns and then 10 s. A duration in ticks is refused because the clock
    // it would count may not have been read yet.
    v["--duration"] = [&s](const std::string& x) {
        const TimeValue d = positive_time(x, "--duration");
        if (d.in_ticks || !(d.amount > 0.0)) throw Failure("option --duration: " + x + " must be a time above 0");
        s.duration_s = d.amount * 1e-9;
    };
    v["--clock"] = [&s](const std::string& x) { s.clock_ns = clock_of(x, "--clock"); };
    v["--waist"] = [&s](const std::string& x) { s.waist_um = positive(x, "--waist"); };
    v["--axial"] = [&s](const std::string& x) { s.axial_um = positive(x, "--axial"); };
    v["--diffusion"] = [&s](const std::string& x) { s.diffusion_um2_s = positive(x, "--diffusion"); };
    v["--molecules"] = [&s](const std::string& x) { s.molecules = positive(x, "--molecules"); };
    v["--brightness"] = [&s](const std::string& x) { s.brightness_hz = positive(x, "--brightness"); };
    // Zero is allowed, since a sample may have no uncorrelated background.
    v["--background"] = [&s](const std::string& x) {
        s.background_hz = parse_number(x, "--background");
        if (s.background_hz < 0.0) throw Failure("option --background: " + x + " must be at least 0");
    };
    v["--seed"] = [&s](const std::string& x) {
        // The seed is read as a double. Above 2^53 a double no longer holds every whole number, so
        // the bound keeps the uint64 cast exact.
        const double seed = parse_number(x, "--seed");
        if (seed != std::floor(seed) || seed < 0.0 || seed > 9007199254740992.0)
            throw Failure("option --seed: " + x + " must be a whole number from 0 to 2^53");
        s.seed = static_cast<std::uint64_t>(seed);
    };
}

void add_detector_options(OptionTable& t, DetectorSettings& d) {
    auto& v = t.with_value;
    v["--detectors"] = [&d](const std::string& x) { d.count = count_in(x, "--detectors", 1, 2); };
    v["--afterpulsing"] = [&d](const std::string& x) {
        d.afterpulsing = parse_number(x, "--afterpulsing");
        // P is a probability per count; 1 is excluded, so not every count is followed by an extra
        // one.
        if (!(d.afterpulsing >= 0.0 && d.afterpulsing < 1.0))
            throw Failure("option --afterpulsing: " + x + " must be a probability from 0 to below 1");
    };
    v["--dead-time"] = [&d](const std::string& x) {
        const TimeValue dead = parse_time(x, "--dead-time");
        if (dead.in_ticks) throw Failure("option --dead-time: give a time, not ticks: " + x);
        // 1e6 ns is the 1 ms bound named in the message.
        if (dead.amount > 1e6) throw Failure("option --dead-time: " + x + " must be at most 1ms");
        d.dead_time_ns = dead.amount;
    };
}

// Each option at most once: a second value would silently win.
void parse_options(const OptionTable& table, const std::vector<std::string>& args, std::size_t from) {
    // Holds the names of known options already met; an option given twice is refused instead of
    // letting its last value win.
    std::set<std::string> seen;
    for (std::size_t i = from; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool has_value = false;
        // Only arguments that begin with "--" are split at '='. "--max-lag=20ms" gives name
        // "--max-lag" and value "20ms", while "-j=4" stays whole and is reported as unknown.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        const bool known = table.flags.count(name) > 0 || table.with_value.count(name) > 0;
        if (known && !seen.insert(name).second) throw Failure("option " + name + " is given twice");
        // A flag written with "=value" is not run here. It falls through to the with_value lookup,
        // finds nothing there and is reported as unknown.
        if (const auto flag = table.flags.find(name); flag != table.flags.end() && !has_value) {
            flag->second();
            continue;
        }
        const auto option = table.with_value.find(name);
        if (option == table.with_value.end()) {
            // "--max-lag 20 ms" or "--max-lag=20 ms": the unit was written
            // apart from its number.
            static const std::set<std::string> units = {"ns", "us", "µs", "ms", "s", "ticks"};
            // A time written with a space, "--max-lag 20 ms", has already passed: "20" was taken
            // as a bare number of ns, and only "ms" is left over. When the argument two places
            // back is an option that takes a value, or the one just before is "--option=number",
            // the message shows the joined form, "--max-lag 20ms" or "--max-lag=20ms".
            if (units.count(name) > 0 && i > from) {
                const std::string& before = args[i - 1];
                const auto eq = before.find('=');
                std::string joined;
                if (i >= from + 2 && table.with_value.count(args[i - 2]) > 0)
                    joined = args[i - 2] + " " + before + name;
                else if (before.rfind("--", 0) == 0 && eq != std::string::npos && table.with_value.count(before.substr(0, eq)) > 0)
                    joined = before + name;
                if (!joined.empty())
                    throw Failure("unexpected argument " + name + ": write a time with its unit and no space, " + joined);
            }
            // A stray word that starts with '-' is named as an unknown option; anything else is
            // named as an unexpected argument.
            throw Failure((name.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + name);
        }
        if (!has_value) {
            if (i + 1 >= args.size()) throw Failure("option " + name + " needs a value");
            // The next argument is taken as the value even if it begins with "--", so "--out
            // --no-figure" names a folder "--no-figure".
            value = args[++i];
        }
        option->second(value);
    }
    // Runs after the loop, so a pair is found whichever of the two comes first.
    for (const auto& [one, other] : table.conflicts)
        if (seen.count(one) > 0 && seen.count(other) > 0)
            throw Failure("options " + one + " and " + other + " exclude each other; give one of them");
}

// series INPUT... --out DIR [options]: the inputs come first; the options
// that are not the series' own are handed to each file's acquisition as
// given. series-fit takes the same options, without inputs.
void parse_series(const std::vector<std::string>& args, Command& command, OptionTable& table) {
    // Inputs are the leading arguments that do not start with '-'. The first argument that does
    // ends them, and from then on everything is parsed as an option. series-fit reads its folders
    // from standard input, so it takes none.
    const bool fit_only = args[0] == "series-fit";
    command.kind = fit_only ? Command::kSeriesFit : Command::kSeries;
    SeriesSettings& series = command.series;
    std::size_t from = 1;
    while (!fit_only && from < args.size() && args[from].rfind("-", 0) != 0) series.inputs.push_back(args[from++]);
    add_acquire_options(table, command.acquire, true);
    // The chained assignment copies one handler under both names. They are separate names in the
    // seen set, so each needs its own conflict with --scheduler.
    table.with_value["-j"] = table.with_value["--jobs"] = [&series](const std::string& s) {
        series.jobs = count_in(s, "-j", 1, 4096);
    };
    table.with_value["--scheduler"] = [&series](const std::string& s) {
        if (s.empty()) throw Failure("option --scheduler: give the scheduler's address, tcp://HOST:PORT");
        series.scheduler = s;
    };
    table.flags["--pool-all"] = [&series] { series.pool_all = true; };
    // Registered only for series; series-fit therefore refuses --list-inputs as unknown.
    if (!fit_only) table.flags["--list-inputs"] = [&series] { series.list_inputs = true; };
    table.conflicts.push_back({"-j", "--scheduler"});
    table.conflicts.push_back({"--jobs", "--scheduler"});
    parse_options(table, args, from);
    if (!fit_only && series.inputs.empty()) throw Failure("series needs at least one INPUT, a photon file or a folder of them");
    // Unlike acquire and demo, no default folder is set here, so --out is required.
    if (command.acquire.out_folder.empty()) throw Failure(args[0] + " needs --out DIR");
    static const std::set<std::string> own_with_value = {"-j", "--jobs", "--scheduler", "--out"};
    // A second walk over the arguments, which parse_options has already accepted. It keeps every
    // argument that is not the series' own and passes it, as written, to each file's acquisition.
    // The series' own options are dropped, with their value too when it was written apart, so
    // "--jobs 4" removes two arguments and "--jobs=4" removes one. --out is among them, since each
    // acquisition is given its own folder under DIR.
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string name = args[i].substr(0, args[i].find('='));
        const bool joined = name.size() < args[i].size();
        if (name == "--pool-all" || name == "--list-inputs") continue;
        if (own_with_value.count(name) > 0) {
            if (!joined) ++i;
            continue;
        }
        series.acquire_args.push_back(args[i]);
    }
}

}  // namespace

std::vector<std::string> curve_names(bool cross) {
    // The order A, B, AB, BA, cross is the order of the curves, and these are the names
    // --fit-curve accepts.
    if (!cross) return {"merged"};
    return {"A", "B", "AB", "BA", "cross"};
}

std::string default_fit_curve(bool cross) { return cross ? "cross" : "merged"; }

namespace {

// Run after parsing because --cross may follow --fit-curve. When no curve was named, the default
// is left to the caller.
void check_fit_curve(const AcquireSettings& a) {
    if (!a.fit_curve) return;
    const auto names = curve_names(a.cross.has_value());
    if (std::find(names.begin(), names.end(), *a.fit_curve) != names.end()) return;
    std::string list;
    // Builds "A, B, AB, BA, cross": a separator is added before every name except the first.
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    throw Failure("option --fit-curve: '" + *a.fit_curve + "' is no curve of this run (" + list + ")" +
                  (a.cross ? "" : "; the channel pair curves need --cross A:B"));
}

}  // namespace

ReadOptions read_options(const AcquireSettings& a) {
    ReadOptions r;
    r.clock_ns = a.clock_ns;
    r.clock_text = a.clock_text;
    r.channels = a.channels;
    // With --cross, the reader keeps the channels of both groups, first group then second. acquire
    // makes --cross and --channels exclusive, so no channel list is overwritten here.
    if (a.cross) {
        r.channels = a.cross->first;
        r.channels->insert(r.channels->end(), a.cross->second.begin(), a.cross->second.end());
    }
    r.gate = a.gate;
    r.tac_ns = a.tac_ns;
    return r;
}

Command parse_command_line(int argc, const char* const* argv) {
    // The first element is taken as the command, so argv must start at the command word.
    std::vector<std::string> args(argv, argv + argc);
    Command command;
    if (args.empty()) {
        command.kind = Command::kUsage;
        return command;
    }
    // Returns the Command as it was constructed, without filling any settings.
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") return command;

    OptionTable table;
    const std::string& name = args[0];
    std::size_t from = 1;
    // Requiring a FILE that does not begin with "--" still lets "-", standard input, be given as
    // the FILE.
    if (name == "acquire" || name == "simulate") {
        if (args.size() < 2 || args[1].rfind("--", 0) == 0) throw Failure(name + " needs a FILE");
        from = 2;
    }
    if (name == "acquire") {
        command.kind = Command::kAcquire;
        command.acquire.input = args[1];
        // The default is set before parsing, so --out overrides it.
        command.acquire.out_folder = "fcs-output";
        add_acquire_options(table, command.acquire, true);
        // The init-capture binds a to command.acquire by reference, so the handler writes into the
        // Command that is returned.
        table.with_value["--cross"] = [&a = command.acquire](const std::string& s) { a.cross = cross_of(s); };
        table.conflicts.push_back({"--cross", "--channels"});
        parse_options(table, args, from);
        check_fit_curve(command.acquire);
    } else if (name == "convert") {
        // Both IN and OUT are positional and come before any option, so parsing starts at the
        // fourth argument.
        if (args.size() < 3 || args[1].rfind("--", 0) == 0 || args[2].rfind("--", 0) == 0)
            throw Failure("convert needs IN and OUT");
        command.kind = Command::kConvert;
        command.acquire.input = args[1];
        command.convert_output = args[2];
        table.with_value["--clock"] = [&a = command.acquire](const std::string& s) {
            a.clock_ns = clock_of(s, "--clock");
            a.clock_text = s;
        };
        add_reading_options(table, command.acquire);
        parse_options(table, args, 3);
    } else if (name == "simulate") {
        command.kind = Command::kSimulate;
        command.simulate_output = args[1];
        add_sample_options(table, command.sample);
        add_detector_options(table, command.sample.detectors);
        parse_options(table, args, from);
        // The sample options are checked one by one in their handlers, and then as a whole here.
        check_sample(command.sample);
    } else if (name == "demo") {
        command.kind = Command::kDemo;
        command.acquire.out_folder = "fcs-demo";
        add_acquire_options(table, command.acquire, false);
        add_sample_options(table, command.sample);
        parse_options(table, args, from);
        check_sample(command.sample);
        check_fit_curve(command.acquire);
        // Copied after parsing, so the acquisition reads the simulated photons with the clock they
        // were made with, whether that clock is the default or one given by --clock.
        command.acquire.clock_ns = command.sample.clock_ns;
    } else if (name == "series" || name == "series-fit") {
        parse_series(args, command, table);
    } else {
        throw Failure("unknown command '" + name + "' (commands: acquire, convert, simulate, demo, series, help)");
    }
    return command;
}

}  // namespace fcs::host
