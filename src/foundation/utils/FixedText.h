// The C library's "%f" text of a number (fixed notation, six decimals: 12.5 gives "12.500000"),
// the form in which values are stored and shown. std::to_chars with a precision writes exactly
// what printf writes, without parsing a format or consulting the locale.
#pragma once

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace UtilsCpp {

// Room for the text of any double: the largest has 309 digits before the point.
struct FixedTextBuffer {
    char text[400];
};

// The text written into `buffer`, valid while the buffer is and until its next use: for a check
// that compares a stored text with its number and needs no string of its own.
inline std::string_view FixedTextInto(double value, FixedTextBuffer& buffer) {
    char* const text = buffer.text;
    // A whole number (most readings are) is its integer's digits and six zeros: the same text,
    // without the general conversion. Below 2^53 every such double is exactly that integer;
    // -0.0 keeps its sign through the general path.
    constexpr double kExact = 9007199254740992.0;
    if (value > -kExact && value < kExact && value == static_cast<double>(static_cast<long long>(value)) &&
        (value != 0.0 || !std::signbit(value))) {
        char* end = std::to_chars(text, text + sizeof buffer.text, static_cast<long long>(value)).ptr;
        std::memcpy(end, ".000000", 7);
        return std::string_view(text, static_cast<size_t>(end + 7 - text));
    }
    const auto end = std::to_chars(text, text + sizeof buffer.text, value, std::chars_format::fixed, 6);
    return std::string_view(text, static_cast<size_t>(end.ptr - text));
}

inline std::string FixedText(double value) {
    FixedTextBuffer buffer;
    return std::string(FixedTextInto(value, buffer));
}

} // namespace UtilsCpp
