#include "output/value_text.h"

#include <cmath>
#include <cstdio>

namespace fcs::host {

namespace {

std::string printed(const char* format, int decimals, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, decimals, v);
    return text;
}

// Decimal places that show `x` with `digits` significant digits (none when
// x is 10^digits or more).
int decimals_for(double x, int digits) {
    if (!(x > 0.0) || !std::isfinite(x)) return 0;
    return std::max(0, digits - 1 - static_cast<int>(std::floor(std::log10(x))));
}

}  // namespace

std::string value_with_error(double value, double error) {
    if (!std::isfinite(value)) return "not a number";
    if (!(error > 0.0) || !std::isfinite(error)) return printed("%.*g", 4, value);
    int decimals = 1 - static_cast<int>(std::floor(std::log10(error)));
    // An error that rounds up to the next power of ten (0.0996 -> 0.100)
    // keeps two digits, not three.
    if (std::round(error * std::pow(10.0, decimals)) >= 100.0) --decimals;
    if (decimals >= 0) return printed("%.*f", decimals, value) + " ± " + printed("%.*f", decimals, error);
    // Errors of 100 and more: both rounded to the error's second digit.
    const double step = std::pow(10.0, -decimals);
    return printed("%.*f", 0, std::round(value / step) * step) + " ± " +
           printed("%.*f", 0, std::round(error / step) * step);
}

TimeUnit time_unit_for(double ns) {
    const double a = std::fabs(ns);
    if (a >= 1e9) return {"s", 1e9};
    if (a >= 1e6) return {"ms", 1e6};
    if (a >= 1e3) return {"µs", 1e3};
    return {"ns", 1.0};
}

std::string time_with_error(double ns, double error_ns) {
    const TimeUnit unit = time_unit_for(ns);
    return value_with_error(ns / unit.ns, error_ns / unit.ns) + " " + unit.name;
}

std::string time_text(double ns) {
    const TimeUnit unit = time_unit_for(ns);
    const double v = ns / unit.ns;
    return printed("%.*f", decimals_for(std::fabs(v), 3), v) + " " + unit.name;
}

std::string time_argument(double ns) {
    const TimeUnit unit = time_unit_for(ns);
    const int decimals = decimals_for(std::fabs(ns / unit.ns), 3);
    // Rounded down, so that the lag it names is not past the one meant.
    const double scale = std::pow(10.0, decimals);
    const double v = std::floor(ns / unit.ns * scale + 1e-9) / scale;
    const std::string name = unit.ns == 1e3 ? "us" : unit.name;
    return printed("%.*f", decimals, v) + name;
}

std::string time_range(double first_ns, double last_ns) {
    // The unit of the middle of the range on a logarithmic scale, so that a
    // range over decades reads "0.0125 to 10000 µs", not "0.0000125 to 10 ms".
    const double a_ns = std::fabs(first_ns), b_ns = std::fabs(last_ns);
    const TimeUnit unit = time_unit_for(a_ns > 0.0 ? std::sqrt(a_ns * b_ns) : b_ns);
    const double a = first_ns / unit.ns, b = last_ns / unit.ns;
    return printed("%.*f", decimals_for(std::fabs(a), 3), a) + " to " + printed("%.*f", decimals_for(std::fabs(b), 3), b) +
           " " + unit.name;
}

}  // namespace fcs::host
