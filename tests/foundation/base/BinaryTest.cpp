/*
 * Pins down the results, status codes and asserts of a binary-buffer library: byte-order reads and
 * writes, integers of a chosen width, bit fields, hexadecimal text, log dumps and bit reversal.
 * Most tests hand a call a small buffer and then compare three things: the returned value or
 * status, the status or count output, and the bytes left behind, which Hex turns into text.
 * Buffers and outputs are often preset to a marker such as 0xAA, 'x', 99 or -1, so that a missing
 * or stray write shows up. Calls expected to assert run under an AssertCapture, and log output is
 * read back through a LogCapture. The tests share no mutable state and can run in any order.
 */
#include "foundation/base/Binary.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace binary_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Two uppercase digits per byte, no separator: {0x0A, 0xFF} gives "0AFF". The pair array holds the
// two digits and the NUL that snprintf adds. A size of 0 gives an empty string without touching
// data, which the tests rely on when a call reports no bytes.
std::string Hex(const uint8_t* data, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof pair, "%02X", data[i]);
        text += pair;
    }
    return text;
}

// ---- fixed-width reads and writes -----------------------------------------------------------

TEST(BinaryTest, ReadsWordsInBothByteOrders) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    // Starting at -1 makes the later check for 0 meaningful: a successful read has to store the
    // status, not just leave it alone.
    int err = -1;
    EXPECT_EQ(U_BinBufferReadW16(bytes, 2, U_ENDIANNESS_BIG, &err), 0x0102u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(U_BinBufferReadW16(bytes, 2, U_ENDIANNESS_LITTLE, &err), 0x0201u);
    EXPECT_EQ(U_BinBufferReadW32(bytes, 4, U_ENDIANNESS_BIG, &err), 0x01020304u);
    EXPECT_EQ(U_BinBufferReadW32(bytes, 4, U_ENDIANNESS_LITTLE, &err), 0x04030201u);
    EXPECT_EQ(U_BinBufferReadW64(bytes, 8, U_ENDIANNESS_BIG, &err), 0x0102030405060708ull);
    EXPECT_EQ(U_BinBufferReadW64(bytes, 8, U_ENDIANNESS_LITTLE, &err), 0x0807060504030201ull);
    EXPECT_EQ(err, 0);
    // Only the first bytes are read: a larger buffer changes nothing.
    EXPECT_EQ(U_BinBufferReadW16(bytes, sizeof bytes, U_ENDIANNESS_BIG, &err), 0x0102u);
}

TEST(BinaryTest, ShortBufferReadsGiveAllOnes) {
    // The data is all zeros, so an all-ones result cannot have come from the buffer. Each size
    // below is one byte less than the type needs, and err goes back to 0 before each call so that
    // a status left by the previous one cannot satisfy the check.
    const uint8_t bytes[8] = {};
    int err = 0;
    EXPECT_EQ(U_BinBufferReadW16(bytes, 1, U_ENDIANNESS_BIG, &err), 65535u);
    EXPECT_EQ(err, EWBUF2SHORT);
    err = 0;
    EXPECT_EQ(U_BinBufferReadW32(bytes, 3, U_ENDIANNESS_BIG, &err), 4294967295u);
    EXPECT_EQ(err, EWBUF2SHORT);
    err = 0;
    EXPECT_EQ(U_BinBufferReadW64(bytes, 7, U_ENDIANNESS_LITTLE, &err), UINT64_MAX);
    EXPECT_EQ(err, EWBUF2SHORT);
    err = 0;
    // The float readers answer a short buffer with infinity. The integer readers' all-ones pattern
    // would be a NaN here, which compares unequal even to itself. The 64-bit check below also
    // requires the positive sign.
    EXPECT_TRUE(std::isinf(U_BinBufferReadFloat32(bytes, 3, U_ENDIANNESS_BIG, &err)));
    EXPECT_EQ(err, EWBUF2SHORT);
    err = 0;
    double d = U_BinBufferReadFloat64(bytes, 7, U_ENDIANNESS_BIG, &err);
    EXPECT_TRUE(std::isinf(d) && d > 0);
    EXPECT_EQ(err, EWBUF2SHORT);
}

TEST(BinaryTest, WritesWordsInBothByteOrdersAndRefusesShortBuffers) {
    uint8_t buf[8];
    // The fill reveals writes that go too far: after a 2-byte write, Hex over 3 bytes must still
    // end in AA.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(U_BinBufferWriteW16(buf, 2, 0x0102, U_ENDIANNESS_BIG), 0);
    EXPECT_EQ(Hex(buf, 3), "0102AA");
    EXPECT_EQ(U_BinBufferWriteW32(buf, 4, 0x01020304, U_ENDIANNESS_LITTLE), 0);
    EXPECT_EQ(Hex(buf, 5), "04030201AA");
    EXPECT_EQ(U_BinBufferWriteW64(buf, 8, 0x0102030405060708ull, U_ENDIANNESS_BIG), 0);
    EXPECT_EQ(Hex(buf, 8), "0102030405060708");

    // The 64-bit write above replaced all eight bytes, so the marker has to be laid down again
    // before checking that refused writes leave the buffer alone.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(U_BinBufferWriteW16(buf, 1, 0x0102, U_ENDIANNESS_BIG), EWBUF2SHORT);
    EXPECT_EQ(U_BinBufferWriteW32(buf, 3, 0x01020304, U_ENDIANNESS_BIG), EWBUF2SHORT);
    EXPECT_EQ(U_BinBufferWriteW64(buf, 7, 1, U_ENDIANNESS_BIG), EWBUF2SHORT);
    // Argument order differs between the writers: the float versions take the byte order before
    // the value, the integer versions take the value first.
    EXPECT_EQ(U_BinBufferWriteFloat32(buf, 3, U_ENDIANNESS_BIG, 1.0f), EWBUF2SHORT);
    EXPECT_EQ(U_BinBufferWriteFloat64(buf, 7, U_ENDIANNESS_BIG, 1.0), EWBUF2SHORT);
    EXPECT_EQ(Hex(buf, 8), "AAAAAAAAAAAAAAAA"); // nothing written
}

TEST(BinaryTest, FloatsMoveAsTheirBitPatterns) {
    uint8_t buf[8];
    int err = -1;
    // 1.5f has sign 0, biased exponent 127 and top fraction bit set, which makes 0x3FC00000. In
    // big-endian order the bytes are stored as that number is written.
    EXPECT_EQ(U_BinBufferWriteFloat32(buf, 4, U_ENDIANNESS_BIG, 1.5f), 0);
    EXPECT_EQ(Hex(buf, 4), "3FC00000");
    EXPECT_EQ(U_BinBufferReadFloat32(buf, 4, U_ENDIANNESS_BIG, &err), 1.5f);
    EXPECT_EQ(err, 0);
    // -2.0f is 0xC0000000, so little-endian order puts the one nonzero byte last.
    EXPECT_EQ(U_BinBufferWriteFloat32(buf, 4, U_ENDIANNESS_LITTLE, -2.0f), 0);
    EXPECT_EQ(Hex(buf, 4), "000000C0");
    EXPECT_EQ(U_BinBufferReadFloat32(buf, 4, U_ENDIANNESS_LITTLE, &err), -2.0f);

    EXPECT_EQ(U_BinBufferWriteFloat64(buf, 8, U_ENDIANNESS_BIG, 1.0), 0);
    EXPECT_EQ(Hex(buf, 8), "3FF0000000000000");
    EXPECT_EQ(U_BinBufferReadFloat64(buf, 8, U_ENDIANNESS_BIG, &err), 1.0);
    EXPECT_EQ(U_BinBufferWriteFloat64(buf, 8, U_ENDIANNESS_LITTLE, 0.1), 0);
    // 0.1 has no exact binary form, yet exact equality holds because the same 64 bits travel out
    // and back with no rounding or text conversion between.
    EXPECT_EQ(U_BinBufferReadFloat64(buf, 8, U_ENDIANNESS_LITTLE, &err), 0.1);
    EXPECT_EQ(err, 0);
}

// ---- integers of a given width --------------------------------------------------------------

TEST(BinaryTest, ReadBigIntWidensBySignFlag) {
    // One read and its expected answer. The sign flag picks how a narrow value fills the 64-bit
    // result: the byte 0xFE becomes 254 when unsigned and -2 when signed. A width other than 1, 2,
    // 4 or 8 gives -1 whatever the flag says.
    struct Case {
        Bytes bytes;
        unsigned width;
        unsigned order;
        bool isSigned;
        // The result type is signed even for unsigned reads. With 8 bytes there is nothing left to
        // widen, so 0x80 followed by seven zeros comes back as INT64_MIN, and a caller has to
        // convert it to uint64_t to see the unsigned value. Since -1 can also be genuine data,
        // only err tells a failure apart.
        int64_t value;
        int err;
    } cases[] = {
        {{0xFE}, 1, U_ENDIANNESS_BIG, false, 254, 0},
        {{0xFE}, 1, U_ENDIANNESS_BIG, true, -2, 0},
        {{0x7F}, 1, U_ENDIANNESS_BIG, true, 127, 0},
        {{0xFF, 0xFE}, 2, U_ENDIANNESS_BIG, true, -2, 0},
        {{0xFF, 0xFE}, 2, U_ENDIANNESS_BIG, false, 65534, 0},
        {{0xFE, 0xFF}, 2, U_ENDIANNESS_LITTLE, true, -2, 0},
        {{0x00, 0x00, 0x00, 0x80}, 4, U_ENDIANNESS_LITTLE, true, INT32_MIN, 0},
        {{0x00, 0x00, 0x00, 0x80}, 4, U_ENDIANNESS_LITTLE, false, 2147483648LL, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 8, U_ENDIANNESS_BIG, true, -2, 0},
        {{0x80, 0, 0, 0, 0, 0, 0, 0}, 8, U_ENDIANNESS_BIG, false, INT64_MIN, 0},
        // Buffer too short: the width's all-ones value, widened the same way.
        {{}, 1, U_ENDIANNESS_BIG, false, 255, EWBUF2SHORT},
        {{}, 1, U_ENDIANNESS_BIG, true, -1, EWBUF2SHORT},
        {{0x01}, 2, U_ENDIANNESS_BIG, false, 65535, EWBUF2SHORT},
        {{0x01, 0x02, 0x03}, 4, U_ENDIANNESS_BIG, true, -1, EWBUF2SHORT},
        // Other widths.
        {{0x01, 0x02, 0x03}, 3, U_ENDIANNESS_BIG, false, -1, EWINVAL},
        {{0x01}, 0, U_ENDIANNESS_BIG, true, -1, EWINVAL},
    };
    for (const auto& c : cases) {
        uint8_t dummy = 0;
        // data() of an empty vector may be null, and a null buffer is answered with EWINVAL.
        // Pointing at a dummy byte with size 0 lets the empty rows reach the short-buffer answer
        // instead.
        const uint8_t* data = c.bytes.empty() ? &dummy : c.bytes.data();
        int err = -1;
        int64_t value = U_BinBufferReadBigInt(data, c.bytes.size(), c.width, c.order, c.isSigned, &err);
        EXPECT_EQ(value, c.value) << "width " << c.width << " size " << c.bytes.size() << " signed " << c.isSigned;
        EXPECT_EQ(err, c.err) << "width " << c.width << " size " << c.bytes.size();
    }
}

TEST(BinaryTest, WriteBigIntChecksWidthRangeAndRoom) {
    // One write and the buffer it should leave. A value must fit its width: 255 is the largest for
    // one byte, so 256 gives EWOVERFLOW. Width 3 is refused even with four bytes of room.
    struct Case {
        uint64_t value;
        unsigned width;
        unsigned order;
        // The room offered to the call, which can differ from width: width 4 with size 3 is the
        // short-buffer row.
        size_t size;
        int status;
        std::string written; // the first `size` bytes afterwards, from AA AA...
    } cases[] = {
        {0xAB, 1, U_ENDIANNESS_BIG, 1, 0, "AB"},
        {256, 1, U_ENDIANNESS_BIG, 1, EWOVERFLOW, "AA"},
        {65535, 2, U_ENDIANNESS_BIG, 2, 0, "FFFF"},
        {0x0102, 2, U_ENDIANNESS_LITTLE, 2, 0, "0201"},
        {65536, 2, U_ENDIANNESS_BIG, 2, EWOVERFLOW, "AAAA"},
        {0xFFFFFFFFull, 4, U_ENDIANNESS_BIG, 4, 0, "FFFFFFFF"},
        {0x100000000ull, 4, U_ENDIANNESS_BIG, 4, EWOVERFLOW, "AAAAAAAA"},
        {UINT64_MAX, 8, U_ENDIANNESS_BIG, 8, 0, "FFFFFFFFFFFFFFFF"},
        {0x0102030405060708ull, 8, U_ENDIANNESS_LITTLE, 8, 0, "0807060504030201"},
        {1, 4, U_ENDIANNESS_BIG, 3, EWBUF2SHORT, "AAAAAA"},
        {1, 3, U_ENDIANNESS_BIG, 4, EWINVAL, "AAAAAAAA"},
    };
    for (const auto& c : cases) {
        uint8_t buf[8];
        std::memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(U_BinBufferWriteBigInt(buf, c.size, c.value, c.width, c.order), c.status)
            << "value " << c.value << " width " << c.width;
        // This runs for the failing rows too, where the expected AA bytes prove that a refused
        // write changed nothing.
        EXPECT_EQ(Hex(buf, c.size), c.written) << "value " << c.value << " width " << c.width;
    }
}

// Unlike U_BinBufferWriteBigInt, which refuses a value too large for its width with EWOVERFLOW,
// this writer asserts, cuts the value down and still returns 0. A caller cannot learn of the cut
// from the status.
TEST(BinaryTest, WriteIntAssertsOversizedValuesAndWritesTheirLowBytes) {
    uint8_t buf[4] = {};
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(U_BinBufferWriteInt(buf, 4, 0x01020304, 4, U_ENDIANNESS_BIG), 0);
    EXPECT_EQ(Hex(buf, 4), "01020304");
    EXPECT_EQ(U_BinBufferWriteInt(buf, 2, 0x0506, 2, U_ENDIANNESS_LITTLE), 0);
    EXPECT_EQ(Hex(buf, 2), "0605");
    EXPECT_EQ(asserts.count(), 0u);

    // 0x1FF needs nine bits; the low eight, 0xFF, are stored.
    EXPECT_EQ(U_BinBufferWriteInt(buf, 1, 0x1FF, 1, U_ENDIANNESS_BIG), 0);
    EXPECT_EQ(buf[0], 0xFF);
    // ASSERT_EQ ends the test on a mismatch, so messages()[0] below is not indexed when nothing
    // was captured. The count runs on through the whole test, which is why the next check expects
    // 2.
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("value <= UINT8_MAX"), std::string::npos);
    // The low 16 bits of 0x12345 are 0x2345, stored high byte first as 23 45.
    EXPECT_EQ(U_BinBufferWriteInt(buf, 2, 0x12345, 2, U_ENDIANNESS_BIG), 0);
    EXPECT_EQ(Hex(buf, 2), "2345");
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("value <= UINT16_MAX"), std::string::npos);

    EXPECT_EQ(U_BinBufferWriteInt(buf, 1, 1, 2, U_ENDIANNESS_BIG), EWBUF2SHORT);
    // Width 8 is not accepted by this writer, only by the big-integer one. The answer is EWINVAL
    // although four bytes would also be too few, so the width decides before the room does.
    EXPECT_EQ(U_BinBufferWriteInt(buf, 4, 1, 8, U_ENDIANNESS_BIG), EWINVAL);
    EXPECT_EQ(U_BinBufferWriteInt(buf, 4, 1, 3, U_ENDIANNESS_BIG), EWINVAL);
}

TEST(BinaryTest, InvalidArgumentsAreAssertedAndAnswered) {
    tolmtest::AssertCapture asserts;
    int err = 0;
    // The value is the same all-ones answer a short buffer gives; only the status separates the
    // two.
    EXPECT_EQ(U_BinBufferReadW32(nullptr, 4, U_ENDIANNESS_BIG, &err), 4294967295u);
    EXPECT_EQ(err, EWINVAL);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("buffer != NULL && bufEndianness < U_ENDIANNESS_EOL && error != NULL"),
              std::string::npos);
    // A null status pointer is asserted; the value still comes back.
    const uint8_t bytes[] = {0x12, 0x34};
    EXPECT_EQ(U_BinBufferReadW16(bytes, 2, U_ENDIANNESS_BIG, nullptr), 0x1234u);
    EXPECT_EQ(asserts.count(), 2u);
    // An invalid byte order is asserted and then reads as little-endian.
    EXPECT_EQ(U_BinBufferReadW16(bytes, 2, 5, &err), 0x3412u);
    // err still held EWINVAL from the null-buffer read, so 0 shows that the read with the bad byte
    // order stored success itself.
    EXPECT_EQ(err, 0);
    EXPECT_EQ(asserts.count(), 3u);

    EXPECT_EQ(U_BinBufferWriteW16(nullptr, 2, 1, U_ENDIANNESS_BIG), EWINVAL);
    EXPECT_EQ(asserts.count(), 4u);
    EXPECT_NE(asserts.messages()[3].find("buffer != NULL"), std::string::npos);
    EXPECT_EQ(U_BinBufferWriteBigInt(nullptr, 8, 1, 8, U_ENDIANNESS_BIG), EWINVAL);
    EXPECT_EQ(U_BinBufferReadBigInt(nullptr, 8, 8, U_ENDIANNESS_BIG, false, &err), -1);
    EXPECT_EQ(err, EWINVAL);
}

// ---- bit fields -----------------------------------------------------------------------------

TEST(BinaryTest, ReadBitfieldTakesBytesLeastSignificantFirst) {
    // The bytes form one number with the first byte lowest, and the field is shifted down and
    // masked out of it. For {0xB4, 0x01} the number is 0x01B4; shifted right by 2 it is 0x6D, and
    // the 7-bit mask keeps all of that.
    struct Case {
        Bytes bytes;
        // Counted from the lowest bit of the first byte and limited to 0..7, so a field further on
        // needs the data pointer advanced first.
        unsigned start;
        // From 1 to 32. With start 7 and width 32 the field ends at bit 38, inside a fifth byte.
        // There 0x40 sets bit 38, which lands on result bit 31 and gives 0x80000000; width 31
        // stops one bit earlier and gives 0.
        unsigned width;
        uint32_t value;
        // All ones can be a real 32-bit field as well as the failure answer, so err has to be
        // consulted. The data is short when start plus width exceeds its bits: 4 + 13 is 17, one
        // more than two bytes hold.
        int err;
    } cases[] = {
        {{0xB4, 0x01}, 2, 7, 0x6D, 0},    // bits 2..8 of 0x01B4
        {{0xB4, 0x01}, 0, 16, 0x01B4, 0}, // both bytes whole
        {{0xB4}, 7, 1, 1, 0},
        {{0xB4}, 0, 8, 0xB4, 0},
        {{0x80}, 7, 1, 1, 0},
        {{0x12, 0x34, 0x56, 0x78}, 0, 32, 0x78563412u, 0},
        // 7 + 32 bits reach a fifth byte.
        {{0x80, 0xFF, 0xFF, 0xFF, 0x7F}, 7, 32, 0xFFFFFFFFu, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x40}, 7, 32, 0x80000000u, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x40}, 7, 31, 0, 0},
        // Bad start bit or width.
        {{0xB4, 0x01}, 8, 1, 4294967295u, EWINVAL},
        {{0xB4, 0x01}, 0, 0, 4294967295u, EWINVAL},
        {{0xB4, 0x01, 0, 0, 0}, 0, 33, 4294967295u, EWINVAL},
        // Past the data.
        {{0xB4, 0x01}, 4, 13, 4294967295u, EWBUF2SHORT},
        {{}, 0, 1, 4294967295u, EWBUF2SHORT},
    };
    for (const auto& c : cases) {
        uint8_t dummy = 0;
        const uint8_t* data = c.bytes.empty() ? &dummy : c.bytes.data();
        int err = -1;
        EXPECT_EQ(U_BinBufferReadBitfield(data, c.bytes.size(), c.start, c.width, &err), c.value)
            << "start " << c.start << " width " << c.width << " size " << c.bytes.size();
        EXPECT_EQ(err, c.err) << "start " << c.start << " width " << c.width << " size " << c.bytes.size();
    }
}

TEST(BinaryTest, ReadBitfieldReadsOnlyTheBytesItReaches) {
    // A one-byte heap buffer: reading a second byte would be caught by the address sanitizer.
    uint8_t* one = static_cast<uint8_t*>(std::malloc(1));
    ASSERT_NE(one, nullptr);
    one[0] = 0xF0;
    int err = -1;
    // Start 4 and width 4 end exactly on the byte's last bit, the case where an off-by-one in the
    // byte count would reach for the next byte.
    EXPECT_EQ(U_BinBufferReadBitfield(one, 1, 4, 4, &err), 0xFu);
    EXPECT_EQ(err, 0);
    std::free(one);
}

// ---- hexadecimal text -----------------------------------------------------------------------

TEST(BinaryTest, HexaStrToBinBufferStatuses) {
    // One conversion into a caller's buffer. Text of odd length is refused before anything is
    // counted, so "0aF" reports 0 bytes, while a bad digit or a full buffer still reports the
    // bytes stored up to the end.
    struct Case {
        const char* text;
        size_t bufSz;
        int status;
        size_t count;
        std::string bytes;
    } cases[] = {
        {"0aFf", 4, 0, 2, "0AFF"},
        {"", 4, 0, 0, ""},
        {"0123456789abcdefABCDEF", 11, 0, 11, "0123456789ABCDEFABCDEF"},
        {"0aF", 4, EWINVAL, 0, ""},
        {"0G12", 4, EWMALFORMED, 2, "0F12"}, // the bad nibble is stored as 15, the rest goes on
        {"zz", 4, EWMALFORMED, 1, "FF"},
        {"0a0b0c", 2, EWBUF2SHORT, 2, "0A0B"},
        {"0G0b0c", 2, EWMALFORMED, 2, "0F0B"}, // a bad digit wins over the full buffer
        {"0a", 0, EWINVAL, 0, ""},
    };
    for (const auto& c : cases) {
        uint8_t buf[16];
        // The odd-length and zero-size rows expect 0 here, so the count has to be written on those
        // refusals too.
        size_t count = 99;
        EXPECT_EQ(U_HexaStrToBinBuffer(c.text, buf, c.bufSz, &count), c.status) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        // buf is uninitialised, so only the first count bytes may be read.
        EXPECT_EQ(Hex(buf, count), c.bytes) << c.text;
    }
    uint8_t buf[4];
    size_t count = 0;
    EXPECT_EQ(U_HexaStrToBinBuffer(nullptr, buf, 4, &count), EWINVAL);
    EXPECT_EQ(U_HexaStrToBinBuffer("00", nullptr, 4, &count), EWINVAL);
    EXPECT_EQ(U_HexaStrToBinBuffer("00", buf, 4, nullptr), EWINVAL);
}

// The allocating variant passes ownership of the bytes to the caller, who releases them with free.
// It is stricter than the fixed-buffer one: empty text is an error here, and a malformed digit
// yields no bytes at all instead of a partial result.
TEST(BinaryTest, HexaStrToBinBuffer2AllocatesOrLeavesNull) {
    uint8_t* buf = nullptr;
    size_t count = 0;
    EXPECT_EQ(U_HexaStrToBinBuffer2("DEADbeef", &buf, &count), 0);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Hex(buf, count), "DEADBEEF");
    std::free(buf);

    for (const char* bad : {"", "0", "abc", "0x12"}) {
        // Starts from a non-null address that did not come from malloc. If a failing call left it
        // in place, a caller that frees the result regardless would free a local variable.
        buf = reinterpret_cast<uint8_t*>(&count); // must be reset to null
        EXPECT_NE(U_HexaStrToBinBuffer2(bad, &buf, &count), 0) << bad;
        EXPECT_EQ(buf, nullptr) << bad;
    }
    EXPECT_EQ(U_HexaStrToBinBuffer2("0", &buf, &count), EWINVAL);
    // A "0x" prefix gets no special treatment: the length of four is even, so the text passes that
    // test and then fails on the x.
    EXPECT_EQ(U_HexaStrToBinBuffer2("0x12", &buf, &count), EWMALFORMED);
}

TEST(BinaryTest, BinBufferToHexaStrWithAndWithoutSeparator) {
    const uint8_t data[] = {0x0A, 0xFF};
    // Each byte takes two digits plus the separator, which also follows the last byte, and the
    // text needs one NUL. Two bytes with ":" therefore need 2 * 3 + 1 = 7 characters; with 6, only
    // the first whole group fits and count is 1. Without a separator the need is 5.
    struct Case {
        size_t textSz;
        const char* separator;
        int status;
        size_t count;
        const char* text;
    } cases[] = {
        {7, ":", 0, 2, "0A:FF:"}, {6, ":", EWBUF2SHORT, 1, "0A:"},    {5, nullptr, 0, 2, "0AFF"},
        {5, "", 0, 2, "0AFF"},    {4, nullptr, EWBUF2SHORT, 1, "0A"}, {64, " ", 0, 2, "0A FF "},
    };
    for (const auto& c : cases) {
        // Larger than the biggest textSz in the table, 64, so that text[c.textSz] below is a valid
        // element and still holds its 'x' if the call stayed within its limit.
        char text[80];
        std::memset(text, 'x', sizeof text);
        size_t count = 99;
        EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, c.textSz, &count, c.separator), c.status) << c.textSz;
        EXPECT_EQ(count, c.count) << c.textSz;
        EXPECT_STREQ(text, c.text) << c.textSz;
        EXPECT_EQ(text[c.textSz], 'x') << "wrote past the text size " << c.textSz;
    }
}

TEST(BinaryTest, BinBufferToHexaStrRefusals) {
    const uint8_t data[] = {0x0A, 0xFF};
    char text[8];
    // Room for no byte at all: 30070, and the text keeps what it held but for a NUL in its last
    // byte (no lone digit of the first byte).
    std::memset(text, 'x', sizeof text);
    size_t count = 9;
    // One group needs two digits, the separator and the NUL, four characters in all, so size 3
    // holds none. The NUL goes to index 2, leaving "xx" in front of it.
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, 3, &count, ":"), EWBUF2SHORT);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::string(text), "xx");
    // The count pointer is optional. With no separator a byte needs three characters, so size 2 is
    // again too small and the NUL moves to index 1.
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, 2, nullptr, nullptr), EWBUF2SHORT);
    EXPECT_EQ(std::string(text), "x");
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, 1, nullptr, nullptr), EWBUF2SHORT);
    EXPECT_EQ(text[0], '\0');

    // A separator may be at most one character long.
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, sizeof text, nullptr, "::"), EWINVAL);
    EXPECT_EQ(U_BinBufferToHexaStr(nullptr, 2, text, sizeof text, nullptr, nullptr), EWINVAL);
    EXPECT_EQ(U_BinBufferToHexaStr(data, 0, text, sizeof text, nullptr, nullptr), EWINVAL);
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, nullptr, sizeof text, nullptr, nullptr), EWINVAL);
    EXPECT_EQ(U_BinBufferToHexaStr(data, sizeof data, text, 0, nullptr, nullptr), EWINVAL);
}

TEST(BinaryTest, BinBufferToHexaStr2SizesTheTextExactly) {
    const uint8_t data[] = {0x01, 0xAB, 0x7F};
    char* text = nullptr;
    // The text is allocated for the caller to free. Here it takes 3 * 3 + 1 = 10 characters,
    // counting the trailing separator and the NUL.
    EXPECT_EQ(U_BinBufferToHexaStr2(data, sizeof data, &text, "-"), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "01-AB-7F-");
    // Must come before the next call, which overwrites text and would otherwise leak the first
    // allocation.
    std::free(text);
    EXPECT_EQ(U_BinBufferToHexaStr2(data, sizeof data, &text, nullptr), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "01AB7F");
    std::free(text);

    // One byte above the accepted maximum; the same vector is used below with 65535 bytes, which
    // succeeds.
    std::vector<uint8_t> big(65536, 0x5A);
    // A non-null start value makes the check for null below prove that the refusal reset the
    // pointer.
    text = reinterpret_cast<char*>(big.data());
    EXPECT_EQ(U_BinBufferToHexaStr2(big.data(), big.size(), &text, nullptr), EWINVAL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(U_BinBufferToHexaStr2(data, 0, &text, nullptr), EWINVAL);
    EXPECT_EQ(U_BinBufferToHexaStr2(data, sizeof data, &text, "ab"), EWINVAL);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(U_BinBufferToHexaStr2(big.data(), 65535, &text, " "), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 65535u * 3);
    std::free(text);
}

// ---- log dump -------------------------------------------------------------------------------

constexpr unsigned kLogModule = 9;

// The dump is a single line: the source in brackets, the byte count in parentheses, then the bytes
// as unseparated uppercase hex and a newline.
TEST(BinaryTest, LogDataShowsAllOfASmallBuffer) {
    tolmtest::LogCapture log(kLogModule);
    const uint8_t data[] = {0x00, 0x1F, 0xA0};
    U_LogData(kLogModule, U_LOG_INFO, data, sizeof data, "rx");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, U_LOG_INFO);
    EXPECT_EQ(lines[0].text, "[rx] (3) 001FA0\n");
}

TEST(BinaryTest, LogDataCutsALargeBufferWithAnEllipsis) {
    tolmtest::LogCapture log(kLogModule);
    // Of 3000 bytes only the first 2047 are printed, as 4094 digits followed by "...". The count
    // in parentheses stays 3000, so a reader can tell how much was left out.
    std::vector<uint8_t> data(3000, 0xC3);
    U_LogData(kLogModule, U_LOG_DEBUG, data.data(), data.size(), "frame");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string hex;
    for (int i = 0; i < 2047; ++i)
        hex += "C3";
    EXPECT_EQ(lines[0].text, "[frame] (3000) " + hex + "...\n");
}

TEST(BinaryTest, LogDataAssertsMissingArgumentsAndGoesOn) {
    tolmtest::LogCapture log(kLogModule);
    tolmtest::AssertCapture asserts;
    // All three conditions fail at once but sit in one assert, hence a count of 1. The call then
    // carries on, with an empty source name and no digits, and still logs its line.
    U_LogData(kLogModule, U_LOG_INFO, nullptr, 0, nullptr);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("data != NULL && dataSz > 0 && src != NULL"), std::string::npos);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "[] (0) \n");
}

// ---- bit order ------------------------------------------------------------------------------

TEST(BinaryTest, BitReversals) {
    EXPECT_EQ(U_ReverseBits(0x01), 0x80);
    // 0xB4 is 1011 0100; read backwards it is 0010 1101, or 0x2D. An asymmetric value like this
    // also catches a swap that moves only whole nibbles.
    EXPECT_EQ(U_ReverseBits(0xB4), 0x2D);
    EXPECT_EQ(U_ReverseBitsW16(1), 0x8000);
    EXPECT_EQ(U_ReverseBitsW16(0x1234), 0x2C48);
    EXPECT_EQ(U_ReverseBitsW32(1), 0x80000000u);
    EXPECT_EQ(U_ReverseBitsW32(0x12345678u), 0x1E6A2C48u);
    EXPECT_EQ(U_ReverseBitsW64(1), 0x8000000000000000ull);
    EXPECT_EQ(U_ReverseBitsW64(0x0123456789ABCDEFull), 0xF7B3D591E6A2C480ull);

    // Here the unit that moves is a group of two bits: the lowest group, bits 0 and 1, trades
    // places with bits 30 and 31.
    EXPECT_EQ(U_ReverseBitPairsW32(1), 1u << 30);
    EXPECT_EQ(U_ReverseBitPairsW32(2), 2u << 30);        // a group keeps its own bit order
    // 0xE4 is 11 10 01 00, held in the top four groups. Reversed, they land at the bottom as 00 01
    // 10 11, which is 0x1B.
    EXPECT_EQ(U_ReverseBitPairsW32(0xE4000000u), 0x1Bu); // groups 3 2 1 0 ... come out ... 0 1 2 3
    EXPECT_EQ(U_ReverseBitPairsW64(1), 1ull << 62);
    EXPECT_EQ(U_ReverseBitPairsW64(0x1Bull), 0xE400000000000000ull);
}

TEST(BinaryTest, NibbleAndWordReordering) {
    EXPECT_EQ(U_ReverseNibbles(0x12), 0x21);
    EXPECT_EQ(U_ReverseNibbles(0xF0), 0x0F);
    // All eight nibbles reverse their order across the word, while the bits inside each stay as
    // they were.
    EXPECT_EQ(U_ReverseNibblesW32(0x12345678u), 0x87654321u);
    EXPECT_EQ(U_SwapWordsW32(0x12345678u), 0x56781234u);
    // A word is 16 bits in both sizes, so the 64-bit form reverses four of them. Swapping 32-bit
    // halves alone would give 0x3333444411112222.
    EXPECT_EQ(U_SwapWordsW64(0x1111222233334444ull), 0x4444333322221111ull);
}

// Applying each of these functions twice must return the input. A function that did nothing would
// pass as well, so the fixed results in the two tests above are needed alongside this one.
TEST(BinaryTest, ReversalsAreInvolutions) {
    const uint64_t samples[] = {0, 1, 0x0123456789ABCDEFull, 0xFEDCBA9876543210ull, UINT64_MAX, 0x8000000000000001ull};
    for (uint64_t v : samples) {
        // Keeps the low half for the 32-bit functions: 0x0123456789ABCDEF becomes 0x89ABCDEF, and
        // 0x8000000000000001 becomes 1.
        uint32_t v32 = static_cast<uint32_t>(v);
        EXPECT_EQ(U_ReverseBitsW64(U_ReverseBitsW64(v)), v);
        EXPECT_EQ(U_ReverseBitPairsW64(U_ReverseBitPairsW64(v)), v);
        EXPECT_EQ(U_SwapWordsW64(U_SwapWordsW64(v)), v);
        EXPECT_EQ(U_ReverseBitsW32(U_ReverseBitsW32(v32)), v32);
        EXPECT_EQ(U_ReverseBitPairsW32(U_ReverseBitPairsW32(v32)), v32);
        EXPECT_EQ(U_ReverseNibblesW32(U_ReverseNibblesW32(v32)), v32);
        EXPECT_EQ(U_SwapWordsW32(U_SwapWordsW32(v32)), v32);
    }
}

} // namespace

} // namespace binary_test
