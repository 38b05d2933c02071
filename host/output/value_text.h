// Numbers as a reader wants them: a value with its error to two significant
// digits of the error, and times in the unit that their magnitude calls for.
#pragma once

#include <string>

namespace fcs::host {

// "1.126 ± 0.061": the error to two significant digits, the value to the same
// decimal place. Without a finite positive error, the value to 4 digits.
std::string value_with_error(double value, double error);

// The unit of a time family chosen by a magnitude in ns: ns below 1 µs, µs
// below 1 ms, ms below 1 s, else s.
struct TimeUnit {
    const char* name;
    double ns;  // nanoseconds per unit
};
TimeUnit time_unit_for(double ns);

// "1.126 ± 0.061 ms", in the value's unit.
std::string time_with_error(double ns, double error_ns);
// "5.12 µs": 3 significant digits, in the value's unit.
std::string time_text(double ns);
// "4.01us": as the command line takes it.
std::string time_argument(double ns);
// "3.94 to 20000 µs": both ends in one unit (that of their geometric mean),
// 3 digits each.
std::string time_range(double first_ns, double last_ns);

}  // namespace fcs::host
