// Text of "name: value" lines, built with printf-style formats.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace fcs::host {

class Lines {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text_ += line;
        text_ += '\n';
    }
    void append(const std::string& lines) { text_ += lines; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace fcs::host
