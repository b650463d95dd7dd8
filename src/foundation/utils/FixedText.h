// The C library's "%f" text of a number (fixed notation, six decimals: 12.5 gives "12.500000"),
// the form in which values are stored and shown. std::to_chars with a precision writes exactly
// what printf writes, without parsing a format or consulting the locale.
#pragma once

#include <charconv>
#include <string>

namespace UtilsCpp {

inline std::string FixedText(double value) {
    // The largest double has 309 digits before the point.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, end.ptr);
}

} // namespace UtilsCpp
