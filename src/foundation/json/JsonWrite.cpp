// The JSON text writer (to a string, a stream or a file piece by piece) and the settings-file save.
//
// Numbers are written from their integer and real views, never from the text kept beside them,
// and object members in byte order of their keys, so a document read and written again comes out
// normalised. Compact text has no blank at all; the indented layout puts every object on lines
// of its own and keeps the scalar items of an array on one line.
#include "foundation/json/JsonFileWriter.h"
#include "foundation/json/JsonVal.h"
#include "foundation/json/RealText.h"

#include "foundation/base/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string_view>
#include <vector>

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

// "%.{precision}g" of a real given by its sign, its significant digits (no trailing zero) and
// its decimal exponent, as printf lays it out once the digits are rounded.
size_t GeneralText(bool negative, std::string_view digits, int exponent, int precision, char* buf) {
    char* p = buf;
    if (negative)
        *p++ = '-';
    if (exponent < -4 || exponent >= precision) {
        *p++ = digits[0];
        if (digits.size() > 1) {
            *p++ = '.';
            p = std::copy(digits.begin() + 1, digits.end(), p);
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10)
            *p++ = '0';
        p = std::to_chars(p, p + 4, magnitude).ptr;
    } else if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        p = std::fill_n(p, -exponent - 1, '0');
        p = std::copy(digits.begin(), digits.end(), p);
    } else {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        for (size_t i = 0; i < whole; ++i)
            *p++ = i < digits.size() ? digits[i] : '0';
        if (digits.size() > whole) {
            *p++ = '.';
            p = std::copy(digits.begin() + static_cast<std::ptrdiff_t>(whole), digits.end(), p);
        }
    }
    return static_cast<size_t>(p - buf);
}

} // namespace

// A finite real with six significant digits in the "%g" form when that reads back as the same
// double, else with the fewest more digits that do (17 always do): files keep the text they
// always had where nothing is lost, and nothing is lost where six digits are not enough.
size_t RealText(double x, char* buf, size_t size) {
    // The shortest digits that read back tell how many are needed and, for a normal double,
    // are what "%g" rounds to with that many (or six, when fewer are needed): its neighbours lie
    // far closer than a unit of the sixth digit, and evenly on both sides but at a power of two.
    // Subnormal doubles and powers of two take the long way.
    char shortest[32];
    auto r = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific);
    const bool negative = shortest[0] == '-';
    char digitBuf[20];
    size_t count = 0;
    const char* q = shortest + (negative ? 1 : 0);
    for (; q < r.ptr && *q != 'e'; ++q)
        if (*q != '.')
            digitBuf[count++] = *q;
    int exponent = 0;
    if (q < r.ptr) {
        ++q;
        if (*q == '+')
            ++q;
        std::from_chars(q, r.ptr, exponent);
    }
    const double magnitude = std::fabs(x);
    const bool subnormal = x != 0 && magnitude < std::numeric_limits<double>::min();
    int binaryExponent = 0;
    const bool powerOfTwo = std::frexp(magnitude, &binaryExponent) == 0.5;
    const std::string_view digits(digitBuf, count);
    if (x == 0 || (!subnormal && (count <= 6 || !powerOfTwo)))
        return GeneralText(negative, digits, exponent, count <= 6 ? 6 : static_cast<int>(count), buf);
    int precision = subnormal || count <= 6 ? 6 : static_cast<int>(count);
    for (; precision <= 17; ++precision) {
        r = std::to_chars(buf, buf + size, x, std::chars_format::general, precision);
        double back = 0;
        auto read = std::from_chars(buf, r.ptr, back);
        if (read.ec == std::errc() && back == x)
            break;
    }
    return static_cast<size_t>(r.ptr - buf);
}

namespace {

// What a sink that lays its text out in a buffer of its own writes of the pieces that are not
// plain bytes (indentation, line breaks, numbers), on top of its put, write, room and commit.
template <class Buffered> class BufferedFormatting {
public:
    void blanks(int64_t n) {
        for (; n > 0; n -= 64)
            self().write(kBlanks, n < 64 ? static_cast<size_t>(n) : 64);
    }
    void lineBreak() { self().put('\n'); }
    void integer(int64_t n) {
        char* p = self().room(24);
        self().commit(static_cast<size_t>(std::to_chars(p, p + 24, n).ptr - p));
    }
    void real(double x) {
        char* p = self().room(40);
        self().commit(RealText(x, p, 40));
    }

private:
    Buffered& self() { return static_cast<Buffered&>(*this); }
};

// Into text, with the default formats of a fresh stream. The text is gathered in blocks and
// copied once into a string of its exact size: a growing string would copy it again at every
// doubling and take twice its size in fresh memory on the way. Short pieces (a plain string, a
// number) are laid straight into the block through `room` and `commit`: a block that has not
// enough room left for one is closed a little short.
class StringSink : public BufferedFormatting<StringSink> {
public:
    static constexpr size_t kBlock = 16384;

    StringSink() { m_blocks.emplace_back(new char[kBlock]); }

    void put(char c) {
        if (m_used == kBlock)
            nextBlock();
        m_blocks.back()[m_used++] = c;
    }
    void write(const char* data, size_t size) {
        while (size > 0) {
            if (m_used == kBlock)
                nextBlock();
            const size_t n = std::min(size, kBlock - m_used);
            memcpy(m_blocks.back().get() + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
        }
    }
    // Room for n contiguous bytes, n at most kBlock; what is written there counts once committed.
    char* room(size_t n) {
        if (kBlock - m_used < n)
            nextBlock();
        return m_blocks.back().get() + m_used;
    }
    void commit(size_t n) { m_used += n; }

    std::string text() const {
        size_t total = m_used;
        for (const size_t size : m_sizes)
            total += size;
        std::string out;
        out.reserve(total);
        for (size_t i = 0; i < m_sizes.size(); ++i)
            out.append(m_blocks[i].get(), m_sizes[i]);
        out.append(m_blocks.back().get(), m_used);
        return out;
    }

private:
    void nextBlock() {
        m_blocks.emplace_back(new char[kBlock]);
        m_sizes.push_back(m_used);
        m_used = 0;
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<size_t> m_sizes; // of the blocks before the last
    size_t m_used = 0;           // of the last block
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

template <class Sink> void WriteEscaped(Sink& out, std::string_view text);

// An integer beyond 2^63 - 1 (an unsigned 64-bit counter or mask): its integer view is clamped
// and its real view rounded, so it is written from its text, the exact digits, when that text is
// such an integer whose nearest double is the real view.
bool IsUnsignedBeyondSigned(const JsonVal& v) {
    if (v.m_number != std::numeric_limits<int64_t>::max() || !(v.m_double >= 9223372036854775808.0))
        return false;
    const std::string_view text = v.m_text;
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && text[0] != '0' &&
           static_cast<double>(n) == v.m_double;
}

// The length of the text's first run of bytes written as they are.
size_t PlainRun(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && !kEscaped.table[static_cast<unsigned char>(text[i])])
        ++i;
    return i;
}

// A string literal, followed by `after` unless that is 0.
template <class Sink> void WriteString(Sink& out, std::string_view text, char after = 0) {
    if constexpr (requires { out.room(1); }) {
        // Most keys and texts need no escape: quotes, bytes and what follows in one copy.
        constexpr size_t kShort = 256;
        if (text.size() <= kShort && PlainRun(text) == text.size()) {
            char* p = out.room(text.size() + 3);
            p[0] = '"';
            memcpy(p + 1, text.data(), text.size());
            p[text.size() + 1] = '"';
            p[text.size() + 2] = after;
            out.commit(text.size() + (after != 0 ? 3 : 2));
            return;
        }
    }
    WriteEscaped(out, text);
    if (after != 0)
        out.put(after);
}

template <class Sink> void WriteEscaped(Sink& out, std::string_view text) {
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
            WriteString(out, key, ':');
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
        WriteString(out, it->first, ':');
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
    if constexpr (requires { out.fillsStand(v); }) {
        if (out.fillsStand(v))
            return;
    }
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
        if (IsUnsignedBeyondSigned(*v)) {
            const std::string_view digits = v->m_text;
            out.write(digits.data(), digits.size());
        } else {
            out.integer(v->m_number);
        }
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

// Into a file descriptor through a buffer, as StringSink lays the text out; the node that stands
// for a part the caller writes itself is met by WriteValue, which hands it over.
class JsonFileWriter::Sink : public BufferedFormatting<JsonFileWriter::Sink> {
public:
    static constexpr size_t kBuffer = 65536;

    explicit Sink(int fd) : m_fd(fd), m_buffer(new char[kBuffer]) {}

    void put(char c) {
        if (m_used == kBuffer)
            flush();
        m_buffer[m_used++] = c;
    }
    void write(const char* data, size_t size) {
        while (size > 0) {
            if (m_used == kBuffer)
                flush();
            const size_t n = std::min(size, kBuffer - m_used);
            memcpy(m_buffer.get() + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
        }
    }
    char* room(size_t n) {
        if (kBuffer - m_used < n)
            flush();
        return m_buffer.get() + m_used;
    }
    void commit(size_t n) { m_used += n; }

    bool fillsStand(const JsonVal* v) {
        if (v == nullptr || v != m_stand)
            return false;
        m_stand = nullptr;
        (*m_fill)(*m_owner);
        return true;
    }
    void stand(JsonFileWriter* owner, const JsonVal* node, const std::function<void(JsonFileWriter&)>* fill) {
        m_owner = owner;
        m_stand = node;
        m_fill = fill;
    }

    // After a failure the buffer is only emptied: the file is lost anyway, and the writer's
    // callers need not test every piece.
    int flush() {
        size_t done = 0;
        while (m_error == 0 && done < m_used) {
            const ssize_t n = ::write(m_fd, m_buffer.get() + done, m_used - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_error = n < 0 ? errno : EIO;
            else
                done += static_cast<size_t>(n);
        }
        m_used = 0;
        return m_error;
    }
    int error() const { return m_error; }

private:
    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    int m_error = 0;
    JsonFileWriter* m_owner = nullptr;
    const JsonVal* m_stand = nullptr;
    const std::function<void(JsonFileWriter&)>* m_fill = nullptr;
};

JsonFileWriter::JsonFileWriter(int fd) : m_sink(std::make_unique<Sink>(fd)) {}

JsonFileWriter::~JsonFileWriter() = default;

void JsonFileWriter::write(const JsonVal& value) {
    WriteValue(*m_sink, &value, 0);
}

void JsonFileWriter::write(const JsonVal& value, const JsonVal* stand,
                           const std::function<void(JsonFileWriter&)>& fill) {
    m_sink->stand(this, stand, &fill);
    try {
        WriteValue(*m_sink, &value, 0);
    } catch (...) {
        m_sink->stand(nullptr, nullptr, nullptr);
        throw;
    }
    m_sink->stand(nullptr, nullptr, nullptr);
}

void JsonFileWriter::raw(std::string_view text) {
    m_sink->write(text.data(), text.size());
}

int JsonFileWriter::flush() {
    return m_sink->flush();
}

int JsonFileWriter::error() const {
    return m_sink->error();
}

void JsonVal::toJson(std::ostream& stream, int32_t indentation) const {
    StreamSink sink(stream);
    WriteValue(sink, this, indentation > 0 ? indentation : 0);
}

std::string JsonVal::toJson(int32_t indentation) const {
    StringSink sink;
    WriteValue(sink, this, indentation > 0 ? indentation : 0);
    return sink.text();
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
    StringSink sink;
    WriteString(sink, text);
    return sink.text();
}

std::string JsonVal::escapeJsonString(std::string_view text) {
    return toJsonString(text);
}

std::ostream& operator<<(std::ostream& stream, const CompactString& text) {
    return stream.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator<<(std::ostream& stream, const CompactKey& key) {
    return stream.write(key.data(), static_cast<std::streamsize>(key.size()));
}

} // namespace UtilsCpp
