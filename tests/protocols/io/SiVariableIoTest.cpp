/*
 * Checks how a raw 32-bit reading becomes text, number and bytes once its header's scale and
 * offset are applied. Values are built on headers from one helper, whose action code decides what
 * the header reports as ignored or aggregated. The scaling function is then tested alone, for
 * neutral and for non-finite coefficients.
 */
#include "protocols/io/SiVariableIo.h"

#include "devices/model/IoConfig.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace si_variable_io_test {

namespace {

// The name "analog1" expected further down comes from the first two IoConfig arguments, and the
// data index from the third.
std::shared_ptr<io::SiVariableHeaderIo> Header(double scale, double offset, int action = 4) {
    auto config = std::make_shared<io::IoConfig>("analog", 1, 3);
    config->m_scale = scale;
    config->m_offset = offset;
    config->m_action = action;
    config->m_tag = "A1";
    return std::make_shared<io::SiVariableHeaderIo>(config);
}

int64_t NowMs() {
    using namespace std::chrono;
    // Wall-clock time since the epoch, to be comparable with getTimestamp(); a steady clock counts
    // from another origin.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(SiVariableIo, TextNumberAndBinaryForms) {
    // The value is raw * scale + offset and its text has six decimals: 1234 * 2 + 0.5 gives
    // 2468.500000. The bytes hold the unscaled number, highest byte first: 1234 is 0x04D2.
    struct Case {
        double scale, offset;
        uint32_t raw;
        const char* rawText;
        const char* text;
        double value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {2, 0.5, 1234, "1234", "2468.500000", 2468.5, {0x00, 0x00, 0x04, 0xD2}},
        // The scale enters as the single-precision 0.1.
        {0.1, 0, 10, "10", "1.000000", 1.0000000149011612, {0x00, 0x00, 0x00, 0x0A}},
        {1, 0, 4294967295u, "4294967295", "4294967295.000000", 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {1, 0, 0, "0", "0.000000", 0.0, {0, 0, 0, 0}},
        {-1, -0.25, 3, "3", "-3.250000", -3.25, {0, 0, 0, 3}},
        {1, 0, 16909060, "16909060", "16909060.000000", 16909060.0, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        const int64_t before = NowMs();
        io::SiVariableIo value(Header(c.scale, c.offset), c.raw);
        const int64_t after = NowMs();
        EXPECT_EQ(c.rawText, value.getRawValue());
        EXPECT_EQ(c.text, value.getStringValue()) << c.raw;
        EXPECT_EQ(c.value, value.getDoubleValue()) << c.raw;
        EXPECT_EQ(static_cast<double>(c.raw), value.getRawDoubleValue());
        EXPECT_EQ(c.bytes, value.getRawValueAsBinBuffer()) << c.raw;
        // The clock was read on both sides of the construction. Equality is allowed because all
        // three readings may fall in the same millisecond.
        EXPECT_GE(value.getTimestamp(), before);
        EXPECT_LE(value.getTimestamp(), after);
        EXPECT_FALSE(value.isNull());
        EXPECT_TRUE(value.isValidValue());
    }
}

TEST(SiVariableIo, HeaderAnswersComeFromTheRecordAndAValueIsNeverIgnored) {
    // With action 0 the header reports itself ignored while the value made from it does not, so
    // callers must ask the header.
    io::SiVariableIo ignored(Header(1, 0, 0), 7);
    EXPECT_FALSE(ignored.isIgnored());
    EXPECT_TRUE(ignored.getHeader()->isIgnored());
    EXPECT_EQ("analog1", ignored.getName());
    EXPECT_EQ("A1", ignored.getTag());
    EXPECT_EQ(3, ignored.getDataIndex());
    EXPECT_EQ(Common::VAR2_UINT32, ignored.getType());
    io::SiVariableIo aggregated(Header(1, 0, 7), 7);
    EXPECT_TRUE(aggregated.isAggregated());
    EXPECT_TRUE(aggregated.isVariable67());
}

TEST(ScaleIoValue, NeutralCoefficientsLeaveTheValueExactAndNonFiniteOnesAreAsserted) {
    // 123456789 has no exact single-precision form, so an exact result shows that the value itself
    // is not narrowed as the scale is.
    EXPECT_EQ(123456789.0, io::scaleIoValue(123456789.0, 1.0, 0.0));
    // A scale that narrows to 1.0f is not applied.
    EXPECT_EQ(4294967295.0, io::scaleIoValue(4294967295.0, 1.00000001, 0.0));
    tolmtest::AssertCapture asserts;
    (void)io::scaleIoValue(1.0, 1e300, 0.0); // infinite once narrowed
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("IsValidToApply()"));
}

} // namespace

} // namespace si_variable_io_test
