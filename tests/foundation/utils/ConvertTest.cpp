#include "foundation/utils/Convert.h"

#include "foundation/base/Status.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace convert_test {

namespace {

using namespace UtilsCpp;

TEST(ConvertTest, ConstantStrings) {
    EXPECT_EQ(TrueString, "true");
    EXPECT_EQ(FalseString, "false");
    EXPECT_TRUE(EmptyString.empty());
}

TEST(ConvertTest, StringToBoolAcceptsDigitsThenWords) {
    struct Case {
        std::string text;
        bool value;
        int err;
    } cases[] = {
        {"0", false, 0},
        {"1", true, 0},
        {" 1", true, 0},
        {"\t\n0", false, 0},
        {"true", true, 0},
        {"false", false, 0},
        {"  true", true, 0},
        // What follows the recognised value is ignored.
        {"1abc", true, 0},
        {"0 trailing", false, 0},
        {"true.", true, 0},
        {"false!", false, 0},
        // Failures.
        {"", false, EWINVAL},
        {"TRUE", false, EWINVAL},
        {"True", false, EWINVAL},
        {"yes", false, EWINVAL},
        {"2", false, EWINVAL},
        {"10", false, EWINVAL},
        {"-1", false, EWINVAL},
        {"tru", false, EWINVAL},
        {" ", false, EWINVAL},
    };
    for (const auto& c : cases) {
        int err = -1;
        EXPECT_EQ(StringToBool(c.text, &err), c.value) << '"' << c.text << '"';
        EXPECT_EQ(err, c.err) << '"' << c.text << '"';
    }
    EXPECT_TRUE(StringToBool("1"));
    EXPECT_FALSE(StringToBool("nope"));
}

TEST(ConvertTest, StringConverterExDecodesHexadecimalBytes) {
    const StringConverterEx converter;
    std::vector<uint8_t> value{0x55};
    int err = -1;
    converter.From(value, "0aFf10", 6, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, (std::vector<uint8_t>{0x0A, 0xFF, 0x10}));

    // A length beyond the text leaves room that is not kept.
    converter.From(value, "c0de", 10, &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, (std::vector<uint8_t>{0xC0, 0xDE}));
}

TEST(ConvertTest, StringConverterExLeavesTheValueOnFailure) {
    const StringConverterEx converter;
    const std::vector<uint8_t> before{0x01, 0x02};
    struct Case {
        const char* text;
        unsigned len;
        int err;
    } cases[] = {
        {"0G", 2, EWMALFORMED},
        {"abc", 3, EWINVAL},        // odd length
        {"0a0b0c", 4, EWBUF2SHORT}, // a length shorter than the text gives room for 2 bytes only
        {"", 0, EWINVAL},           // no room at all
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> value = before;
        int err = -1;
        converter.From(value, c.text, c.len, &err);
        EXPECT_EQ(err, c.err) << c.text;
        EXPECT_EQ(value, before) << c.text;
    }
}

TEST(ConvertTest, StringConverterExAssertsNullArguments) {
    const StringConverterEx converter;
    std::vector<uint8_t> value{0x01};
    tolmtest::AssertCapture asserts;
    int err = 0;
    converter.From(value, nullptr, 4, &err);
    EXPECT_EQ(err, EWINVAL);
    converter.From(value, "00", 2, nullptr);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[0].find("str != NULL && err != NULL"), std::string::npos);
}

} // namespace

} // namespace convert_test
