// A CSV file with a header line, its rows built in memory and handed to the
// file in large pieces; a number without a finite value is an empty field.
#pragma once

#include "output/output_file.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace fcs::host {

// Builds the text in memory and hands it to the file in large pieces.
class CsvWriter {
public:
    CsvWriter(const std::string& path, const char* header) : file_(path) {
        text_.reserve(kFlush + 256);
        text_ += header;
        text_ += '\n';
    }

    CsvWriter& number(double v) {
        separate();
        if (std::isfinite(v)) {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 10).ptr;
            text_.append(buffer, end);
        }  // no value: an empty field
        return *this;
    }

    CsvWriter& integer(long long v) {
        separate();
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        text_.append(buffer, end);
        return *this;
    }

    // Quoted when it holds a comma, a quote or a line end; quotes doubled.
    CsvWriter& text(std::string_view v) {
        separate();
        if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
            text_ += v;
            return *this;
        }
        text_ += '"';
        for (const char c : v) {
            if (c == '"') text_ += '"';
            text_ += c;
        }
        text_ += '"';
        return *this;
    }

    void end_row() {
        text_ += '\n';
        first_ = true;
        if (text_.size() >= kFlush) {
            file_.write(text_);
            text_.clear();
        }
    }

    void commit() {
        file_.write(text_);
        file_.commit();
    }

private:
    static constexpr std::size_t kFlush = 1 << 20;
    void separate() {
        if (!first_) text_ += ',';
        first_ = false;
    }
    OutputFile file_;
    std::string text_;
    bool first_ = true;
};

}  // namespace fcs::host
