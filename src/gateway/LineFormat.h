// The formatting that a trace line does itself, without the locale and without vsnprintf: the
// numbers of a stream line (the logger's number facet) and the plain conversions of a
// base-library line (the bridge). std::to_chars writes the same characters as printf in the C
// locale, the program's only one: an integer in base 10 as "%d" or "%u", in base 16 as "%x", a
// real in general form with precision P as "%.Pg" and in fixed form as "%.Pf".
//
// Nothing here allocates, locks or logs; every function touches only its arguments.
#pragma once

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace trivial_logger {

// The end of the integer written in [first, last), or null when it does not fit.
template <class Integer> char* PutInteger(char* first, char* last, Integer v, int base = 10) {
    const std::to_chars_result done = std::to_chars(first, last, v, base);
    return done.ec == std::errc() ? done.ptr : nullptr;
}

// The end of the real written in [first, last), or null when it does not fit.
char* PutReal(char* first, char* last, double v, std::chars_format format, int precision);

constexpr size_t kNotPlain = SIZE_MAX;

// The text that vsnprintf writes for `format` and `*args`, into `text` (a buffer of at least
// `room` bytes, never null; the text is not terminated), and its length, for a format whose
// conversions are only "%d %i %u %x" (each also with "l", "ll" or "z"), "%c %s %g %f" and "%%",
// without flag, width or precision. kNotPlain for any other format or when the text is longer
// than `room`; `*args` is then partly read and only fit for va_end.
size_t FormatPlain(char* text, size_t room, const char* format, va_list* args);

} // namespace trivial_logger
