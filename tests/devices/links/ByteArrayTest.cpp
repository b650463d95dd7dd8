/*
 * Checks that a ByteArray owns its bytes: arrays made from a size start zeroed, arrays made from a
 * buffer are copies, and refused arguments give size 0 with one assert each.
 */
#include "devices/links/ByteArray.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace byte_array_test {

namespace {

TEST(ByteArray, ZeroFilledArraysAlwaysHaveStorage) {
    for (int size : {0, 1, 4, 300}) {
        ByteArray array(size);
        EXPECT_EQ(array.getSize(), size);
        ASSERT_NE(array.getData(), nullptr);
        for (int i = 0; i < size; ++i)
            EXPECT_EQ(array.getData()[i], 0) << size << " " << i;
    }
}

TEST(ByteArray, ACopyIsIndependentOfItsSource) {
    uint8_t source[3] = {1, 2, 3};
    ByteArray array(source, 3);
    // The source changes after the copy was made, so element 0 must still read 1.
    source[0] = 9;
    ASSERT_EQ(array.getSize(), 3);
    EXPECT_EQ(array.getData()[0], 1);
    EXPECT_EQ(array.getData()[2], 3);
}

TEST(ByteArray, BrokenPreconditionsAreAssertedAndGiveAnEmptyArray) {
    tolmtest::AssertCapture capture;
    ByteArray negative(-1);
    EXPECT_EQ(negative.getSize(), 0);
    EXPECT_NE(negative.getData(), nullptr);
    uint8_t byte = 1;
    // Making an array from a buffer requires a length above 0, so 0 is refused even with a valid
    // pointer. The size-only form accepts 0.
    ByteArray none(&byte, 0);
    ByteArray null(nullptr, 2);
    EXPECT_EQ(none.getSize(), 0);
    EXPECT_EQ(null.getSize(), 0);
    EXPECT_NE(null.getData(), nullptr);
    ASSERT_EQ(capture.count(), 3u);
    EXPECT_NE(capture.messages()[0].find("size >= 0"), std::string::npos);
    EXPECT_NE(capture.messages()[1].find("m_size > 0"), std::string::npos);
    EXPECT_NE(capture.messages()[2].find("data != nullptr"), std::string::npos);
}

} // namespace

} // namespace byte_array_test
