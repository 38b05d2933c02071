// Streams: a FIFO, or standard input ("-") fed from one, read once. A stream
// gives the pair counts of the same regular file, with segments of its own;
// a window bound too small for what follows the head is named with the
// option that avoids it; an endless stream runs in flat memory until a
// signal ends it without outputs; Photon-HDF5 and a stream's other problems
// are refused with their reason.
#include "host.h"
#include "photon_files.h"
#include "run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fcs::test::read_csv;
using fcs::test::read_file;
using fcs::test::record_bytes;
using fcs::test::run_host;
using fcs::test::RunSetting;
using fcs::test::summary_value;
using fcs::test::TempDir;
using fcs::test::wait_until;
using fcs::test::write_file;

// A FIFO at `path` that a thread of its own fills with `bytes`, once or over
// and over until the reader goes away. At the end a FIFO that nobody opened
// is opened here, so that the writer never waits for ever.
class FifoWriter {
public:
    FifoWriter(std::string path, std::string bytes, bool endless) : path_(std::move(path)), bytes_(std::move(bytes)) {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writes, not the test
        if (mkfifo(path_.c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make the FIFO " << path_;
            finished_ = true;
            return;
        }
        thread_ = std::thread([this, endless] {
            const int fd = open(path_.c_str(), O_WRONLY);
            if (fd >= 0) {
                do {
                    for (std::size_t at = 0; at < bytes_.size() && !stop_;) {
                        const ssize_t n = write(fd, bytes_.data() + at, bytes_.size() - at);
                        if (n <= 0) {
                            stop_ = true;
                            break;
                        }
                        at += static_cast<std::size_t>(n);
                        written_ += static_cast<std::uint64_t>(n);
                    }
                } while (endless && !stop_);
                close(fd);
            }
            finished_ = true;
        });
    }
    ~FifoWriter() {
        stop_ = true;
        while (!finished_) {
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (thread_.joinable()) thread_.join();
        fs::remove(path_);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t written() const { return written_; }

private:
    std::string path_, bytes_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, finished_{false};
    std::atomic<std::uint64_t> written_{0};
};

std::uint64_t lcg(std::uint64_t& state) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
}

// Gaps in 12.5 ns ticks with pairs at short lags: half under 50 us, half up
// to 3.75 ms, so `count` gaps last about count ms.
std::vector<std::uint32_t> clustered_gaps(std::size_t count) {
    std::uint64_t state = 11;
    std::vector<std::uint32_t> gaps;
    for (std::size_t i = 0; i < count; ++i)
        gaps.push_back(static_cast<std::uint32_t>(1 + lcg(state) % (lcg(state) % 2 ? 4000 : 300000)));
    return gaps;
}

// The same gaps as a PTU file of MultiHarp T3 records, one sync a tick.
std::string ptu_of_gaps(const std::vector<std::uint32_t>& gaps) {
    const fcs::test::RecordFormat* multiharp = nullptr;
    for (const auto& f : fcs::test::record_formats())
        if (std::string(f.name) == "MultiHarp T3") multiharp = &f;
    std::vector<fcs::test::PhotonEvent> events;
    std::uint64_t t = 5;
    events.push_back({t, 0, 0, false});
    for (std::size_t i = 0; i < gaps.size(); ++i) events.push_back({t += gaps[i], static_cast<unsigned>(i % 2), 7, false});
    fcs::test::PtuSettings s;
    s.global_resolution_s = 12.5e-9;
    s.resolution_s = 5e-12;
    return fcs::test::ptu_file(*multiharp, fcs::test::encode_records(*multiharp, events), s);
}

nlohmann::json results_of(const std::string& folder) { return nlohmann::json::parse(read_file(folder + "/results.json")); }

// Every input kind, through a FIFO named on the command line and through
// standard input as "-": the pair counts and the time trace of the regular
// file, nothing refused. Past its head a stream has 20 to 40 segments of
// its own and says where its window bound came from; a stream that ends
// within its head is set up as the file is, to the last averaged error.
// convert - gives the file's inter-photon times.
TEST(Streams, AStreamGivesTheRegularFilesPairCounts) {
    TempDir dir;
    const std::vector<std::uint32_t> gaps = clustered_gaps(5000);
    write_file(dir.file("long.ipt"), record_bytes(gaps));
    write_file(dir.file("short.ipt"), record_bytes({gaps.begin(), gaps.begin() + 1500}));
    write_file(dir.file("long.ptu"), ptu_of_gaps(gaps));
    // Gaps of 100 and 7600 ticks: the head ends after 41 blocks of 1024, in
    // the middle of a segment of 2048, and the read that crosses it must go on.
    std::vector<std::uint32_t> alternating;
    for (int i = 0; i < 30000; ++i) alternating.insert(alternating.end(), {100, 7600});
    write_file(dir.file("alternating.ipt"), record_bytes(alternating));
    const std::vector<std::string> clock = {"--clock", "12.5ns"};
    struct Input {
        std::string what, path;
        std::vector<std::string> reading;  // the options of convert too
        std::string max_lag;
        bool within_head;
        std::string converted;  // what convert makes of it
    };
    std::vector<Input> inputs = {
        {"past its head", dir.file("long.ipt"), clock, "100us", false, record_bytes(gaps)},
        {"within its head", dir.file("short.ipt"), clock, "100us", true, read_file(dir.file("short.ipt"))},
        {"PTU", dir.file("long.ptu"), {}, "100us", false, record_bytes(gaps)},
        {"a head that ends within a segment", dir.file("alternating.ipt"), clock, "100us", false, record_bytes(alternating)}};
    // The real measurement, where it is at hand.
    const std::string real = FCS_REAL_DATA_DIR;
    if (fs::exists(real + "/topfluorPE_2_1_1_1.pt3") && fs::exists(real + "/topfluorPE.ipt")) {
        const std::string ipt = read_file(real + "/topfluorPE.ipt");
        inputs.push_back({"real PT3", real + "/topfluorPE_2_1_1_1.pt3", {}, "1ms", false, ipt});
        inputs.push_back({"real ipt", real + "/topfluorPE.ipt", {"--clock", "12.79868269814303ns"}, "1ms", false, ipt});
    }

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        SCOPED_TRACE(in.what);
        const auto acquire = [&](const std::string& input, const std::string& out, const RunSetting& setting) {
            std::vector<std::string> args = {"acquire", input};
            args.insert(args.end(), in.reading.begin(), in.reading.end());
            args.insert(args.end(), {"--max-lag", in.max_lag, "--per-lag", "--no-figure", "--library-iterations", "1",
                                     "--out", dir.file(out)});
            return run_host(args, dir.path(), setting);
        };
        const std::string regular = "regular-" + std::to_string(i);
        const auto file_run = acquire(in.path, regular, {});
        ASSERT_EQ(file_run.status, 0) << file_run.err;
        const auto file_pairs = read_csv(dir.file(regular + "/correlation.csv"))["pairs"];

        for (const bool dash : {false, true}) {
            SCOPED_TRACE(dash ? "standard input" : "FIFO");
            const std::string out = (dash ? "dash-" : "fifo-") + std::to_string(i);
            const FifoWriter fifo(dir.file("photons.fifo"), read_file(in.path), false);
            RunSetting setting;
            if (dash) setting.input = fifo.path();
            const auto run = acquire(dash ? "-" : fifo.path(), out, setting);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_csv(dir.file(out + "/correlation.csv"))["pairs"], file_pairs);
            EXPECT_TRUE(read_file(dir.file(out + "/trace.csv")) == read_file(dir.file(regular + "/trace.csv")))
                << "trace.csv differs";
            EXPECT_EQ(summary_value(run.out, "input", "inter-photon times"),
                      summary_value(file_run.out, "input", "inter-photon times"));
            EXPECT_EQ(run.out.rfind("input: " + (dash ? std::string("standard input") : fifo.path()) + "\n", 0), 0u)
                << run.out;
            const auto results = results_of(dir.file(out));
            EXPECT_EQ(results["correlator"]["refused_steps"], 0);
            const std::string bound = summary_value(run.out, "correlator", "window bound");
            if (in.within_head) {
                EXPECT_NE(bound.find("measured from the stream)"), std::string::npos) << bound;
                EXPECT_TRUE(read_file(dir.file(out + "/correlation_averaged.csv")) ==
                            read_file(dir.file(regular + "/correlation_averaged.csv")))
                    << "correlation_averaged.csv differs";
            } else {
                EXPECT_NE(bound.find("measured from the stream's first "), std::string::npos) << bound;
                const auto segments = results["correlator"]["segments"].get<int>();
                EXPECT_GE(segments, 20);
                EXPECT_LE(segments, 40);
            }
        }

        const FifoWriter fifo(dir.file("photons.fifo"), read_file(in.path), false);
        RunSetting setting;
        setting.input = fifo.path();
        std::vector<std::string> args = {"convert", "-", dir.file("converted.ipt")};
        args.insert(args.end(), in.reading.begin(), in.reading.end());
        const auto converted = run_host(args, dir.path(), setting);
        ASSERT_EQ(converted.status, 0) << converted.err;
        EXPECT_TRUE(read_file(dir.file("converted.ipt")) == in.converted) << "convert - differs";
    }
}

// A calm head (1100 gaps of 12.5 ms) and then bursts of 30 photons 2 ticks
// apart: the bound from the head's rate holds one photon, the bursts need
// 30. The stream's run warns with the --duty-factor that the whole stream
// needed (the regular file's figure), and that one refuses nothing and
// gives the regular file's pair counts.
TEST(Streams, ABoundTooSmallForWhatFollowsTheHeadNamesTheOptionThatAvoidsIt) {
    TempDir dir;
    std::vector<std::uint32_t> gaps(1100, 1000000);
    for (int burst = 0; burst < 20; ++burst) {
        gaps.insert(gaps.end(), 29, 2);
        gaps.push_back(1000000);
    }
    const std::string bytes = record_bytes(gaps);
    write_file(dir.file("bursts.ipt"), bytes);
    const auto acquire = [&](const std::string& input, const std::string& out, std::vector<std::string> options) {
        std::vector<std::string> args = {"acquire", input, "--clock", "12.5ns", "--max-lag", "160ticks",
                                         "--per-lag", "--no-figure", "--out", dir.file(out)};
        args.insert(args.end(), options.begin(), options.end());
        return run_host(args, dir.path());
    };
    const auto file_run = acquire(dir.file("bursts.ipt"), "regular", {});
    ASSERT_EQ(file_run.status, 0) << file_run.err;
    const auto needed = results_of(dir.file("regular"))["correlator"]["duty_factor_needed"].get<double>();

    fcs::test::ProgramRun biased;
    {
        const FifoWriter fifo(dir.file("photons.fifo"), bytes, false);
        biased = acquire(fifo.path(), "biased", {});
    }
    ASSERT_EQ(biased.status, 0) << biased.err;
    const auto results = results_of(dir.file("biased"));
    EXPECT_GT(results["correlator"]["refused_steps"].get<int>(), 0);
    EXPECT_DOUBLE_EQ(results["correlator"]["duty_factor_needed"].get<double>(), needed);
    EXPECT_EQ(biased.err.rfind("warning: the correlator refused ", 0), 0u) << biased.err;
    EXPECT_NE(biased.err.find("(a stream is read once: its bound was measured from the stream's first "),
              std::string::npos)
        << biased.err;
    EXPECT_EQ(read_file(dir.file("biased/summary.txt")).rfind(biased.err.substr(0, biased.err.find('\n')), 0), 0u);
    const std::string advice = "--duty-factor ";
    const auto at = biased.err.find(advice);
    ASSERT_NE(at, std::string::npos) << biased.err;
    const std::string duty = biased.err.substr(at + advice.size(), biased.err.find(' ', at + advice.size()) - at - advice.size());
    EXPECT_NEAR(std::stod(duty), needed, 1e-5 * needed);

    const FifoWriter fifo(dir.file("photons.fifo"), bytes, false);
    const auto advised = acquire(fifo.path(), "advised", {"--duty-factor", duty});
    ASSERT_EQ(advised.status, 0) << advised.err;
    EXPECT_EQ(advised.err.find("refused"), std::string::npos) << advised.err;
    EXPECT_EQ(results_of(dir.file("advised"))["correlator"]["refused_steps"], 0);
    EXPECT_EQ(read_csv(dir.file("advised/correlation.csv"))["pairs"], read_csv(dir.file("regular/correlation.csv"))["pairs"]);
}

// AddressSanitizer's quarantine holds on to freed blocks (up to 256 MB), so
// a sanitized program's resident memory grows with what it frees: flat
// memory is checked in the ordinary build only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsTheProgramsOwn = false;
#else
constexpr bool kResidentMemoryIsTheProgramsOwn = true;
#endif

// The resident memory of a running process, in kB.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A writer that never stops: the run goes on past the head, with its output
// folder staged, in the same memory after 16 MiB and after 80 MiB (a trace
// bin of 1 s keeps the trace small), until Ctrl-C (SIGINT to its process
// group) or SIGTERM ends it by that signal, leaving nothing behind.
TEST(Streams, AnEndlessStreamRunsUntilASignalAndLeavesNoOutputs) {
    TempDir dir;
    const std::string bytes = record_bytes(clustered_gaps(20000));
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        const FifoWriter fifo(dir.file("endless.fifo"), bytes, true);
        long early = -1, late = -1;
        bool staged = false;
        RunSetting setting;
        setting.running = [&](pid_t pid) {
            if (wait_until([&] { return fifo.written() > (16u << 20); }, 60.0)) early = resident_kb(pid);
            if (wait_until([&] { return fifo.written() > (80u << 20); }, 60.0)) late = resident_kb(pid);
            for (const auto& entry : fs::directory_iterator(dir.path()))
                staged = staged || entry.path().filename().string().rfind(".out.fcs-host-staging-", 0) == 0;
            kill(signal_number == SIGINT ? -pid : pid, signal_number);
        };
        const auto run = run_host({"acquire", fifo.path(), "--clock", "12.5ns", "--max-lag", "100us", "--trace-bin", "1s",
                                   "--no-figure", "--out", dir.file("out")},
                                  dir.path(), setting);
        EXPECT_EQ(run.signal, signal_number) << run.err;
        EXPECT_NE(run.err.find("fcs-host: interrupted"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(staged) << "the run had not staged its outputs when it was interrupted";
        ASSERT_GT(early, 0);
        if (kResidentMemoryIsTheProgramsOwn) {
            EXPECT_LT(late - early, 4096) << "resident memory grew from " << early << " kB to " << late << " kB";
        }
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"endless.fifo", "run.err", "run.out"}));
    }
}

// Photon-HDF5 needs a file to seek in: from a FIFO or standard input it is
// refused with the reason, by acquire and convert, and nothing is written;
// the same bytes as a regular file acquire.
TEST(Streams, PhotonHdf5FromAStreamIsRefusedWithItsReason) {
    TempDir dir;
    std::vector<std::int64_t> stamps;
    std::uint64_t state = 5;
    for (std::int64_t t = 0; stamps.size() < 3000;) stamps.push_back(t += static_cast<std::int64_t>(1 + lcg(state) % 8000));
    const std::string h5 = dir.file("photons.h5");
    fcs::test::write_photon_hdf5(h5, stamps, 12.5e-9, {}, {}, 0.0);
    const std::vector<std::string> options = {"--max-lag", "10us", "--no-figure", "--out", dir.file("out")};

    const struct {
        const char* what;
        std::vector<std::string> args;
        bool dash;
    } cases[] = {{"acquire FIFO", {"acquire", dir.file("photons.fifo")}, false},
                 {"acquire -", {"acquire", "-"}, true},
                 {"convert -", {"convert", "-", dir.file("out.ipt")}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FifoWriter fifo(dir.file("photons.fifo"), read_file(h5), false);
        std::vector<std::string> args = c.args;
        if (args[0] == "acquire") args.insert(args.end(), options.begin(), options.end());
        RunSetting setting;
        if (c.dash) setting.input = fifo.path();
        const auto run = run_host(args, dir.path(), setting);
        EXPECT_EQ(run.status, 1);
        const std::string name = c.dash ? "standard input" : fifo.path();
        EXPECT_EQ(run.err, "fcs-host: error: " + name +
                               ": a Photon-HDF5 file, which the HDF5 library reads out of order, so it is read from a "
                               "regular file only, not from a pipe, a FIFO or standard input (copy it to a file first)\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir.file("out")));
        EXPECT_FALSE(fs::exists(dir.file("out.ipt")));
    }
    std::vector<std::string> args = {"acquire", h5};
    args.insert(args.end(), options.begin(), options.end());
    const auto run = run_host(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
}

// A stream's problems that its head cannot show come at its end, or while it
// is fed, with the messages a file gets; those of its head come before any
// output. Standard input from a regular file is still read once.
TEST(Streams, AStreamsProblemsAreNamedWithoutOutputs) {
    TempDir dir;
    const auto records = [&](const std::string& name, const std::vector<std::uint32_t>& gaps) {
        write_file(dir.file(name), record_bytes(gaps));
        return dir.file(name);
    };
    std::vector<std::uint32_t> huge_gap(1200, 1000000);
    huge_gap[1100] = 0xFFFFFFFFu;
    // A head capped at 2^20 inter-photon times of one tick, 1.05 million ticks
    // in all: shorter than 20 ms of lags. A small bound keeps the run quick.
    const std::vector<std::uint32_t> short_of_the_lag((1u << 20) + 10, 1);
    const std::vector<std::string> clock = {"--clock", "12.5ns", "--no-figure"};
    const struct {
        const char* what;
        std::string input;
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"empty", records("empty.ipt", {}), {}, "standard input is empty"},
        {"one record", records("one.ipt", {100}), {}, "the input holds 1 inter-photon time"},
        {"no time", records("zeros.ipt", {0, 0, 0}), {}, "the input's inter-photon times are all 0 ticks: it lasts no time"},
        {"a head of no time", records("zero-head.ipt", std::vector<std::uint32_t>((1u << 20) + 5, 0)), {},
         "the first 1048576 inter-photon times of the stream last no time, so they give no count rate for the "
         "correlator's window bound; give --rate or --duty-factor"},
        {"a gap beyond the trace's range after the head", records("huge-gap.ipt", huge_gap), {},
         "record 1100 holds 4294967295 ticks, beyond the largest inter-photon time that the trace takes"},
        {"shorter than the largest lag, found at its end", records("short.ipt", short_of_the_lag), {"--max-lag", "20ms", "--duty-factor", "1e-5"},
         "the largest lag 20ms (1600000 ticks (20 ms)) is not shorter than the measurement (1048586 ticks"},
        {"cross-check", records("good.ipt", {100, 200, 300}), {"--cross-check"},
         "--cross-check reads the input again, which standard input (not a regular file) cannot be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"acquire", "-", "--out", dir.file("out")};
        args.insert(args.end(), clock.begin(), clock.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunSetting setting;
        setting.input = c.input;
        const auto run = run_host(args, dir.path(), setting);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("fcs-host: error: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

}  // namespace
