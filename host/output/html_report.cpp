#include "output/html_report.h"

#include "failure.h"
#include "libraries/library_set.h"
#include "output/output_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace fcs::host {

// The report's page, script and style (host/report/, compiled in as bytes).
extern const unsigned char kReportPage[];
extern const unsigned char kReportScript[];
extern const unsigned char kReportStyle[];

namespace {

const char* text_of(const unsigned char* bytes) { return reinterpret_cast<const char*>(bytes); }

constexpr char kChartFolder[] = "fcs-report";
// The CSV files that the page draws; correlation.csv (--per-lag) is too
// large for a page and holds nothing that it draws.
constexpr const char* kDrawnCsv[] = {"correlation_averaged.csv", "histogram.csv", "trace.csv"};
// A longer time trace is pooled for the page (an hour at 1 ms bins would make
// it 60 MB): whole groups of consecutive bins, their photons summed, each at
// its first bin's time. trace.csv keeps every bin.
constexpr std::size_t kTracePoints = 20000;

// The trace's CSV text as the page gets it, and how many bins of trace.csv
// each of its rows holds.
std::pair<std::string, std::size_t> pooled_trace(const std::string& text) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    if (lines.size() <= kTracePoints + 1) return {text, 1};
    const std::size_t bins = lines.size() - 1, group = (bins + kTracePoints - 1) / kTracePoints;
    std::string pooled = std::string(lines[0]) + "\n";
    for (std::size_t first = 1; first + group <= lines.size(); first += group) {
        unsigned long long photons = 0;
        for (std::size_t i = first; i < first + group; ++i) {
            const std::string_view line = lines[i];
            photons += std::stoull(std::string(line.substr(line.find(',') + 1)));
        }
        pooled += std::string(lines[first].substr(0, lines[first].find(','))) + "," + std::to_string(photons) + "\n";
    }
    return {pooled, group};
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw Failure("cannot read " + path + " for the report");
    return text.str();
}

std::string read_written(const std::string& path) {
    auto text = read_text(path);
    if (!text) throw Failure("cannot read " + path + " for the report");
    return *text;
}

bool contains_closing_tag(std::string_view text, std::string_view tag) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("</" + std::string(tag)) != std::string::npos;
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// A JSON text safe inside a script element: a '<' can stand only inside a
// JSON string, where \u003c means the same, so no text in it ends the element.
std::string script_safe(const std::string& json) {
    std::string safe;
    safe.reserve(json.size());
    for (const char c : json) {
        if (c == '<')
            safe += "\\u003c";
        else
            safe += c;
    }
    return safe;
}

// The run's files as one JSON object for the page: results.json as written,
// the others as strings.
std::string embedded_data(const std::string& folder, const std::string& results) {
    std::string data = "{\"results\":" + results;
    if (const auto summary = read_text(folder + "/summary.txt"))
        data += ",\"summary\":" + nlohmann::json(*summary).dump();
    data += ",\"csv\":{";
    bool first = true;
    std::size_t trace_pooled = 1;
    for (const char* name : kDrawnCsv) {
        auto text = read_text(folder + "/" + name);
        if (!text) continue;
        if (std::string_view(name) == "trace.csv") std::tie(*text, trace_pooled) = pooled_trace(*text);
        data += std::string(first ? "" : ",") + "\"" + name + "\":" + nlohmann::json(*text).dump();
        first = false;
    }
    data += "},\"trace_bins_pooled\":" + std::to_string(trace_pooled) + "}";
    return data;
}

// The page with each @NAME@ of `parts` replaced, in one pass: what is put in
// is never searched again.
std::string filled_page(std::string_view page, const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = std::string_view::npos;
        const std::pair<std::string, std::string>* part = nullptr;
        for (const auto& p : parts) {
            const std::size_t found = page.find("@" + p.first + "@", at);
            if (found < next) next = found, part = &p;
        }
        if (!part) break;
        out.append(page.substr(at, next - at));
        out += part->second;
        at = next + part->first.size() + 2;
    }
    out.append(page.substr(at));
    return out;
}

}  // namespace

namespace {

struct ChartLibrary {
    std::optional<std::string> script, style, licence;
    std::string problem;
};

ChartLibrary chart_library() {
    ChartLibrary chart;
    const std::string folder = program_folder() + "/" + kChartFolder;
    chart.script = read_text(folder + "/uPlot.iife.min.js");
    chart.style = read_text(folder + "/uPlot.min.css");
    chart.licence = read_text(folder + "/LICENSE");
    if (!chart.script || !chart.style || !chart.licence)
        chart.problem = "its charting library is missing from " + folder + " (the build fetches it with npm)";
    else if (contains_closing_tag(*chart.script, "script") || contains_closing_tag(*chart.style, "style"))
        chart.problem = "the charting library in " + folder + " holds an end tag that would cut the page short";
    return chart;
}

}  // namespace

HtmlReport html_report_for(const std::string& output_folder) {
    HtmlReport report;
    report.problem = chart_library().problem;
    report.written = report.problem.empty();
    if (report.written) report.path = output_folder + "/report.html";
    return report;
}

namespace {

// The page with its title, the data for its script, and the charting library.
void write_page(const std::string& path, const std::string& title, const std::string& data) {
    const ChartLibrary chart = chart_library();
    if (!chart.problem.empty()) throw Failure("cannot write the report: " + chart.problem);
    std::string licence = *chart.licence;
    for (std::size_t at; (at = licence.find("*/")) != std::string::npos;) licence.replace(at, 2, "* /");
    const std::string page = filled_page(text_of(kReportPage), {
        {"TITLE", html_escaped(title)},
        {"CHART_CSS", *chart.style},
        {"REPORT_CSS", text_of(kReportStyle)},
        {"DATA", script_safe(data)},
        {"CHART_JS", "/*! uPlot\n" + licence + "*/\n" + *chart.script},
        {"REPORT_JS", text_of(kReportScript)},
    });
    OutputFile out(path);
    out.write(page);
    out.commit();
}

}  // namespace

void write_html_report(const std::string& folder) {
    const std::string results = read_written(folder + "/results.json");
    const auto parsed = nlohmann::json::parse(results, nullptr, false);
    std::string file;
    if (parsed.is_object() && parsed.contains("input") && parsed["input"].value("file", nlohmann::json()).is_string())
        file = parsed["input"]["file"].get<std::string>();
    write_page(folder + "/report.html", "FCS report: " + file, embedded_data(folder, results));
}

void write_series_report(const std::string& staging, const std::string& output_folder) {
    const std::string series = read_written(staging + "/series.json");
    // The files whose folder holds a report, for the links to them.
    nlohmann::json reports = nlohmann::json::array();
    const auto parsed = nlohmann::json::parse(series, nullptr, false);
    if (parsed.is_object() && parsed.contains("files") && parsed["files"].is_array())
        for (const auto& file : parsed["files"])
            if (file.contains("folder") && file["folder"].is_string() &&
                read_text(output_folder + "/" + file["folder"].get<std::string>() + "/report.html"))
                reports.push_back(file["folder"]);
    std::string data = "{\"series\":" + series + ",\"folder\":" + nlohmann::json(output_folder).dump() +
                       ",\"file_reports\":" + reports.dump() + ",\"csv\":{";
    bool first = true;
    for (const char* name : {"series.csv", "series_averaged.csv"}) {
        const auto text = read_text(staging + "/" + name);
        if (!text) continue;
        data += std::string(first ? "" : ",") + "\"" + name + "\":" + nlohmann::json(*text).dump();
        first = false;
    }
    write_page(staging + "/report.html", "FCS series report: " + output_folder, data + "}}");
}

}  // namespace fcs::host
