#include "gateway/LineFormat.h"

#include <cstring>
#include <type_traits>

namespace trivial_logger {

char* PutReal(char* first, char* last, double v, std::chars_format format, int precision) {
    const std::to_chars_result done = std::to_chars(first, last, v, format, precision);
    return done.ec == std::errc() ? done.ptr : nullptr;
}

namespace {

enum class Length { kInt, kLong, kLongLong, kSize };

// The length modifier at `spec` ("l", "ll", "z" or none); `spec` is moved past it.
Length ReadLength(const char*& spec) {
    if (*spec == 'z') {
        ++spec;
        return Length::kSize;
    }
    if (*spec != 'l')
        return Length::kInt;
    if (*++spec != 'l')
        return Length::kLong;
    ++spec;
    return Length::kLongLong;
}

// An integer conversion of the argument type `Signed` or its unsigned twin; null for any other
// conversion.
template <class Signed> char* PutIntegerArg(char* p, char* last, char conversion, va_list* args) {
    using Unsigned = std::make_unsigned_t<Signed>;
    switch (conversion) {
    case 'd':
    case 'i':
        return PutInteger(p, last, va_arg(*args, Signed));
    case 'u':
        return PutInteger(p, last, va_arg(*args, Unsigned));
    case 'x':
        return PutInteger(p, last, va_arg(*args, Unsigned), 16);
    default:
        return nullptr;
    }
}

char* PutChar(char* p, char* last, char c) {
    if (p == last)
        return nullptr;
    *p = c;
    return p + 1;
}

// A text longer than the room is not searched to its end.
char* PutText(char* p, char* last, const char* text) {
    if (text == nullptr)
        text = "(null)"; // what the C library writes for it
    const size_t room = static_cast<size_t>(last - p);
    const size_t len = strnlen(text, room + 1);
    if (len > room)
        return nullptr;
    memcpy(p, text, len);
    return p + len;
}

// The conversion whose length modifier or letter starts at `spec`, written at `p`, `spec` moved
// past it; null for a conversion that is not plain or a text that does not fit.
char* PutConversion(char* p, char* last, const char*& spec, va_list* args) {
    const Length length = ReadLength(spec);
    const char conversion = *spec;
    if (conversion == '\0')
        return nullptr; // a "%" that ends the format
    ++spec;
    switch (length) {
    case Length::kLong:
        return PutIntegerArg<long>(p, last, conversion, args);
    case Length::kLongLong:
        return PutIntegerArg<long long>(p, last, conversion, args);
    case Length::kSize:
        return PutIntegerArg<std::make_signed_t<size_t>>(p, last, conversion, args);
    case Length::kInt:
        break;
    }
    switch (conversion) {
    case 'c':
        return PutChar(p, last, static_cast<char>(va_arg(*args, int)));
    case 's':
        return PutText(p, last, va_arg(*args, const char*));
    case '%':
        return PutChar(p, last, '%');
    case 'g':
        return PutReal(p, last, va_arg(*args, double), std::chars_format::general, 6);
    case 'f':
        return PutReal(p, last, va_arg(*args, double), std::chars_format::fixed, 6);
    default:
        return PutIntegerArg<int>(p, last, conversion, args);
    }
}

} // namespace

size_t FormatPlain(char* text, size_t room, const char* format, va_list* args) {
    char* p = text;
    char* const last = text + room;
    for (;;) {
        const char* mark = strchrnul(format, '%');
        const auto literal = static_cast<size_t>(mark - format);
        if (literal > static_cast<size_t>(last - p))
            return kNotPlain;
        memcpy(p, format, literal);
        p += literal;
        if (*mark == '\0')
            return static_cast<size_t>(p - text);
        format = mark + 1;
        p = PutConversion(p, last, format, args);
        if (p == nullptr)
            return kNotPlain;
    }
}

} // namespace trivial_logger
