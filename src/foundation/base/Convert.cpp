#include "foundation/base/Convert.h"

#include "foundation/base/Internal.h"
#include "foundation/base/Status.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

using namespace base_internal;

namespace {

inline bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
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

// Runs one system integer conversion under the common rules and returns the status. The system
// conversions of unsigned types take a minus sign and wrap the number around; that is refused
// before converting.
template <typename T, typename Conv>
int ConvertInteger(const char* text, int radix, bool isUnsigned, Conv conv, T& value) {
    if (text == nullptr || radix < 0)
        return EWINVAL;
    const char* start = SkipSpace(text);
    if (*start == '\0')
        return EWINVAL;
    if (isUnsigned && *start == '-')
        return EWRANGE;
    char* end = nullptr;
    errno = 0;
    value = conv(start, &end, radix);
    int e = errno;
    if (e == ERANGE)
        return EWRANGE;
    if (e != 0)
        return e;
    return EndsCleanly(start, end) ? 0 : EWINVAL;
}

// The unsigned core up to 32 bits: `unsigned long` may be wider than 32 bits, so the range is
// checked here rather than left to the system conversion's ERANGE.
template <typename T> T ParseUnsigned(const char* text, int radix, int* err) {
    constexpr T kMax = std::numeric_limits<T>::max();
    unsigned long value = 0;
    int ret = ConvertInteger(text, radix, true, strtoul, value);
    if (ret == 0 && value > kMax)
        ret = EWRANGE;
    SetErr(err, ret);
    return ret == 0 ? static_cast<T>(value) : kMax;
}

// The signed core up to 32 bits; `long` may be wider than 32 bits, as above.
template <typename T> T ParseSigned(const char* text, int radix, int* err) {
    long value = 0;
    int ret = ConvertInteger(text, radix, false, strtol, value);
    if (ret == 0 && (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()))
        ret = EWRANGE;
    SetErr(err, ret);
    return ret == 0 ? static_cast<T>(value) : T(-1);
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
    char* end = nullptr;
    errno = 0;
    T value = conv(start, &end);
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

} // namespace

uint8_t U_StrToUInt8Radix(const char* text, int radix, int* err) {
    return ParseUnsigned<uint8_t>(text, radix, err);
}

uint16_t U_StrToUInt16Radix(const char* text, int radix, int* err) {
    return ParseUnsigned<uint16_t>(text, radix, err);
}

uint32_t U_StrToUInt32Radix(const char* text, int radix, int* err) {
    return ParseUnsigned<uint32_t>(text, radix, err);
}

uint64_t U_StrToUInt64Radix(const char* text, int radix, int* err) {
    unsigned long long value = 0;
    int ret = ConvertInteger(text, radix, true, strtoull, value);
    SetErr(err, ret);
    return ret == 0 ? value : std::numeric_limits<uint64_t>::max();
}

int16_t U_StrToInt16Radix(const char* text, int radix, int* err) {
    return ParseSigned<int16_t>(text, radix, err);
}

int32_t U_StrToInt32Radix(const char* text, int radix, int* err) {
    return ParseSigned<int32_t>(text, radix, err);
}

int64_t U_StrToInt64Radix(const char* text, int radix, int* err) {
    long long value = 0;
    int ret = ConvertInteger(text, radix, false, strtoll, value);
    SetErr(err, ret);
    return ret == 0 ? value : -1;
}

double U_StrToDouble(const char* text, int* err) {
    return ParseFloating<double>(text, err, strtod);
}

float U_StrToFloat(const char* text, int* err) {
    return ParseFloating<float>(text, err, strtof);
}

uint8_t U_StrToUInt8Easy(const char* text, int* err) {
    return U_StrToUInt8Radix(text, EasyRadix(text), err);
}

uint16_t U_StrToUInt16Easy(const char* text, int* err) {
    return U_StrToUInt16Radix(text, EasyRadix(text), err);
}

uint32_t U_StrToUInt32Easy(const char* text, int* err) {
    return U_StrToUInt32Radix(text, EasyRadix(text), err);
}

uint64_t U_StrToUInt64Easy(const char* text, int* err) {
    return U_StrToUInt64Radix(text, EasyRadix(text), err);
}

int16_t U_StrToInt16Easy(const char* text, int* err) {
    return U_StrToInt16Radix(text, EasyRadix(text), err);
}

int32_t U_StrToInt32Easy(const char* text, int* err) {
    return U_StrToInt32Radix(text, EasyRadix(text), err);
}

int64_t U_StrToInt64Easy(const char* text, int* err) {
    return U_StrToInt64Radix(text, EasyRadix(text), err);
}
