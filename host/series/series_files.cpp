/*
 * Loads what one acquisition wrote into its folder. read_file_results parses results.json for the
 * photon count, ticks, clock and largest lag. It then reads correlation_averaged.csv row by row,
 * finding each column by its header name. Any error is rethrown as a Failure naming the input and
 * the folder. primary_fit returns the entry of physical_fits whose model matches primary_model, or
 * a shared null.
 */
#include "series/series_files.h"

#include "failure.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace fcs::host {

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    // std::getline yields no field after a trailing comma, so the line below adds it. For example,
    // "a,b," gives three fields, the last one empty.
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

// An empty field, such as a bin without a value, becomes NaN rather than an error.
double number(const std::string& field) { return field.empty() ? std::nan("") : std::stod(field); }

}  // namespace

void read_file_results(const std::string& series_folder, SeriesFile& file) {
    const std::string folder = series_folder + "/" + file.folder;
    try {
        file.results = nlohmann::json::parse(read_text(folder + "/results.json"));
        const nlohmann::json& input = file.results.at("input");
        // The averaged curve's normalization counts every photon of its
        // curve (the first one too): the fitted curve's count.
        file.photons = input.at("photons").get<std::uint64_t>();
        // Each curve with "fitted" true replaces the count, so the last such curve wins. Without
        // one, the input's photon count stays.
        for (const auto& curve : file.results.value("curves", nlohmann::json::array()))
            if (curve.at("fitted").get<bool>()) file.photons = curve.at("photons_first").get<std::uint64_t>();
        file.ticks = input.at("ticks").get<std::uint64_t>();
        file.clock_ns = input.at("clock_ns").get<double>();
        file.largest_lag_ticks = file.results.at("correlator").at("largest_lag_ticks").get<std::int32_t>();

        std::istringstream csv(read_text(folder + "/correlation_averaged.csv"));
        std::string line;
        // The first line is the header. An empty file gives no columns, so the first row lookup
        // fails.
        std::getline(csv, line);
        std::map<std::string, std::size_t> column;
        const std::vector<std::string> header = split(line);
        for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
        // Throws for a missing column or a row too short to reach it; the catch below adds the
        // file's name to the message.
        const auto at = [&](const std::vector<std::string>& row, const char* name) -> const std::string& {
            const auto found = column.find(name);
            if (found == column.end() || found->second >= row.size())
                throw Failure(std::string("no column ") + name);
            return row[found->second];
        };
        while (std::getline(csv, line)) {
            const std::vector<std::string> row = split(line);
            AveragedPoint p{};
            p.lag_ns = number(at(row, "lag_ns"));
            p.first_ns = number(at(row, "first_lag_ns"));
            p.last_ns = number(at(row, "last_lag_ns"));
            // Unlike number(), std::stol and std::stoll throw on an empty field, so every row
            // needs lags and pairs.
            p.lags = static_cast<std::int32_t>(std::stol(at(row, "lags")));
            p.pairs = std::stoll(at(row, "pairs"));
            p.g = number(at(row, "g"));
            p.se = number(at(row, "g_se"));
            file.curve.push_back(p);
            file.library_fit.push_back(number(at(row, "library_fit")));
        }
    } catch (const Failure& failure) {
        throw Failure(file.input + ": its outputs in " + folder + " cannot be read: " + failure.what());
    } catch (const std::exception& e) {
        throw Failure(file.input + ": its outputs in " + folder + " cannot be read: " + e.what());
    }
}

const nlohmann::json& primary_fit(const SeriesFile& file) {
    // A static null, so that a reference can be returned when no fit matches.
    static const nlohmann::json none;
    const auto fits = file.results.find("physical_fits");
    if (fits == file.results.end()) return none;
    const std::string key = file.results.value("primary_model", "");
    for (const nlohmann::json& fit : *fits)
        if (fit.value("model", "") == key) return fit;
    return none;
}

}  // namespace fcs::host
