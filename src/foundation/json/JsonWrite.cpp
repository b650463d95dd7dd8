// The JSON text writer and the settings-file save.
//
// Numbers are written from their integer and real views, never from the text kept beside them,
// and object members in byte order of their keys, so a document read and written again comes out
// normalised. Compact text has no blank at all; the indented layout puts every object on lines
// of its own and keeps the scalar items of an array on one line.
#include "foundation/json/JsonVal.h"

#include "foundation/base/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

namespace UtilsCpp {

namespace {

// Bytes written as an escape inside a string literal.
struct EscapedBytes {
    bool table[256] = {};
    constexpr EscapedBytes() {
        for (int c = 0; c < 0x20; ++c)
            table[c] = true;
        table[static_cast<unsigned char>('"')] = true;
        table[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr EscapedBytes kEscaped;

constexpr char kBlanks[] = "                                                                ";

// The significant digits of a real's text ("%g" or scientific form), leading zeros and the
// exponent left out.
std::string_view Mantissa(const char* begin, const char* end, char* digits) {
    size_t n = 0;
    for (const char* p = begin; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9' && (n > 0 || *p != '0'))
            digits[n++] = *p;
    return std::string_view(digits, n);
}

// A finite real with six significant digits in the "%g" form when that reads back as the same
// double, else with the fewest more digits that do (17 always do): files keep the text they
// always had where nothing is lost, and nothing is lost where six digits are not enough.
size_t RealText(double x, char* buf, size_t size) {
    // The shortest digits that read back tell how many are needed. When six or fewer are, the
    // six-digit rounding is those digits. Otherwise "%g" with that many digits is the same text,
    // but where the double lies next to a power of two, whose neighbours are unevenly spaced.
    char shortest[32];
    auto r = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific);
    char digits[2][32];
    const std::string_view wanted = Mantissa(shortest, r.ptr, digits[0]);
    int precision = wanted.size() <= 6 ? 6 : static_cast<int>(wanted.size());
    r = std::to_chars(buf, buf + size, x, std::chars_format::general, precision);
    if (precision == 6 || Mantissa(buf, r.ptr, digits[1]) == wanted)
        return static_cast<size_t>(r.ptr - buf);
    for (; precision <= 17; ++precision) {
        r = std::to_chars(buf, buf + size, x, std::chars_format::general, precision);
        double back = 0;
        auto read = std::from_chars(buf, r.ptr, back);
        if (read.ec == std::errc() && back == x)
            break;
    }
    return static_cast<size_t>(r.ptr - buf);
}

// Into text, with the default formats of a fresh stream.
class StringSink {
public:
    explicit StringSink(std::string& out) : m_out(out) {}

    void put(char c) { m_out.push_back(c); }
    void write(const char* data, size_t size) { m_out.append(data, size); }
    void blanks(int64_t n) { m_out.append(static_cast<size_t>(n), ' '); }
    void lineBreak() { m_out.push_back('\n'); }
    void integer(int64_t n) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, n);
        m_out.append(buf, r.ptr);
    }
    void real(double x) {
        char buf[40];
        m_out.append(buf, RealText(x, buf, sizeof buf));
    }

private:
    std::string& m_out;
};

// Into the caller's stream, numbers in the stream's own format; flushed at every line break.
class StreamSink {
public:
    explicit StreamSink(std::ostream& out) : m_out(out) {}

    void put(char c) { m_out.put(c); }
    void write(const char* data, size_t size) { m_out.write(data, static_cast<std::streamsize>(size)); }
    void blanks(int64_t n) {
        for (; n > 0; n -= 64)
            m_out.write(kBlanks, n < 64 ? n : 64);
    }
    void lineBreak() {
        m_out.put('\n');
        m_out.flush();
    }
    void integer(int64_t n) { m_out << static_cast<long long>(n); }
    // A stream left in its default format writes reals as a string does; one the caller set up
    // (precision, fixed or scientific) writes them its way.
    void real(double x) {
        if (m_out.precision() == 6 && (m_out.flags() & std::ios::floatfield) == std::ios::fmtflags()) {
            char buf[40];
            m_out.write(buf, static_cast<std::streamsize>(RealText(x, buf, sizeof buf)));
        } else {
            m_out << x;
        }
    }

private:
    std::ostream& m_out;
};

template <class Sink> void WriteString(Sink& out, std::string_view text) {
    out.put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !kEscaped.table[static_cast<unsigned char>(*p)])
            ++p;
        if (p > run)
            out.write(run, static_cast<size_t>(p - run));
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '\b':
            out.write("\\b", 2);
            break;
        case '\t':
            out.write("\\t", 2);
            break;
        case '\n':
            out.write("\\n", 2);
            break;
        case '\f':
            out.write("\\f", 2);
            break;
        case '\r':
            out.write("\\r", 2);
            break;
        case '"':
            out.write("\\\"", 2);
            break;
        case '\\':
            out.write("\\\\", 2);
            break;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.write(escape, sizeof escape);
            break;
        }
        }
    }
    out.put('"');
}

template <class Sink> void WriteValue(Sink& out, const JsonVal* v, int64_t n);

template <class Sink> void WriteObject(Sink& out, const JsonVal& v, int64_t n) {
    if (n == 0) {
        out.put('{');
        bool first = true;
        for (const auto& [key, member] : v.m_attribs) {
            if (!first)
                out.put(',');
            first = false;
            WriteString(out, key);
            out.put(':');
            WriteValue(out, member.get(), 0);
        }
        out.put('}');
        return;
    }
    out.lineBreak();
    out.blanks(n);
    out.put('{');
    for (auto it = v.m_attribs.begin(); it != v.m_attribs.end();) {
        out.lineBreak();
        out.blanks(n + 1);
        WriteString(out, it->first);
        out.put(':');
        WriteValue(out, it->second.get(), n + 1);
        if (++it != v.m_attribs.end())
            out.put(',');
    }
    out.lineBreak();
    out.blanks(n);
    out.put('}');
}

template <class Sink> void WriteArray(Sink& out, const JsonVal& v, int64_t n) {
    out.put('[');
    if (n > 0) {
        out.lineBreak();
        out.blanks(n + 1);
    }
    bool first = true;
    for (const auto& item : v.m_items) {
        if (!first)
            out.put(',');
        first = false;
        WriteValue(out, item.get(), n == 0 ? 0 : n + 1);
    }
    if (n > 0) {
        out.lineBreak();
        out.blanks(n);
    }
    out.put(']');
}

template <class Sink> void WriteValue(Sink& out, const JsonVal* v, int64_t n) {
    if (v == nullptr) {
        out.write("null", 4);
        return;
    }
    switch (v->m_type) {
    case JsonVal::TYPE_NULL:
        out.write("null", 4);
        break;
    case JsonVal::TYPE_BOOL:
        if (v->m_bool)
            out.write("true", 4);
        else
            out.write("false", 5);
        break;
    case JsonVal::TYPE_NUMBER:
        out.integer(v->m_number);
        break;
    case JsonVal::TYPE_DOUBLE:
        // JSON has no infinity or NaN; "inf" would not even read back here.
        if (std::isfinite(v->m_double))
            out.real(v->m_double);
        else
            out.write("null", 4);
        break;
    case JsonVal::TYPE_STRING:
        WriteString(out, v->m_text);
        break;
    case JsonVal::TYPE_OBJECT:
        WriteObject(out, *v, n);
        break;
    case JsonVal::TYPE_ARRAY:
        WriteArray(out, *v, n);
        break;
    default: // not a kind: nothing
        break;
    }
}

} // namespace

void JsonVal::toJson(std::ostream& stream, int32_t indentation) const {
    StreamSink sink(stream);
    WriteValue(sink, this, indentation > 0 ? indentation : 0);
}

std::string JsonVal::toJson(int32_t indentation) const {
    std::string text;
    StringSink sink(text);
    WriteValue(sink, this, indentation > 0 ? indentation : 0);
    return text;
}

int JsonVal::save(const std::string& path, int32_t indentation) const {
    try {
        const std::string text = toJson(indentation);
        // Written beside the old file and renamed over it: a power cut leaves the old or the new.
        return U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0666) == 0 ? 0 : -1;
    } catch (...) { // allocation of the text
        return -1;
    }
}

std::string JsonVal::toJsonString(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    StringSink sink(literal);
    WriteString(sink, text);
    return literal;
}

std::string JsonVal::escapeJsonString(std::string_view text) {
    return toJsonString(text);
}

} // namespace UtilsCpp
