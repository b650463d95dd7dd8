#include "foundation/base/Convert.h"

#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

using namespace base_internal;

namespace {

// The white space of the "C" locale, the one the process runs in: blank, \t, \n, \v, \f, \r.
inline bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline const char* SkipSpace(const char* text) {
    while (IsSpace(*text))
        ++text;
    return text;
}

// After the number only the end of the text or white space may follow.
inline bool EndsCleanly(const char* start, const char* end) {
    return end != start && (*end == '\0' || IsSpace(*end));
}

inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The decimal digits of an unsigned number with nothing before them, read by the one loop that
// also finds where they end: std::from_chars needs that end first, and a second walk over the
// digits (or a strlen call) cost a third of a whole conversion. 19 digits always fit in 64 bits;
// a longer run (leading zeros included) or a value beyond the type goes the general way.
template <typename T> inline bool ReadPlainUnsignedDecimal(const char* p, T& value) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= sizeof(uint64_t));
    constexpr std::ptrdiff_t kDigitsThatFit = 19;
    const char* end = p;
    uint64_t v = 0;
    for (unsigned digit; (digit = static_cast<unsigned char>(*end) - unsigned{'0'}) < 10; ++end) {
        if (end - p == kDigitsThatFit)
            return false;
        v = v * 10 + digit;
    }
    if (v > std::numeric_limits<T>::max() || (*end != '\0' && !IsSpace(*end)))
        return false;
    value = static_cast<T>(v);
    return true;
}

// The common case in one pass: a number of radix 10 or 16 (radix 0 taken as one of them) with
// nothing before it, no sign but the minus of a signed decimal, read straight into the type
// (std::from_chars but for the unsigned decimals above).
// False sends the text the general way below, which also gives every failure its exact status:
// white space or a sign first, octal, other radixes, a number that does not fit or does not end
// cleanly. Flattened, so that the digit loop of std::from_chars is built for the constant radix.
template <bool kEasy, typename T> [[gnu::flatten]] inline bool ReadPlainInteger(const char* text, int radix, T& value) {
    if (text == nullptr)
        return false;
    const char* p = text;
    if (kEasy) {
        bool hex = p[0] == '0' && p[1] == 'x' && IsHexDigit(p[2]);
        p += hex ? 2 : 0;
        radix = hex ? 16 : 10;
    } else if ((radix == 16 || radix == 0) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2])) {
        p += 2;
        radix = 16;
    } else if (radix == 0) {
        if (p[0] < '1' || p[0] > '9') // a leading 0 is octal, a minus may be followed by one
            return false;
        radix = 10;
    }
    std::from_chars_result r;
    if (radix == 10) {
        if ((p[0] < '0' || p[0] > '9') && !(std::is_signed_v<T> && p[0] == '-'))
            return false;
        if constexpr (std::is_unsigned_v<T>)
            return ReadPlainUnsignedDecimal(p, value);
        r = std::from_chars(p, p + std::strlen(p), value, 10);
    } else if (radix == 16) {
        if (!IsHexDigit(p[0]))
            return false;
        r = std::from_chars(p, p + std::strlen(p), value, 16);
    } else {
        return false;
    }
    return r.ec == std::errc() && (*r.ptr == '\0' || IsSpace(*r.ptr));
}

// The magnitude after an optional sign, with the syntax of strtoul in the radix: radix 0 chooses
// 16 for a "0x"/"0X" prefix, 8 for a leading 0 and 10 otherwise; radix 16 takes the prefix too.
// A prefix without a hexadecimal digit after it is not one: the 0 is read alone and the "x"
// then ends the number uncleanly, as with strtoul. Returns 0, EWINVAL for no digit or EWRANGE
// beyond 64 bits; `end` is the first character after the digits.
int ReadMagnitude(const char* p, int radix, uint64_t& magnitude, const char*& end) {
    bool prefixed = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2]);
    if (radix == 0)
        radix = prefixed ? 16 : (p[0] == '0' ? 8 : 10);
    if (radix == 16 && prefixed)
        p += 2;
    const char* last = p + std::strlen(p);
    // The common radixes as constants, so that the digit loop is built for each.
    std::from_chars_result r;
    if (radix == 10)
        r = std::from_chars(p, last, magnitude, 10);
    else if (radix == 16)
        r = std::from_chars(p, last, magnitude, 16);
    else
        r = std::from_chars(p, last, magnitude, radix);
    end = r.ptr;
    if (r.ec == std::errc::invalid_argument)
        return EWINVAL;
    return r.ec == std::errc::result_out_of_range ? EWRANGE : 0;
}

// One integer conversion under the common rules, with the statuses of the system conversions
// (strtoull for unsigned, strtoll for signed types): a number beyond 64 bits is a range error
// whatever follows it, a narrower range is checked by the caller once the number has ended
// cleanly. The system conversions of unsigned types take a minus sign and wrap the number
// around; that is refused before converting.
template <bool kSigned, typename T> [[gnu::noinline]] int ConvertInteger(const char* text, int radix, T& value) {
    if (text == nullptr || radix < 0)
        return EWINVAL;
    const char* p = SkipSpace(text);
    if (*p == '\0')
        return EWINVAL;
    if (!kSigned && *p == '-')
        return EWRANGE;
    if (radix == 1 || radix > 36)
        return EINVAL;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    uint64_t magnitude = 0;
    const char* end = nullptr;
    int ret = ReadMagnitude(p, radix, magnitude, end);
    if (ret != 0)
        return ret;
    if constexpr (kSigned) {
        constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        if (magnitude > kMaxPositive + (negative ? 1 : 0))
            return EWRANGE;
        value = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    } else {
        value = magnitude;
    }
    return *end == '\0' || IsSpace(*end) ? 0 : EWINVAL;
}

// The plain decimal forms that std::from_chars reads exactly as strtod does: a number that ends
// cleanly and is normal, or a zero written without exponent (every digit 0). Anything else (a
// plus sign, hexadecimal, infinity, NaN, a subnormal or out-of-range value, a zero that may be an
// underflow) is left to the system conversion, which sets errno for it.
template <typename T> bool ReadPlainFloating(const char* start, T& value) {
    if (*start == '+')
        return false;
    const char* last = start + std::strlen(start);
    std::from_chars_result r = std::from_chars(start, last, value);
    if (r.ec != std::errc() || (*r.ptr != '\0' && !IsSpace(*r.ptr)))
        return false;
    if (std::isnormal(value))
        return true;
    return value == 0 && std::find_if(start, r.ptr, [](char c) { return c == 'e' || c == 'E'; }) == r.ptr;
}

template <typename T, typename Conv> T ParseFloating(const char* text, int* err, Conv conv) {
    if (text == nullptr) {
        SetErr(err, EWINVAL);
        return 0;
    }
    const char* start = SkipSpace(text);
    if (*start == '\0') {
        SetErr(err, EWINVAL);
        return 0;
    }
    T value = 0;
    if (ReadPlainFloating(start, value)) {
        SetErr(err, 0);
        return value;
    }
    char* end = nullptr;
    errno = 0;
    value = conv(start, &end);
    int ret = errno;
    if (ret == 0 && !EndsCleanly(start, end))
        ret = EWINVAL;
    SetErr(err, ret);
    return ret == 0 ? value : std::numeric_limits<T>::infinity();
}

// The radix of the "Easy" functions: hexadecimal only for a lower-case "0x" prefix.
int EasyRadix(const char* text) {
    if (text == nullptr)
        return 10;
    const char* start = SkipSpace(text);
    return start[0] == '0' && start[1] == 'x' ? 16 : 10;
}

// The general way, for every text that is not a plain number: the value is read at 64 bits, so
// that a number that does not end cleanly is refused as such before the type's range is looked
// at. Out of line, so that the plain way stays small.
template <bool kEasy, typename T> [[gnu::noinline]] T ReadIntegerSlowly(const char* text, int radix, int* err) {
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    if (kEasy)
        radix = EasyRadix(text);
    Wide value = 0;
    int ret = ConvertInteger<std::is_signed_v<T>>(text, radix, value);
    if constexpr (sizeof(T) < sizeof(Wide)) {
        if (ret == 0 && (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()))
            ret = EWRANGE;
    }
    SetErr(err, ret);
    if (ret != 0)
        return std::is_signed_v<T> ? T(-1) : std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// The Easy functions choose the radix themselves (`radix` is not used).
template <typename T, bool kEasy = false> T ReadInteger(const char* text, int radix, int* err) {
    T value = 0;
    if (ReadPlainInteger<kEasy>(text, radix, value)) {
        SetErr(err, 0);
        return value;
    }
    return ReadIntegerSlowly<kEasy, T>(text, radix, err);
}

} // namespace

uint8_t U_StrToUInt8Radix(const char* text, int radix, int* err) {
    return ReadInteger<uint8_t>(text, radix, err);
}

uint16_t U_StrToUInt16Radix(const char* text, int radix, int* err) {
    return ReadInteger<uint16_t>(text, radix, err);
}

uint32_t U_StrToUInt32Radix(const char* text, int radix, int* err) {
    return ReadInteger<uint32_t>(text, radix, err);
}

uint64_t U_StrToUInt64Radix(const char* text, int radix, int* err) {
    return ReadInteger<uint64_t>(text, radix, err);
}

int16_t U_StrToInt16Radix(const char* text, int radix, int* err) {
    return ReadInteger<int16_t>(text, radix, err);
}

int32_t U_StrToInt32Radix(const char* text, int radix, int* err) {
    return ReadInteger<int32_t>(text, radix, err);
}

int64_t U_StrToInt64Radix(const char* text, int radix, int* err) {
    return ReadInteger<int64_t>(text, radix, err);
}

double U_StrToDouble(const char* text, int* err) {
    return ParseFloating<double>(text, err, strtod);
}

float U_StrToFloat(const char* text, int* err) {
    return ParseFloating<float>(text, err, strtof);
}

uint8_t U_StrToUInt8Easy(const char* text, int* err) {
    return ReadInteger<uint8_t, true>(text, 10, err);
}

uint16_t U_StrToUInt16Easy(const char* text, int* err) {
    return ReadInteger<uint16_t, true>(text, 10, err);
}

uint32_t U_StrToUInt32Easy(const char* text, int* err) {
    return ReadInteger<uint32_t, true>(text, 10, err);
}

uint64_t U_StrToUInt64Easy(const char* text, int* err) {
    return ReadInteger<uint64_t, true>(text, 10, err);
}

int16_t U_StrToInt16Easy(const char* text, int* err) {
    return ReadInteger<int16_t, true>(text, 10, err);
}

int32_t U_StrToInt32Easy(const char* text, int* err) {
    return ReadInteger<int32_t, true>(text, 10, err);
}

int64_t U_StrToInt64Easy(const char* text, int* err) {
    return ReadInteger<int64_t, true>(text, 10, err);
}
