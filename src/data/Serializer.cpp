/*
 * Turns values into separated text fields and back. Serializer appends to one string; Deserializer
 * walks one line, and its getNext calls must follow the order in which the fields were put.
 * nextField cuts out and unescapes a field by the version's rules, then a DataStoreConvert
 * overload gives it its type. readHeaderOfDataset finds the version that the later reading depends
 * on, and DatasetLineReader uses countFields to pass on only lines with the expected number of
 * fields.
 */
#include "data/Serializer.h"

#include "foundation/base/Log.h"
#include "foundation/json/RealText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <type_traits>

namespace sidata {

// ---- writing -------------------------------------------------------------------------------------

std::string Serializer::escape(std::string_view text) {
    // With the separator added by put, an empty text becomes ";;;", exactly what putEmpty writes.
    // No other text can look like it, because its own ";" leaves here as "\s": "a;b" becomes
    // "a\sb".
    if (text.empty())
        return ";;";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\s";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Serializer& Serializer::put(std::string_view text) {
    m_text += escape(text);
    m_text += ';';
    return *this;
}

Serializer& Serializer::put(int64_t value) {
    putLast(value);
    m_text += ';';
    return *this;
}

Serializer& Serializer::putUnsigned(uint64_t value) {
    putLastUnsigned(value);
    m_text += ';';
    return *this;
}

Serializer& Serializer::put(bool value) {
    m_text += value ? "1;" : "0;";
    return *this;
}

Serializer& Serializer::put(double value) {
    if (!std::isfinite(value))
        return putEmpty();
    char buf[64];
    m_text.append(buf, UtilsCpp::RealText(value, buf, sizeof buf));
    m_text += ';';
    return *this;
}

Serializer& Serializer::putEmpty(unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        m_text += ";;;";
    return *this;
}

Serializer& Serializer::putLast(int64_t value) {
    // The longest result has 20 characters (-9223372036854775808), so the conversion cannot run
    // out of room and res.ec needs no check. to_chars writes no terminating null; res.ptr marks
    // the end.
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    m_text.append(buf, res.ptr);
    return *this;
}

Serializer& Serializer::putLastUnsigned(uint64_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    m_text.append(buf, res.ptr);
    return *this;
}

Serializer& Serializer::newLine() {
    m_text += '\n';
    return *this;
}

// ---- conversions ---------------------------------------------------------------------------------

namespace {

const char* skipBlanks(const std::string& text) {
    const char* p = text.c_str();
    // The null that ends c_str() stops the loop on a text of blanks only.
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Decimal integer with an optional sign, clamped to [lo, hi]; 0 when no digit starts the text.
template <class T> T convertInteger(const std::string& text) {
    const char* p = skipBlanks(text);
    const char* end = text.c_str() + text.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (p >= end || *p < '0' || *p > '9')
        return 0;
    // Accumulate in the widest unsigned type, saturating.
    constexpr unsigned __int128 kCap = static_cast<unsigned __int128>(std::numeric_limits<uint64_t>::max()) + 1;
    // The cap is 2^64, one above the largest uint64_t, so a text that is too large still compares
    // as out of range below. Capping after each digit keeps the product under 2^68, so no number
    // of digits can overflow the 128 bits.
    unsigned __int128 magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
        if (magnitude > kCap)
            magnitude = kCap;
    }
    if (negative) {
        // As strtoull: a negative unsigned wraps, so a virtual device's daqId -1 keeps its bits.
        if constexpr (std::is_unsigned_v<T>)
            return static_cast<T>(0 - static_cast<uint64_t>(magnitude));
        // The size of the lowest value is built without negating it, which would overflow T. For
        // int: -(-2147483648 + 1) + 1 gives 2147483648, and any magnitude from there on returns
        // the minimum.
        const unsigned __int128 lowest = static_cast<unsigned __int128>(-(std::numeric_limits<T>::min() + 1)) + 1;
        if (magnitude >= lowest)
            return std::numeric_limits<T>::min();
        return static_cast<T>(-static_cast<__int128>(magnitude));
    }
    // For int, "4294967296" ends here as 2147483647.
    if (magnitude > static_cast<unsigned __int128>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(magnitude);
}

} // namespace

void DataStoreConvert(const std::string& text, std::string& value) {
    value = text;
}

void DataStoreConvert(const std::string& text, int& value) {
    value = convertInteger<int>(text);
}

void DataStoreConvert(const std::string& text, unsigned& value) {
    value = convertInteger<unsigned>(text);
}

void DataStoreConvert(const std::string& text, int64_t& value) {
    value = convertInteger<int64_t>(text);
}

void DataStoreConvert(const std::string& text, uint64_t& value) {
    value = convertInteger<uint64_t>(text);
}

void DataStoreConvert(const std::string& text, bool& value) {
    // Only the first character after the blanks counts: "1" and "10" are true, "2" and "true" are
    // false.
    value = *skipBlanks(text) == '1';
}

void DataStoreConvert(const std::string& text, double& value) {
    const char* p = skipBlanks(text);
    const char* end = text.c_str() + text.size();
    // from_chars accepts a minus sign but no plus sign, so a leading "+" is stepped over.
    if (p < end && *p == '+')
        ++p;
    value = 0.0;
    // Locale-independent: a board set to a decimal comma still reads "0.5".
    const auto res = std::from_chars(p, end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range)
        value = (p < end && *p == '-') ? -HUGE_VAL : HUGE_VAL;
    else if (res.ec != std::errc())
        value = 0.0;
}

// ---- reading -------------------------------------------------------------------------------------

Deserializer::Deserializer(std::string line, int version) : m_line(std::move(line)), m_version(version) {}

std::string Deserializer::unescape(const std::string& text, int version) {
    if (version == 1) {
        if (text.size() <= 1)
            return text;
        std::string out;
        size_t i = 0;
        // The loop needs two characters to look at, so a last one that is not part of a pair is
        // copied after it. "a;;b" gives "a;b": the pair is taken at index 1 and "b" is left over.
        while (i + 1 < text.size()) {
            if (text[i] == ';' && text[i + 1] == ';') {
                out += ';';
                i += 2;
            } else {
                out += text[i];
                i += 1;
            }
        }
        if (i < text.size())
            out += text[i];
        return out;
    }
    if (text == ";;")
        return std::string();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case '\\':
            out += '\\';
            break;
        case 's':
            out += ';';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            // Not an escape this writer makes: kept as it stands.
            out += '\\';
            out += c;
        }
    }
    return out;
}

// m_readPos is the start of the field and m_searchPos the place where the search for its separator
// goes on; they differ only inside a version 1 field that holds doubled ";". After a last field
// without a separator both become npos, so later calls return false.
bool Deserializer::nextField(std::string& field) {
    const std::string& L = m_line;
    const size_t n = L.size();
    size_t& p = m_readPos;
    size_t& s = m_searchPos;
    if (p >= n || s >= n)
        return false;
    if (m_version != 1) {
        // Version 2 texts hold no ";" of their own: the empty marker is a whole field.
        if (L.compare(p, 2, ";;") == 0 && (p + 2 == n || L[p + 2] == ';')) {
            // The marker and its separator take three characters; min covers a marker that ends
            // the line without one. In "5;;;;7;" the second field starts at 2, is empty, and the
            // third starts at 5 with "7".
            p = s = std::min(p + 3, n);
            return false;
        }
        const size_t q = L.find(';', p);
        field = unescape(L.substr(p, q == std::string::npos ? std::string::npos : q - p), m_version);
        p = s = q == std::string::npos ? std::string::npos : q + 1;
        return true;
    }
    if (n - p > 3 && L[p] == ';' && L[p + 1] == ';' && L[p + 2] == ';') {
        p = s = p + 3;
        return false;
    }
    for (;;) {
        const size_t q = L.find(';', s);
        if (q == std::string::npos) {
            field = unescape(L.substr(p), 1);
            p = s = std::string::npos;
            return true;
        }
        // In version 1 a ";" separates when no other follows it, or when three more follow: those
        // are an empty field's marker. "a;;b;" is the single field "a;b", while "a;;;;b;" is "a",
        // an empty field and "b".
        bool separator = false;
        if (n - q <= 2 || L[q + 1] != ';')
            separator = true;
        else if (n - q == 3)
            separator = false;
        else if (L[q + 2] == ';' && L[q + 3] == ';')
            separator = true;
        if (!separator) {
            // Both characters of a doubled ";" belong to the text, so the search resumes after the
            // pair while p stays at the field's start.
            s = q + 2;
            if (s >= n) {
                field = unescape(L.substr(p), 1);
                p = s = std::string::npos;
                return true;
            }
            continue;
        }
        field = unescape(L.substr(p, q - p), 1);
        p = s = q + 1;
        return true;
    }
}

size_t Deserializer::countFields(const std::string& line, int version) {
    Deserializer in(line, version);
    size_t count = 0;
    // The positions end the loop, not the result of nextField, which is false for an empty field
    // too. "5;;;;7;" therefore counts 3.
    for (std::string field; in.m_readPos < line.size() && in.m_searchPos < line.size(); ++count)
        (void)in.nextField(field);
    return count;
}

bool readHeaderOfDataset(std::istream& file, const std::string& path, DatasetHeader* header, std::string* problem) {
    auto refuse = [problem](std::string why) {
        if (problem != nullptr)
            *problem = std::move(why);
        return false;
    };
    std::string line1;
    if (!std::getline(file, line1))
        return refuse("Failed to get the first line in " + path);
    // The comparison is exact: a line that ends in a carriage return is refused as well.
    if (line1 != "1" && line1 != "2")
        return refuse("Wrong version info in " + path + " (" + line1 + ")");
    std::string line2;
    if (!std::getline(file, line2))
        return refuse("Failed to get the second line in " + path);
    DatasetHeader local;
    DatasetHeader& h = header ? *header : local;
    h.version = line1 == "1" ? 1 : 2;
    Deserializer reader(std::move(line2), h.version);
    int dataType = 0;
    reader.getNext(h.daqId);
    reader.getNext(h.categoryName);
    reader.getNext(h.defFileName);
    reader.getNext(h.deviceName);
    reader.getNext(dataType);
    // A type field that is missing or holds no number has become 0 by now and passes.
    if (dataType < 0 || dataType > 2)
        return refuse("Unknown data type (" + std::to_string(dataType) + ")");
    h.dataType = dataType;
    if (problem != nullptr)
        problem->clear();
    return true;
}

} // namespace sidata

namespace sidata {

DatasetLineReader::DatasetLineReader(std::istream& file, std::string path, int version, size_t variableCount,
                                     int logModule)
    : m_file(file), m_path(std::move(path)), m_version(version), m_fieldCount(DatasetLineFieldCount(variableCount)),
      m_logModule(logModule) {}

bool DatasetLineReader::next(std::string& line) {
    while (std::getline(m_file, line)) {
        // Counting starts from the three lines already read, so the first data line is reported as
        // 4.
        ++m_lineNumber;
        // getline meets the end of the file before a line end only in a line the writer did not finish.
        if (m_file.eof()) {
            // Nothing can follow this line, so the reader stops instead of trying the next one. A
            // file that ends in a line feed does not come here: getline then fails without a line.
            ++m_skipped;
            U_LogWarning(m_logModule, "Line %u of %s has no line end: not read\n", m_lineNumber, m_path.c_str());
            return false;
        }
        // Empty fields count too, so a line with unread values is still whole. For two variables
        // 20 fields are expected.
        const size_t fields = Deserializer::countFields(line, m_version);
        if (fields == m_fieldCount)
            return true;
        ++m_skipped;
        U_LogWarning(m_logModule, "Line %u of %s holds %zu fields where its header gives %zu: not read\n", m_lineNumber,
                     m_path.c_str(), fields, m_fieldCount);
    }
    return false;
}

} // namespace sidata
