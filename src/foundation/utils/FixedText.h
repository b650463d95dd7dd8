// The C library's "%f" text of a number (fixed notation, six decimals: 12.5 gives "12.500000"),
// the form in which values are stored and shown. std::to_chars with a precision writes exactly
// what printf writes, without parsing a format or consulting the locale.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace UtilsCpp {

inline std::string FixedText(double value) {
    // The largest double has 309 digits before the point.
    char text[400];
    // A whole number (most readings are) is its integer's digits and six zeros: the same text,
    // without the general conversion. Below 2^53 every such double is exactly that integer;
    // -0.0 keeps its sign through the general path.
    constexpr double kExact = 9007199254740992.0;
    if (value > -kExact && value < kExact && value == static_cast<double>(static_cast<long long>(value)) &&
        (value != 0.0 || !std::signbit(value))) {
        std::string whole(text, std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr);
        whole += ".000000";
        return whole;
    }
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, end.ptr);
}

} // namespace UtilsCpp
