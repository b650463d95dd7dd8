// String helpers: printable checks, case-insensitive comparison, searching, splitting into
// fields, trimming, unquoting, case changes and replacement.
//
// Texts are bytes in the "C" locale: classification and case concern ASCII only, and a byte of
// 0x80 or above is neither printable, blank nor a letter. Every helper that changes a string has
// two overloads: one changes the string in place, the other takes an rvalue, changes it and
// returns it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace UtilsCpp {

// True when a NUL byte follows the view, so that its data can go to a function taking a
// NUL-terminated string. A view without data is not.
bool IsNullTerminated(std::string_view str);

namespace Internal {
// The view's text for a function that takes a NUL-terminated string: the view's own data when a
// NUL follows it, else a terminated copy kept in `copy`.
const char* TerminatedText(std::string_view str, std::string& copy);
} // namespace Internal

namespace internal {
// The value in lower-case hexadecimal without a prefix ("2b"); with `pad`, zero-filled to 8
// digits. A negative value shows its two's-complement bits ("ffffffff" for -1).
template <class T> std::string ToHexString_t(const T& value, bool pad) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(unsigned long long));
    using U = std::make_unsigned_t<T>;
    char text[2 * sizeof(unsigned long long) + 1];
    const unsigned long long bits = static_cast<U>(value);
    std::snprintf(text, sizeof text, pad ? "%08llx" : "%llx", bits);
    return text;
}
} // namespace internal

// True when every byte is printable (isprint); true for an empty text.
bool IsPrintable(std::string_view str);

// Replaces every byte that is not printable; the length does not change.
void ReplaceNonPrintable(std::string& str, char replacement);
std::string ReplaceNonPrintable(std::string&& str, char replacement);

// A value as one field of a ";"-separated line: every ";", CR and LF becomes a blank, so that a
// text can neither add a column nor split the line; the length does not change.
void BlankFieldSeparators(std::string& str);
std::string BlankFieldSeparators(std::string&& str);

// strcasecmp of the two texts: negative, 0 or positive. Both views must be NUL-terminated
// (asserted); the comparison never reads past either view.
int CompareNoCase(std::string_view str1, std::string_view str2);
// Whether the two views hold the same bytes but for ASCII case; any views, NUL bytes included.
bool EqualsNoCase(std::string_view str1, std::string_view str2);

// The position of occurrence `nth` (counted from 0) of `searched` at or after `pos`, or npos
// when there are fewer occurrences, or when `pos` is at or past the end (npos included).
// `searched` must not be NUL (asserted).
size_t FindNth(std::string_view str, char searched, uint16_t nth, size_t pos = 0);

// Field `n` (counted from 0) of the text split at `separator`: the bytes between the separator
// before it and the next one, or the end. Empty fields count. Throws DataNotFoundException when
// the text has fewer than n separators. The view points into `str`.
std::string_view FindNthTokenAsStringView(std::string_view str, char separator, uint16_t n);
std::string FindNthToken(std::string_view str, char separator, uint16_t n);

// The text after the last separator, or the whole text when there is none.
std::string_view FindLastTokenAsStringView(std::string_view str, char separator);
std::string FindLastToken(std::string_view str, char separator);

// Upper-cases the first byte; an empty string is unchanged.
void UpperFirstChar(std::string& str);
std::string UpperFirstChar(std::string&& str);

// Remove the leading, respectively trailing, white space (isspace).
void TrimLeft(std::string& str);
std::string TrimLeft(std::string&& str);
void TrimRight(std::string& str);
std::string TrimRight(std::string&& str);
// Removes every trailing occurrence of `c`.
void TrimRight(std::string& str, char c);
std::string TrimRight(std::string&& str, char c);

// Removes a leading `open` and then a trailing `close`, each independently of the other.
void UnQuote(std::string& str, char open, char close);
std::string UnQuote(std::string&& str, char open, char close);

// Appends the fields of the text split at `separator` to `*output`, which must be empty
// (asserted): n separators give n + 1 fields, empty ones included; an empty text gives none.
void Tokenize(std::string_view str, char separator, std::vector<std::string>* output);
std::vector<std::string> Tokenize(std::string_view str, char separator);

// Upper- or lower-cases every byte. The text is taken as NUL-terminated: it ends at its first NUL.
void Upper(std::string& str);
std::string Upper(std::string&& str);
void Lower(std::string& str);
std::string Lower(std::string&& str);

// Replaces every occurrence of `searched`, from the left, never searching inserted text again.
// An empty `searched` leaves the text as it is.
std::string Replace(std::string str, std::string_view searched, std::string_view replacement);

// The text printf would write for that format and those arguments, of exactly its length.
// std::runtime_error "Error during formatting." when the formatting fails (a bad conversion).
std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace UtilsCpp
