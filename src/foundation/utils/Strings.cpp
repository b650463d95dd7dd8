#include "foundation/utils/Strings.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Strings.h"
#include "foundation/utils/Exceptions.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace UtilsCpp {

namespace {

bool IsSpaceByte(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int ToUpper(int c) {
    return std::toupper(c);
}
int ToLower(int c) {
    return std::tolower(c);
}

// Converts the text up to its first NUL through the base library.
void Convert(std::string& str, U_CharConvertFunc convert) {
    // data()[size()] is the string's own terminator, so the whole text and its NUL fit.
    int err = U_StrConvert2(str.data(), str.size() + 1, str.c_str(), convert);
    U_ASSERT(err == 0);
    str.resize(std::strlen(str.c_str()));
}

} // namespace

bool IsNullTerminated(std::string_view str) {
    return str.data() != nullptr && str.data()[str.size()] == '\0';
}

const char* Internal::TerminatedText(std::string_view str, std::string& copy) {
    if (IsNullTerminated(str))
        return str.data();
    copy.assign(str);
    return copy.c_str();
}

bool IsPrintable(std::string_view str) {
    for (char c : str)
        if (!std::isprint(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void ReplaceNonPrintable(std::string& str, char replacement) {
    for (char& c : str)
        if (!std::isprint(static_cast<unsigned char>(c)))
            c = replacement;
}

std::string ReplaceNonPrintable(std::string&& str, char replacement) {
    ReplaceNonPrintable(str, replacement);
    return std::move(str);
}

void BlankFieldSeparators(std::string& str) {
    for (char& c : str)
        if (c == ';' || c == '\r' || c == '\n')
            c = ' ';
}

std::string BlankFieldSeparators(std::string&& str) {
    BlankFieldSeparators(str);
    return std::move(str);
}

bool EqualsNoCase(std::string_view str1, std::string_view str2) {
    if (str1.size() != str2.size())
        return false;
    for (size_t i = 0; i < str1.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(str1[i])) != std::tolower(static_cast<unsigned char>(str2[i])))
            return false;
    return true;
}

int CompareNoCase(std::string_view str1, std::string_view str2) {
    U_ASSERT(IsNullTerminated(str1));
    U_ASSERT(IsNullTerminated(str2));
    // strcasecmp, bounded by the views: the end of a view reads as its terminating NUL.
    for (size_t i = 0;; ++i) {
        int c1 = i < str1.size() ? std::tolower(static_cast<unsigned char>(str1[i])) : 0;
        int c2 = i < str2.size() ? std::tolower(static_cast<unsigned char>(str2[i])) : 0;
        if (c1 != c2)
            return c1 - c2;
        if (c1 == 0)
            return 0;
    }
}

size_t FindNth(std::string_view str, char searched, uint16_t nth, size_t pos) {
    U_ASSERT(searched != '\0');
    if (pos == std::string_view::npos || pos >= str.size())
        return std::string_view::npos;
    unsigned count = 0;
    for (;;) {
        size_t found = str.find(searched, pos);
        if (found == std::string_view::npos || count == nth)
            return found;
        ++count;
        pos = found + 1;
    }
}

std::string_view FindNthTokenAsStringView(std::string_view str, char separator, uint16_t n) {
    size_t start = 0;
    if (n > 0) {
        size_t previous = FindNth(str, separator, static_cast<uint16_t>(n - 1), 0);
        if (previous == std::string_view::npos)
            throw DataNotFoundException(UTILS_LOCATION);
        start = previous + 1;
    }
    size_t end = str.find(separator, start);
    return str.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string FindNthToken(std::string_view str, char separator, uint16_t n) {
    return std::string(FindNthTokenAsStringView(str, separator, n));
}

std::string_view FindLastTokenAsStringView(std::string_view str, char separator) {
    size_t last = str.rfind(separator);
    return last == std::string_view::npos ? str : str.substr(last + 1);
}

std::string FindLastToken(std::string_view str, char separator) {
    return std::string(FindLastTokenAsStringView(str, separator));
}

void UpperFirstChar(std::string& str) {
    if (!str.empty())
        str[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(str[0])));
}

std::string UpperFirstChar(std::string&& str) {
    UpperFirstChar(str);
    return std::move(str);
}

void TrimLeft(std::string& str) {
    size_t first = 0;
    while (first < str.size() && IsSpaceByte(str[first]))
        ++first;
    str.erase(0, first);
}

std::string TrimLeft(std::string&& str) {
    TrimLeft(str);
    return std::move(str);
}

void TrimRight(std::string& str) {
    size_t end = str.size();
    while (end > 0 && IsSpaceByte(str[end - 1]))
        --end;
    str.resize(end);
}

std::string TrimRight(std::string&& str) {
    TrimRight(str);
    return std::move(str);
}

void TrimRight(std::string& str, char c) {
    size_t end = str.size();
    while (end > 0 && str[end - 1] == c)
        --end;
    str.resize(end);
}

std::string TrimRight(std::string&& str, char c) {
    TrimRight(str, c);
    return std::move(str);
}

void UnQuote(std::string& str, char open, char close) {
    if (!str.empty() && str.front() == open)
        str.erase(0, 1);
    if (!str.empty() && str.back() == close)
        str.pop_back();
}

std::string UnQuote(std::string&& str, char open, char close) {
    UnQuote(str, open, close);
    return std::move(str);
}

void Tokenize(std::string_view str, char separator, std::vector<std::string>* output) {
    U_ASSERT(separator != '\0');
    U_ASSERT(output != nullptr);
    if (output == nullptr)
        return;
    U_ASSERT(output->empty());
    if (str.empty())
        return;
    size_t pos = 0;
    for (size_t found = str.find(separator); found != std::string_view::npos; found = str.find(separator, pos)) {
        output->emplace_back(str.substr(pos, found - pos));
        pos = found + 1;
    }
    output->emplace_back(str.substr(pos));
}

std::vector<std::string> Tokenize(std::string_view str, char separator) {
    std::vector<std::string> fields;
    Tokenize(str, separator, &fields);
    return fields;
}

void Upper(std::string& str) {
    Convert(str, ToUpper);
}

std::string Upper(std::string&& str) {
    Upper(str);
    return std::move(str);
}

void Lower(std::string& str) {
    Convert(str, ToLower);
}

std::string Lower(std::string&& str) {
    Lower(str);
    return std::move(str);
}

std::string Replace(std::string str, std::string_view searched, std::string_view replacement) {
    if (searched.empty())
        return str;
    for (size_t pos = str.find(searched); pos != std::string::npos; pos = str.find(searched, pos)) {
        str.replace(pos, searched.size(), replacement);
        pos += replacement.size();
    }
    return str;
}

std::string string_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size < 0) {
        va_end(again);
        throw std::runtime_error("Error during formatting.");
    }
    std::string text(static_cast<size_t>(size) + 1, '\0');
    const int written = std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    if (written != size)
        throw std::runtime_error("Error during formatting.");
    text.resize(static_cast<size_t>(size));
    return text;
}

} // namespace UtilsCpp
