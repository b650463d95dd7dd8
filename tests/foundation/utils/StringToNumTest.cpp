/*
 * Checks that text becomes a number of the requested type with its exact value, and that text
 * which does not fit throws a ConvertException carrying the parser's status.
 */
#include "foundation/utils/StringToNum.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace string_to_num_test {

namespace {

using namespace UtilsCpp;

TEST(StringToNumTest, ParsesOrThrowsTheParserStatus) {
    EXPECT_EQ(StringToNum<uint8_t>("255"), 255);
    EXPECT_EQ(StringToNum<int16_t>("-300"), -300);
    EXPECT_EQ(StringToNum<uint32_t>("4000000000"), 4000000000u);
    EXPECT_EQ(StringToNum<int64_t>("-9000000000"), -9000000000LL);
    EXPECT_DOUBLE_EQ(StringToNum<double>("2.5"), 2.5);

    // As uint8_t, 300 and -1 are numbers outside 0 to 255 and give EWRANGE. Trailing letters, an
    // empty text and a hexadecimal prefix are no decimal number at all and give EWINVAL.
    struct Case {
        const char* text;
        int code;
    } cases[] = {{"300", EWRANGE}, {"-1", EWRANGE}, {"12x", EWINVAL}, {"", EWINVAL}, {"0x10", EWINVAL}};
    for (const Case& c : cases) {
        try {
            StringToNum<uint8_t>(c.text);
            ADD_FAILURE() << c.text << ": no exception";
        } catch (const ConvertException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.text;
            EXPECT_NE(std::string(e.what()).find("Thrown in StringToNum()"), std::string::npos) << e.what();
        }
    }

    // A view that is not followed by a NUL is asserted and never read past its end.
    tolmtest::AssertCapture asserts;
    // The view covers "12" while the next byte is '3': parsing on to the NUL would give 123.
    std::string_view head = std::string_view("123").substr(0, 2);
    EXPECT_EQ(StringToNum<int32_t>(head), 12);
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find("IsNullTerminated(str)"), std::string::npos);
}

} // namespace

} // namespace string_to_num_test
