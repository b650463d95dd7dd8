/*
 * Checks the text-to-number conversions for unsigned, signed and floating types, in a form that
 * takes a radix and an Easy form that picks one from the text. Tables of Case go through RunTable,
 * which compares value and status and repeats the call without a status argument. Plain decimals
 * are also compared with strtoull over generated numbers. A failed conversion still returns a
 * defined value: the maximum for unsigned types, -1 for signed ones. Since those values can also
 * be valid results, the status is what tells success from failure.
 */
#include "foundation/base/Convert.h"

#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace convert_test {

namespace {

// A placeholder that fills the radix column and appears in the trace; RUN_EASY drops it before the
// call.
constexpr int kNoRadix = -100; // the Easy functions choose their own

// The value is compared for failing rows too, so it must hold the type's failure value there.
template <typename T> struct Case {
    const char* text;
    int radix;
    T value;
    int status;
};

// Streams a null text as "(null)", since building a std::string from a null pointer is undefined.
std::string Show(const char* text) {
    return text == nullptr ? "(null)" : "\"" + std::string(text) + "\"";
}

// Runs a table through a function, with and without the status out argument.
template <typename T, typename Fn> void RunTable(const Case<T>* begin, const Case<T>* end, Fn fn) {
    for (const Case<T>* c = begin; c != end; ++c) {
        SCOPED_TRACE(testing::Message() << Show(c->text) << " radix " << c->radix);
        // Starts at a value no row expects, so a conversion that does not write its status fails
        // the check, even where 0 is expected.
        int err = 12345;
        EXPECT_EQ(fn(c->text, c->radix, &err), c->value);
        EXPECT_EQ(err, c->status);
        EXPECT_EQ(fn(c->text, c->radix, nullptr), c->value);
    }
}

// Wrapping the function in a lambda gives both forms the same three-argument call, so one RunTable
// serves them all.
#define RUN_RADIX(fn, cases)                                                                                           \
    RunTable(std::begin(cases), std::end(cases), [](const char* t, int r, int* e) { return fn(t, r, e); })
#define RUN_EASY(fn, cases)                                                                                            \
    RunTable(std::begin(cases), std::end(cases), [](const char* t, int, int* e) { return fn(t, e); })

// Also the value of the valid text "4294967295", so a row with this value and status 0 is a
// success.
constexpr uint32_t kU32Fail = 4294967295u;

TEST(ConvertUnsigned, UInt32AcceptsOneNumberSurroundedByWhiteSpace) {
    // White space after the digits ends the number, so "42 abc" is 42 while "42abc" is EWINVAL. A
    // minus sign is EWRANGE, not EWINVAL, for unsigned types; strtoul itself would accept "-1" and
    // wrap it to a huge number.
    const Case<uint32_t> cases[] = {
        {"  42  ", 10, 42, 0},
        {"42", 10, 42, 0},
        {"\t+7\n", 10, 7, 0},
        {"42 abc", 10, 42, 0}, // what follows the white space is not examined
        {"4\n2", 10, 4, 0},
        {"4294967295", 10, 4294967295u, 0},
        {"42abc", 10, kU32Fail, EWINVAL},
        {"1.5", 10, kU32Fail, EWINVAL},
        {"abc", 10, kU32Fail, EWINVAL},
        {"+", 10, kU32Fail, EWINVAL},
        {"+ 1", 10, kU32Fail, EWINVAL},
        {"\xc3\xa9", 10, kU32Fail, EWINVAL},
        {"", 10, kU32Fail, EWINVAL},
        {" \t\n", 10, kU32Fail, EWINVAL},
        {nullptr, 10, kU32Fail, EWINVAL},
        {"-1", 10, kU32Fail, EWRANGE},
        {"  -1", 10, kU32Fail, EWRANGE},
        {"4294967296", 10, kU32Fail, EWRANGE}, // beyond 32 bits although an unsigned long holds it
        {"99999999999999999999999", 10, kU32Fail, EWRANGE},
    };
    RUN_RADIX(U_StrToUInt32Radix, cases);
}

TEST(ConvertUnsigned, UInt32HonoursTheRadix) {
    // Radix 0 takes the base from the prefix: "010" is 8 there, but 10 with radix 10. "0x" alone
    // has no hex digit after the prefix and is refused. Radix 1 and 37 give the system's EINVAL,
    // whereas negative ones give EWINVAL.
    const Case<uint32_t> cases[] = {
        {"1f", 16, 31, 0},
        {"0x1F", 16, 31, 0},
        {"0X1f", 16, 31, 0},
        {"ffffffff", 16, 4294967295u, 0},
        {"100000000", 16, kU32Fail, EWRANGE},
        {"0x", 16, kU32Fail, EWINVAL},
        {"1g", 16, kU32Fail, EWINVAL},
        {"010", 0, 8, 0},
        {"0x10", 0, 16, 0},
        {"19", 0, 19, 0},
        {"010", 10, 10, 0},
        {"08", 8, kU32Fail, EWINVAL},
        {"101", 2, 5, 0},
        {"z", 36, 35, 0},
        {"12", 1, kU32Fail, EINVAL}, // refused by the system conversion
        {"12", 37, kU32Fail, EINVAL},
        {"12", -1, kU32Fail, EWINVAL},
        {"12", std::numeric_limits<int>::min(), kU32Fail, EWINVAL},
    };
    RUN_RADIX(U_StrToUInt32Radix, cases);
}

TEST(ConvertUnsigned, NarrowTypesCheckTheirRange) {
    // "4294967296" is 2 to the power of 32, whose low 16 bits are zero; narrowing before the range
    // check would turn it into a valid 0.
    const Case<uint16_t> u16[] = {
        {"65535", 10, 65535, 0},       {"ffff", 16, 65535, 0},
        {"65536", 10, 65535, EWRANGE}, {"4294967296", 10, 65535, EWRANGE},
        {"-1", 10, 65535, EWRANGE},    {"12x", 10, 65535, EWINVAL},
        {" 80 ", 10, 80, 0},
    };
    RUN_RADIX(U_StrToUInt16Radix, u16);

    // "-0" is refused as well: the minus sign decides, not the value behind it.
    const Case<uint8_t> u8[] = {
        {"255", 10, 255, 0},      {"0", 10, 0, 0},        {"256", 10, 255, EWRANGE}, {"0x100", 16, 255, EWRANGE},
        {"-0", 10, 255, EWRANGE}, {"", 10, 255, EWINVAL}, {"8", 10, 8, 0},
    };
    RUN_RADIX(U_StrToUInt8Radix, u8);
}

TEST(ConvertUnsigned, UInt64) {
    constexpr uint64_t kFail = std::numeric_limits<uint64_t>::max();
    // The first row succeeds with the same value that the failing rows return; only its status 0
    // differs.
    const Case<uint64_t> cases[] = {
        {"18446744073709551615", 10, kFail, 0},
        {"4294967296", 10, 4294967296ull, 0},
        {"0xffffffffffffffff", 16, kFail, 0},
        {"18446744073709551616", 10, kFail, EWRANGE},
        {"-1", 10, kFail, EWRANGE},
        {" 7 ", 10, 7, 0},
        {"7;", 10, kFail, EWINVAL},
        {"7", -2, kFail, EWINVAL},
        {nullptr, 10, kFail, EWINVAL},
    };
    RUN_RADIX(U_StrToUInt64Radix, cases);
}

// The plain decimal forms, read by their own digit loop, against the system conversion: every
// length up to past 64 bits, leading zeros, each type's bounds, and what may follow the digits.
template <typename T>
void ExpectPlainDecimalsLikeTheSystem(T (*radixFn)(const char*, int, int*), T (*easyFn)(const char*, int*)) {
    std::vector<std::string> numbers;
    const uint64_t max = std::numeric_limits<T>::max();
    // max / 10 is the point where a loop that multiplies by ten comes close to overflow. For
    // uint8_t it is 25: 25 * 10 + 5 is still 255, while one more is 256.
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{9}, uint64_t{10}, max / 10, max - 1, max})
        numbers.push_back(std::to_string(v));
    // Skipped for 64 bits, where max + 1 would wrap to 0. The literal pushed next covers that
    // bound.
    if (max < UINT64_MAX)
        numbers.push_back(std::to_string(max + 1));
    numbers.push_back("18446744073709551616");
    numbers.push_back("99999999999999999999999");
    std::string digits;
    // Builds "7", "74", "741" and so on up to 22 digits, past the 20 digits of the largest 64-bit
    // number. The zero-padded entries grow as long but are all worth 7, so a limit on the digit
    // count instead of the value would fail here.
    for (int length = 1; length <= 22; ++length) {
        digits += static_cast<char>('0' + (length * 7) % 10);
        numbers.push_back(digits);
        numbers.push_back(std::string(static_cast<size_t>(length), '0') + "7"); // leading zeros
    }
    for (const std::string& number : numbers) {
        // The first three endings leave the number valid; the last three make it EWINVAL unless it
        // is already too large for 64 bits.
        for (const char* after : {"", " ", "\t1", "x", ".5", "-"}) {
            const std::string text = number + after;
            SCOPED_TRACE(text);
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would spoil the expected status.
            errno = 0;
            char* end = nullptr;
            unsigned long long system = strtoull(text.c_str(), &end, 10);
            int status = 0;
            // The order of these checks is the expected precedence. For uint8_t, "256x" is EWINVAL
            // because the stray character is tested before the type's own bound, but
            // "18446744073709551616x" is EWRANGE because the overflow of 64 bits comes first.
            if (errno == ERANGE)
                status = EWRANGE;
            else if (*end != '\0' && *end != ' ' && *end != '\t')
                status = EWINVAL;
            else if (system > max)
                status = EWRANGE;
            const T expected = status == 0 ? static_cast<T>(system) : std::numeric_limits<T>::max();
            int err = 12345;
            EXPECT_EQ(radixFn(text.c_str(), 10, &err), expected);
            EXPECT_EQ(err, status);
            // Reset so that the status left by the radix form cannot pass for that of the Easy
            // form.
            err = 12345;
            EXPECT_EQ(easyFn(text.c_str(), &err), expected);
            EXPECT_EQ(err, status);
        }
    }
}

TEST(ConvertUnsigned, PlainDecimalsAgreeWithTheSystemConversion) {
    ExpectPlainDecimalsLikeTheSystem<uint8_t>(U_StrToUInt8Radix, U_StrToUInt8Easy);
    ExpectPlainDecimalsLikeTheSystem<uint16_t>(U_StrToUInt16Radix, U_StrToUInt16Easy);
    ExpectPlainDecimalsLikeTheSystem<uint32_t>(U_StrToUInt32Radix, U_StrToUInt32Easy);
    ExpectPlainDecimalsLikeTheSystem<uint64_t>(U_StrToUInt64Radix, U_StrToUInt64Easy);
}

TEST(ConvertSigned, Int32RangeIsCheckedOnEveryHost) {
    // -1 is both the failure value and the proper result of "-1". The rows just outside the
    // bounds, such as "2147483648", fit in a 64-bit long, so an overflow report from the system
    // conversion would not catch them there.
    const Case<int32_t> cases[] = {
        {"-2147483648", 10, std::numeric_limits<int32_t>::min(), 0},
        {"2147483647", 10, 2147483647, 0},
        {"  -42 ", 10, -42, 0},
        {"+42", 10, 42, 0},
        {"-1", 10, -1, 0},
        {"-0x1f", 16, -31, 0},
        {"-010", 0, -8, 0},
        {"2147483648", 10, -1, EWRANGE},
        {"-2147483649", 10, -1, EWRANGE},
        {"99999999999999999999", 10, -1, EWRANGE},
        {"-99999999999999999999", 10, -1, EWRANGE},
        {"- 1", 10, -1, EWINVAL},
        {"--1", 10, -1, EWINVAL},
        {"1-", 10, -1, EWINVAL},
        {"", 10, -1, EWINVAL},
        {nullptr, 10, -1, EWINVAL},
        {"5", 99, -1, EINVAL},
        {"5", -3, -1, EWINVAL},
    };
    RUN_RADIX(U_StrToInt32Radix, cases);
}

TEST(ConvertSigned, Int16AndInt64) {
    // "-7fff" with radix 16 shows that the sign is allowed before hex digits: the result is
    // -32767.
    const Case<int16_t> i16[] = {
        {"-32768", 10, -32768, 0},  {"32767", 10, 32767, 0},   {"-32769", 10, -1, EWRANGE},
        {"32768", 10, -1, EWRANGE}, {"-7fff", 16, -32767, 0},  {"2147483648", 10, -1, EWRANGE},
        {"12 ab", 10, 12, 0},       {"12ab", 10, -1, EWINVAL},
    };
    RUN_RADIX(U_StrToInt16Radix, i16);

    // The minimum has no positive counterpart in 64 bits, so it cannot be read as a positive
    // number and then negated.
    const Case<int64_t> i64[] = {
        {"-9223372036854775808", 10, std::numeric_limits<int64_t>::min(), 0},
        {"9223372036854775807", 10, std::numeric_limits<int64_t>::max(), 0},
        {"9223372036854775808", 10, -1, EWRANGE},
        {"-9223372036854775809", 10, -1, EWRANGE},
        {"4294967296", 10, 4294967296ll, 0},
        {"0x", 16, -1, EWINVAL},
        {"", 10, -1, EWINVAL},
    };
    RUN_RADIX(U_StrToInt64Radix, i64);
}

TEST(ConvertEasy, LowerCaseHexPrefixElseDecimal) {
    // Only a lower-case "0x" straight after the white space selects hex. "0X1F" and "-0x10" are
    // therefore read as decimal, stop at the letter after the 0 and give EWINVAL. A leading zero
    // does not mean octal: "010" is 10.
    const Case<int32_t> i32[] = {
        {"0x1F", kNoRadix, 31, 0},        {"010", kNoRadix, 10, 0},
        {"0X1F", kNoRadix, -1, EWINVAL},  {" 0x10 ", kNoRadix, 16, 0},
        {"-12", kNoRadix, -12, 0},        {"-0x10", kNoRadix, -1, EWINVAL},
        {"0x", kNoRadix, -1, EWINVAL},    {"0", kNoRadix, 0, 0},
        {"1f", kNoRadix, -1, EWINVAL},    {"0x80000000", kNoRadix, -1, EWRANGE},
        {nullptr, kNoRadix, -1, EWINVAL},
    };
    RUN_EASY(U_StrToInt32Easy, i32);

    const Case<uint16_t> u16[] = {
        {" 0x10", kNoRadix, 16, 0},
        {"0xffff", kNoRadix, 65535, 0},
        {"0x10000", kNoRadix, 65535, EWRANGE},
        {"09", kNoRadix, 9, 0},
    };
    RUN_EASY(U_StrToUInt16Easy, u16);

    const Case<uint8_t> u8[] = {
        {"0xff", kNoRadix, 255, 0}, {"0x100", kNoRadix, 255, EWRANGE}, {"255", kNoRadix, 255, 0}};
    RUN_EASY(U_StrToUInt8Easy, u8);

    // The unsigned form reports "-0x1" as EWRANGE because of its minus sign, unlike the signed
    // form, which gives EWINVAL for "-0x10".
    const Case<uint32_t> u32[] = {{"0xFFFFFFFF", kNoRadix, 4294967295u, 0}, {"-0x1", kNoRadix, kU32Fail, EWRANGE}};
    RUN_EASY(U_StrToUInt32Easy, u32);

    const Case<uint64_t> u64[] = {{"0x100000000", kNoRadix, 4294967296ull, 0}, {"077", kNoRadix, 77, 0}};
    RUN_EASY(U_StrToUInt64Easy, u64);

    const Case<int16_t> i16[] = {
        {"-32768", kNoRadix, -32768, 0}, {"0x7fff", kNoRadix, 32767, 0}, {"0x8000", kNoRadix, -1, EWRANGE}};
    RUN_EASY(U_StrToInt16Easy, i16);

    const Case<int64_t> i64[] = {{"0x7fffffffffffffff", kNoRadix, std::numeric_limits<int64_t>::max(), 0},
                                 {"-5", kNoRadix, -5, 0}};
    RUN_EASY(U_StrToInt64Easy, i64);
}

TEST(ConvertFloating, DoubleReportsRangeErrorsWithErrno) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Range errors carry the system's ERANGE instead of EWRANGE. Overflow, underflow and "-1e999"
    // all return positive infinity, as does text that is no number, while empty, blank or null
    // text returns 0.0.
    const Case<double> cases[] = {
        {"3.5\n", 0, 3.5, 0},       {"  -2.25 ", 0, -2.25, 0},   {"1e3", 0, 1000.0, 0},       {"0x1p4", 0, 16.0, 0},
        {"1e999", 0, kInf, ERANGE}, {"-1e999", 0, kInf, ERANGE}, {"1e-999", 0, kInf, ERANGE}, {"abc", 0, kInf, EWINVAL},
        {"3.5x", 0, kInf, EWINVAL}, {"3,5", 0, kInf, EWINVAL},   {"", 0, 0.0, EWINVAL},       {"  ", 0, 0.0, EWINVAL},
        {nullptr, 0, 0.0, EWINVAL},
    };
    RUN_EASY(U_StrToDouble, cases);
}

TEST(ConvertFloating, FloatInSinglePrecision) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // "1e39" lies above the largest float, about 3.4e38, although a double holds it. It must be a
    // range error here.
    const Case<float> cases[] = {
        {"0.1", 0, 0.1f, 0},        {" 3.5 ", 0, 3.5f, 0},   {"1e39", 0, kInf, ERANGE},
        {"1e308", 0, kInf, ERANGE}, {"x", 0, kInf, EWINVAL}, {"", 0, 0.0f, EWINVAL},
    };
    RUN_EASY(U_StrToFloat, cases);
}

TEST(ConvertFloating, ErrnoOfAnEarlierCallDoesNotLeakIn) {
    // A leftover ERANGE is planted on purpose: a conversion that tests errno without clearing it
    // first would refuse the valid "1.5".
    errno = ERANGE;
    int err = -5;
    EXPECT_EQ(U_StrToDouble("1.5", &err), 1.5);
    EXPECT_EQ(err, 0);
    errno = EINVAL;
    EXPECT_EQ(U_StrToUInt32Radix("9", 10, &err), 9u);
    EXPECT_EQ(err, 0);
}

} // namespace

} // namespace convert_test
