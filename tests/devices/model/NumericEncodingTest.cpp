/*
 * Checks the conversion between doubles and the big-endian register bytes served to Modbus
 * clients, in both directions, along with the patterns that stand for an invalid value. The
 * encoding table covers truncation, range limits, NaN and infinities, and the decoding tests cover
 * the sizes and kinds that are refused. The last test compares two ways of turning a float into a
 * double with the standard library's shortest decimal text.
 */
#include "devices/model/NumericEncoding.h"

#include "devices/model/UnexpectedDataSizeException.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace numeric_encoding_test {

using namespace Common;
using si::BinBuffer;

TEST(NumericEncoding, EncodeTable) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fractions are cut toward zero, so 12.9 gives 12 and -128.7 still fits an INT8 as -128.
    // Eight-bit kinds fill the low byte of a two-byte register. Unsigned kinds turn a negative
    // value into 0 and a value too large, or NaN, into all ones: 300 as UINT8 gives FF FF while
    // 255 gives 00 FF. Signed kinds give the lowest number instead, so 40000 as INT16 becomes 80
    // 00. Floats keep infinity as such.
    struct Case {
        double value;
        VariableType2 kind;
        BinBuffer bytes;
    } cases[] = {
        {300, VAR2_UINT8, {0xFF, 0xFF}},
        {255, VAR2_UINT8, {0x00, 0xFF}},
        {12.9, VAR2_UINT16, {0x00, 0x0C}},
        {-5, VAR2_INT16, {0xFF, 0xFB}},
        {40000, VAR2_INT16, {0x80, 0x00}},
        {-5, VAR2_INT8, {0x00, 0xFB}},
        {1.0, VAR2_FLOAT32, {0x3F, 0x80, 0x00, 0x00}},
        {1.0, VAR2_FLOAT64, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {-3, VAR2_UINT16, {0x00, 0x00}},
        {-inf, VAR2_UINT32, {0, 0, 0, 0}},
        {nan, VAR2_UINT16, {0xFF, 0xFF}},
        {inf, VAR2_BITFIELD, {0xFF, 0xFF}},
        {nan, VAR2_UINT64, BinBuffer(8, 0xFF)},
        {inf, VAR2_UINT64, BinBuffer(8, 0xFF)},
        {1e30, VAR2_UINT64, BinBuffer(8, 0xFF)},
        {nan, VAR2_INT64, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {inf, VAR2_INT64, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-inf, VAR2_INT64, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {1e30, VAR2_INT64, {0x80, 0, 0, 0, 0, 0, 0, 0}},
        {-1, VAR2_INT64, BinBuffer(8, 0xFF)},
        {-2147483648.0, VAR2_INT32, {0x80, 0, 0, 0}},
        {2147483648.0, VAR2_INT32, {0x80, 0, 0, 0}},
        {4294967295.0, VAR2_UINT32, {0xFF, 0xFF, 0xFF, 0xFF}},
        {-128.7, VAR2_INT8, {0x00, 0x80}},
        {nan, VAR2_FLOAT32, {0x7F, 0xC0, 0x00, 0x00}},
        {inf, VAR2_FLOAT32, {0x7F, 0x80, 0x00, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::getModbusSlaveBinBufferFromNumericValue(c.value, c.kind), c.bytes)
            << c.value << " as " << toStringV1(c.kind);
    // A text kind has no numeric encoding and is refused by exception, not by an empty buffer.
    EXPECT_THROW(si::getModbusSlaveBinBufferFromNumericValue(1, VAR2_STRING), UtilsCpp::InvalidArgumentException);
}

TEST(NumericEncoding, DecodeAndSizes) {
    const unsigned char fffb[] = {0xFF, 0xFB};
    // The same two bytes serve two kinds: 0xFB is 251 as UINT8 and 251 - 256 = -5 as INT8.
    const unsigned char fb[] = {0x00, 0xFB};
    EXPECT_EQ(si::getNumericValueFromModbusSlaveBinBuffer(fffb, 2, VAR2_INT16), -5);
    EXPECT_EQ(si::getNumericValueFromModbusSlaveBinBuffer(fb, 2, VAR2_INT8), -5);
    EXPECT_EQ(si::getNumericValueFromModbusSlaveBinBuffer(fb, 2, VAR2_UINT8), 251);
    const unsigned char three[] = {1, 2, 3};
    try {
        (void)si::getNumericValueFromModbusSlaveBinBuffer(three, 3, VAR2_UINT16);
        // Reached only when the call above did not throw, which must fail the test.
        FAIL() << "no exception";
    } catch (const si::UnexpectedDataSizeException& e) {
        EXPECT_EQ(e.GetCode(), 30050);
        EXPECT_NE(std::string(e.what()).find("2 bytes expected but 3 bytes provided"), std::string::npos);
    }
    // Even an eight-bit kind needs its full register of two bytes, so a single byte is refused.
    try {
        (void)si::getNumericValueFromModbusSlaveBinBuffer(three, 1, VAR2_UINT8);
        FAIL() << "no exception";
    } catch (const si::UnexpectedDataSizeException& e) {
        EXPECT_NE(std::string(e.what()).find("2 bytes expected but 1 bytes provided"), std::string::npos);
    }
    // The exception type shows that the kind is what gets refused here, not the length of three
    // bytes.
    EXPECT_THROW((void)si::getNumericValueFromModbusSlaveBinBuffer(three, 3, VAR2_IPV4),
                 UtilsCpp::InvalidArgumentException);
    auto nanBytes = si::getInvalidValueForModbusSlave(VAR2_FLOAT32);
    // NaN is not equal to itself, so the decoded value has to be tested with isnan.
    EXPECT_TRUE(std::isnan(si::getNumericValueFromModbusSlaveBinBuffer(nanBytes.data(), 4, VAR2_FLOAT32)));
}

TEST(NumericEncoding, RoundTripPerKind) {
    const VariableType2 kinds[] = {VAR2_UINT8, VAR2_UINT16, VAR2_UINT32,  VAR2_UINT64,  VAR2_INT8,    VAR2_INT16,
                                   VAR2_INT32, VAR2_INT64,  VAR2_FLOAT32, VAR2_FLOAT64, VAR2_BITFIELD};
    for (auto kind : kinds) {
        // These values are whole and at most 127, the top of INT8, so every kind listed can hold
        // them exactly and equality is a fair test.
        for (double v : {0.0, 1.0, 100.0, 127.0}) {
            auto bytes = si::getModbusSlaveBinBufferFromNumericValue(v, kind);
            EXPECT_EQ(si::getNumericValueFromModbusSlaveBinBuffer(bytes.data(), bytes.size(), kind), v)
                << toStringV1(kind);
        }
    }
}

TEST(NumericEncoding, Patterns) {
    EXPECT_EQ(si::getInvalidValueForModbusSlave(VAR2_EUI48).size(), 8u);
    // The SunSpec lookup returns a pointer, null for a kind without a pattern. The next lines
    // therefore check it before reading through it.
    EXPECT_EQ(si::getInvalidValueForSunSpec(VAR2_UINT8), nullptr);
    ASSERT_NE(si::getInvalidValueForSunSpec(VAR2_BITFIELD), nullptr);
    EXPECT_EQ(*si::getInvalidValueForSunSpec(VAR2_BITFIELD), (BinBuffer{0xFF, 0xFF}));
    EXPECT_EQ(si::getInvalidValueForModbusSlave(VAR2_STRING).size(), 0u);
}

// A single-precision value is the double of its shortest decimal text, whichever way it is found:
// the whole numbers and short fractions the decoding takes without the text, and every other value,
// give what the text itself gives, to the bit (the sign of zero included).
TEST(NumericEncoding, AFloatIsTheDoubleOfItsShortestDecimalText) {
    // Without a precision, to_chars writes the shortest text that reads back as the same float.
    // For 0.1f that is "0.1", so the result is the double 0.1 and not 0.10000000149011612, which a
    // plain cast would give.
    auto throughText = [](float f) {
        char text[32];
        const auto written = std::to_chars(text, text + sizeof text, f);
        double d = 0;
        (void)std::from_chars(text, written.ptr, d);
        return d;
    };
    // Compares the bytes because == would take 0.0 and -0.0 as equal.
    auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Mixes ordinary readings with edges: both zeros, values around 1e7, 16777216 (2 to the 24th,
    // beyond which a float cannot hold every whole number), and 1e-45f, the smallest positive
    // float.
    const float table[] = {0.0f,       -0.0f,    1.0f,          -1.0f,       230.5f,    49.98f,     0.25f,     0.1f,
                           9999999.0f, 1e7f,     16777215.0f,   16777216.0f, 123456.7f, 1234567.5f, 3.4e38f,   1e-38f,
                           1e-45f,     -2.5e-3f, 0.0009765625f, 65535.0f,    29999.0f,  1.0000001f, 8388607.5f};
    for (const float f : table) {
        EXPECT_TRUE(sameBits(si::floatAsDecimal(f), throughText(f))) << f;
        EXPECT_TRUE(sameBits(si::floatAsDecimalOfText(f), throughText(f))) << f;
    }
    // Every 9973rd bit pattern of the finite floats, both signs.
    for (uint64_t bits = 0; bits < 0x7F800000u; bits += 9973) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            // The loop stops below 0x7F800000, the pattern of infinity, so setting the top bit
            // yields the negative of a finite float and never a NaN.
            const uint32_t pattern = static_cast<uint32_t>(bits) | sign;
            float f;
            std::memcpy(&f, &pattern, sizeof f);
            // ASSERT ends the run at the first mismatch; some 429,000 values are tried, and the
            // pattern in hexadecimal is enough to reproduce one.
            ASSERT_TRUE(sameBits(si::floatAsDecimal(f), throughText(f))) << std::hex << pattern;
            ASSERT_TRUE(sameBits(si::floatAsDecimalOfText(f), throughText(f))) << std::hex << pattern;
        }
    }
}

} // namespace numeric_encoding_test
