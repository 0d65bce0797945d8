#pragma once

// Numbers to and from text the same way whatever the C library's locale:
// the server, the settings file, the command line and the tools write a
// decimal point. On a Spanish desktop Qt sets LC_NUMERIC to a decimal comma,
// and strtod, stod, atof, "%f" and "%g" follow it; these do not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A finite decimal number: optional sign, digits with an optional point and
// fraction, an optional exponent; blanks around it allowed. Nothing for
// anything else (a comma, trailing text, out of range, inf, nan).
std::optional<double> lee_real(std::string_view texto);

// A whole number in decimal digits with an optional sign; blanks around it
// allowed; nothing when it does not fit in 64 bits.
std::optional<int64_t> lee_entero(std::string_view texto);

// The shortest text that reads back as `v`, with a point: "0.5", "1e+20".
std::string escribe_real(double v);

}  // namespace corvane
