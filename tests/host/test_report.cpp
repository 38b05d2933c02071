// report.html: the run's own files embedded as written, with nothing that can
// end its script early; none with --no-report (an earlier run's goes); a
// program without its charting library writes everything else and says so in
// one line; a report that cannot be written fails the run, which leaves the
// folder as it was. What the page shows in a browser is tested by
// tests/report/report_browser.cjs.
#include "output_fixtures.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace fcs::test;

constexpr char kDataStart[] = "<script type=\"application/json\" id=\"fcs-data\">";

// The JSON object that the page embeds for its script.
nlohmann::json embedded_data(const std::string& page) {
    const auto start = page.find(kDataStart);
    if (start == std::string::npos) return nullptr;
    const auto begin = start + sizeof kDataStart - 1;
    return nlohmann::json::parse(page.substr(begin, page.find("</script>", begin) - begin));
}

TEST(Report, EmbedsTheRunsOwnFilesAsWritten) {
    TempDir dir;
    // A name with what HTML and a script element would take for markup.
    const std::string input = dir.file("run <b>&<!--.ipt");
    fs::rename(simulated(dir, "0.3s"), input);
    const std::string out = dir.file("out");
    const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--model", "all",
                               "--no-figure", "--out", out},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("report: " + out + "/report.html"), std::string::npos) << run.out;
    const std::string page = read_file(out + "/report.html");

    const nlohmann::json data = embedded_data(page);
    ASSERT_TRUE(data.is_object()) << "no embedded data";
    EXPECT_EQ(data["results"], nlohmann::json::parse(read_file(out + "/results.json")));
    EXPECT_EQ(data["summary"], read_file(out + "/summary.txt")) << "the final summary, report line included";
    for (const char* csv : {"correlation_averaged.csv", "histogram.csv", "trace.csv"})
        EXPECT_EQ(data["csv"][csv], read_file(out + "/" + csv)) << csv;
    EXPECT_EQ(data["results"]["input"]["file"], input);

    // Nothing of the name is markup: one script end per script, the title escaped.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    std::size_t ends = 0;
    for (auto at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) ++ends;
    EXPECT_EQ(ends, 3u) << "the data, the charting library, the report's script";
    EXPECT_NE(page.find("<title>FCS report: " + dir.file("run &lt;b&gt;&amp;&lt;!--.ipt") + "</title>"),
              std::string::npos);
    // Self-contained: the charting library inlined, nothing loaded from elsewhere.
    EXPECT_NE(page.find("var uPlot="), std::string::npos);
    for (const char* reference : {"<script src", "<link", "@import", "url("})
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
}

// A trace of more than 20000 bins reaches the page in whole groups of
// consecutive bins, each at its first bin's time with their photons summed.
TEST(Report, ALongTraceIsPooledInWholeGroupsOfBins) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string out = dir.file("out");
    const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--trace-bin", "10us",
                               "--no-figure", "--out", out},
                              dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const Csv trace = read_csv(out + "/trace.csv");
    ASSERT_GT(trace.rows(), 20000u);
    const nlohmann::json data = embedded_data(read_file(out + "/report.html"));
    ASSERT_TRUE(data.is_object());
    const std::size_t group = (trace.rows() + 19999) / 20000;
    EXPECT_EQ(data["trace_bins_pooled"], group);
    std::istringstream pooled(data["csv"]["trace.csv"].get<std::string>());
    std::string line;
    std::getline(pooled, line);
    EXPECT_EQ(line, "time_s,photons");
    std::size_t rows = 0;
    for (; std::getline(pooled, line); ++rows) {
        const std::size_t first = rows * group;
        ASSERT_LT(first + group, trace.rows() + 1);
        double photons = 0;
        for (std::size_t i = first; i < first + group; ++i) photons += trace["photons"][i];
        EXPECT_EQ(std::stod(line.substr(0, line.find(','))), trace["time_s"][first]) << line;
        EXPECT_EQ(std::stod(line.substr(line.find(',') + 1)), photons) << line;
    }
    EXPECT_EQ(rows, trace.rows() / group) << "whole groups only";
}

TEST(Report, NoReportWritesNoneAndAnEarlierRunsGoes) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    const std::string out = dir.file("out");
    const std::vector<std::string> acquire = {"acquire", input, "--clock", "12.5ns", "--max-lag", "100us",
                                              "--no-figure", "--out", out};
    ASSERT_EQ(run_host(acquire, dir.path()).status, 0);
    ASSERT_TRUE(fs::exists(out + "/report.html"));
    std::vector<std::string> without = acquire;
    without.push_back("--no-report");
    const auto run = run_host(without, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(out + "/report.html"));
    EXPECT_EQ(run.out.find("report.html"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("report:"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(out + "/results.json"));
}

TEST(Report, WithoutItsChartingLibraryEverythingElseIsWritten) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    // The program alone in a folder, without the fcs-report/ that the build puts beside it.
    fs::create_directory(dir.file("bin"));
    RunSetting alone;
    alone.program = dir.file("bin/fcs-host");
    fs::copy_file(FCS_HOST_PROGRAM, alone.program);
    const std::string out = dir.file("out");
    const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure",
                               "--lib-dir", FCS_LIBRARY_DIR, "--out", out},
                              dir.path(), alone);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "warning: report not written: its charting library is missing from " + dir.file("bin") +
                           "/fcs-report (the build fetches it with npm)\n");
    EXPECT_FALSE(fs::exists(out + "/report.html"));
    for (const char* name : {"correlation_averaged.csv", "histogram.csv", "trace.csv", "results.json", "summary.txt"})
        EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
    EXPECT_NE(read_file(out + "/summary.txt").find("report: not written: its charting library is missing"),
              std::string::npos);
}

// Room for every output but the report (a tmpfs of 64 kB, a file-size limit
// of 32 kB): the run fails and the folder stays as it was.
TEST(Report, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    const std::string input = simulated(dir, "0.3s");
    for (const auto& d : kFullDisks) {
        SCOPED_TRACE(d.what);
        const std::string disk = dir.file(d.what);
        std::optional<Tmpfs> tmpfs;
        RunSetting setting;
        if (!little_room(d, disk, 64 << 10, 32 << 10, tmpfs, setting)) continue;
        const std::string out = disk + "/out";
        earlier_files(out);
        const auto before = contents(out);
        const auto run = run_host({"acquire", input, "--clock", "12.5ns", "--max-lag", "100us", "--no-figure",
                                   "--out", out},
                                  dir.path(), setting);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("fcs-host: error: cannot write " + out + "/report.html"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(d.error), std::string::npos) << run.err;
        EXPECT_EQ(contents(out), before);
    }
}

}  // namespace
