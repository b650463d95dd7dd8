// The logger writes the plain conversions of a base-library line itself: for any format and
// arguments, its text must be the C library's to the byte, or it must leave the line to the C
// library, which it may do only for a format that is not plain or a text longer than its room.
// The format is built from the input: pieces of literal text, and one conversion per argument
// drawn from those of the argument's type, flags, width, precision and length modifiers
// included; the arguments' values, the texts among them, and the room come from the input too.
#include "gateway/LineFormat.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template <class T> T value() {
        unsigned char bytes[sizeof(T)] = {};
        for (unsigned char& b : bytes)
            b = byte();
        T v;
        memcpy(&v, bytes, sizeof v);
        return v;
    }
    // Up to `most` bytes but NUL, which would end the text early.
    std::string text(size_t most) {
        std::string out;
        for (size_t n = byte() % (most + 1); n > 0 && m_at < m_size; --n)
            if (const char c = static_cast<char>(byte()); c != '\0')
                out += c;
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

struct Conversion {
    const char* spec;
    bool plain; // one that the logger writes itself
};

// The arguments of every call, in this order; a format uses the first ones.
enum Slot { kInt, kLongLong, kReal, kText, kSize, kLong, kSecondReal, kSecondInt, kSlots };

const std::vector<Conversion> kConversions[kSlots] = {
    {{"%d", true},
     {"%i", true},
     {"%u", true},
     {"%x", true},
     {"%c", true},
     {"%5d", false},
     {"%-3i", false},
     {"%+d", false},
     {"% d", false},
     {"%05u", false},
     {"%#x", false},
     {"%X", false},
     {"%o", false},
     {"%hd", false},
     {"%hhu", false},
     {"%.3d", false}},
    {{"%lld", true},
     {"%lli", true},
     {"%llu", true},
     {"%llx", true},
     {"%20lld", false},
     {"%+lld", false},
     {"%llX", false},
     {"%llo", false}},
    {{"%g", true},
     {"%f", true},
     {"%e", false},
     {"%G", false},
     {"%.3g", false},
     {"%10f", false},
     {"%a", false},
     {"%.0f", false},
     {"%#g", false},
     {"%-12g", false},
     {"%+f", false},
     {"%F", false},
     {"%lf", false}},
    {{"%s", true}, {"%.3s", false}, {"%10s", false}, {"%-4s", false}},
    {{"%zu", true}, {"%zd", true}, {"%zi", true}, {"%zx", true}, {"%5zu", false}, {"%zX", false}},
    {{"%ld", true}, {"%li", true}, {"%lu", true}, {"%lx", true}, {"%-8ld", false}, {"%lo", false}},
    {{"%g", true}, {"%f", true}, {"%E", false}, {"%.10g", false}},
    {{"%d", true}, {"%c", true}, {"%x", true}, {"%%", true}, {"%hhd", false}},
};

// Literal text, a "%" doubled as the format writes it.
void AddLiteral(std::string& format, const std::string& text) {
    for (char c : text) {
        format += c;
        if (c == '%')
            format += '%';
    }
}

void Compare(size_t room, bool plain, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list fast;
    va_copy(fast, args);
    std::vector<char> text(room + 1); // never empty: a room of 0 still has a buffer
    const size_t len = trivial_logger::FormatPlain(text.data(), room, format, &fast);
    va_end(fast);
    char expected[8192]; // more than eight conversions of the longest values and texts
    const int n = vsnprintf(expected, sizeof expected, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof expected)
        abort();
    if (len == trivial_logger::kNotPlain) {
        if (plain && static_cast<size_t>(n) <= room)
            abort();
        return;
    }
    if (len != static_cast<size_t>(n) || memcmp(text.data(), expected, len) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t roomByte = in.byte();
    const size_t room = roomByte == 255 ? 2044 : roomByte; // the bridge's, or a small one
    const int used = in.byte() % (kSlots + 1);
    std::string format;
    AddLiteral(format, in.text(8));
    bool plain = true;
    for (int slot = 0; slot < used; ++slot) {
        const std::vector<Conversion>& choices = kConversions[slot];
        const Conversion& c = choices[in.byte() % choices.size()];
        format += c.spec;
        plain = plain && c.plain;
        AddLiteral(format, in.text(8));
    }
    const auto i = in.value<int>();
    const auto ll = in.value<long long>();
    const auto real = in.value<double>();
    const bool noText = in.byte() == 255;
    const std::string textArg = in.text(255);
    const auto z = in.value<size_t>();
    const auto l = in.value<long>();
    const auto secondReal = in.value<double>();
    const auto secondInt = in.value<int>();
    Compare(room, plain, format.c_str(), i, ll, real, noText ? nullptr : textArg.c_str(), z, l, secondReal, secondInt);
    return 0;
}
