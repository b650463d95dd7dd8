/*
 * Checks the converter readers against plain files laid out like the kernel's IIO tree inside a
 * sandbox root, with a recording GPIO in place of a real line. A test writes a count file first
 * and then builds a reader over it, because construction already demands that the channel exists.
 * Later reads go back to the file, so rewriting or removing it changes what the same reader
 * reports. The GPIO recorder shows which lines were requested and how.
 */
#include "foundation/utils/Adc.h"

#include "foundation/utils/Exceptions.h"
#include "support/SandboxGpio.h"
#include "support/SandboxRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace adc_test {

namespace {

using tolmtest::SandboxGpio;
using tolmtest::SandboxRoot;
using tolmtest::ScopedGpioRecorder;
using UtilsCpp::StandardADC;
using VoltageCurrentADC = UtilsCpp::VoltageCurrentADC<SandboxGpio>;

// A fake converter: raw files under the sandbox's /sys/bus/iio/devices.
class AdcTest : public ::testing::Test {
protected:
    // Writing again for the same device and channel replaces the count under a reader that is
    // already built. The returned path is the one a test can pass to remove().
    std::string Raw(int device, int channel, const std::string& content) const {
        return m_root.dir().write("sys/bus/iio/devices/iio:device" + std::to_string(device) + "/in_voltage" +
                                      std::to_string(channel) + "_raw",
                                  content);
    }

    SandboxRoot m_root;
    ScopedGpioRecorder m_recorder;
};

TEST_F(AdcTest, ReadsTheRawCountAnewEachTime) {
    std::string path = Raw(0, 4, "1000\n");
    StandardADC adc(4, 0, 0.5f);
    // The reader reports the path without the sandbox prefix.
    EXPECT_EQ(adc.GetRawPath(), "/sys/bus/iio/devices/iio:device0/in_voltage4_raw");
    EXPECT_EQ(adc.GetValue(), 1000u);
    EXPECT_EQ(adc.GetScaleCoef(), 0.5f);
    // Leading blanks and a missing line feed are both accepted.
    Raw(0, 4, "  4095");
    EXPECT_EQ(adc.GetValue(), 4095u);
    // The largest 32-bit count; one more is refused with EWRANGE in the test of unreadable counts.
    Raw(0, 4, "4294967295\n");
    EXPECT_EQ(adc.GetValue(), 4294967295u);
}

TEST_F(AdcTest, RefusesNegativeNumbersAndMissingChannels) {
    // Channel 0 of device 0 exists, so in the first loop only the negative number can be the
    // cause.
    Raw(0, 0, "1\n");
    for (auto [channel, device] : {std::pair{-1, 0}, std::pair{0, -1}}) {
        try {
            StandardADC adc(channel, device, 1.0f);
            ADD_FAILURE();
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_EQ(e.GetCode(), EWINVAL);
            EXPECT_NE(std::string(e.what()).find("StandardADC"), std::string::npos) << e.what();
        }
    }
    // Device 0 exists but lacks channel 1, while device 3 has no folder at all; both must end in
    // the same exception.
    for (auto [channel, device] : {std::pair{1, 0}, std::pair{0, 3}}) {
        try {
            StandardADC adc(channel, device, 1.0f);
            ADD_FAILURE();
        } catch (const UtilsCpp::FileNotFoundException& e) {
            EXPECT_EQ(e.GetCode(), EWNOFILE);
            std::string what = e.what();
            EXPECT_NE(what.find("StandardADC"), std::string::npos) << what;
            EXPECT_NE(what.find("iio:device" + std::to_string(device) + "/in_voltage" + std::to_string(channel)),
                      std::string::npos)
                << what;
        }
    }
}

TEST_F(AdcTest, UnreadableCountsThrowTheStatus) {
    std::string path = Raw(1, 2, "1\n");
    // Built while the file is still good, so the failures below come from GetValue(). The one
    // reader serves all the cases.
    StandardADC adc(2, 1, 1.0f);
    struct Case {
        const char* content;
        int code;
    } cases[] = {
        {"abc\n", EWINVAL},                          // not a number
        {"12x\n", EWINVAL},                          // not only a number
        {"-5\n", EWRANGE},                           // no sign for a count
        {"4294967296\n", EWRANGE},                   // beyond 32 bits
        {"", EWEOF},                                 // empty
        {" \n", EWEOF},                              // no word
        {"123456789012345678901234567890", EWRANGE}, // a word longer than any count
    };
    for (const Case& c : cases) {
        Raw(1, 2, c.content);
        try {
            adc.GetValue();
            ADD_FAILURE() << c.content;
        } catch (const UtilsCpp::SystemException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << c.content;
            EXPECT_NE(std::string(e.what()).find("[SystemException]"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("GetValue"), std::string::npos);
        }
    }
    // A file that vanishes after construction gives the system's ENOENT, not the EWNOFILE of the
    // constructor.
    remove(path.c_str());
    try {
        adc.GetValue();
        ADD_FAILURE();
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
    }
}

TEST_F(AdcTest, VoltageCurrentCoefficientFollowsTheLine) {
    Raw(0, 3, "2000\n");
    for (int level : {1, 0}) {
        // Without this the second pass would also count the line made by the first.
        m_recorder->Clear();
        // In order: line, level that selects current, channel, device, voltage coefficient,
        // current coefficient.
        VoltageCurrentADC adc({7, level, 3, 0, 0.25f, 0.01f});
        auto made = m_recorder->Ops("make");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].gpio, 7);
        EXPECT_EQ(made[0].label, "VoltageCurrentADC_7");
        // The line is requested as an output that already stands at the current level.
        EXPECT_FALSE(made[0].input);
        EXPECT_EQ(made[0].value, level);
        EXPECT_EQ(adc.GetCurrentLevel(), level);
        // The voltage level is the opposite one: 1 gives 0 and 0 gives 1.
        EXPECT_EQ(adc.GetVoltageLevel(), level == 0 ? 1 : 0);

        adc.GetGpio().DoSetValue(adc.GetVoltageLevel());
        EXPECT_EQ(adc.GetScaleCoef(), 0.25f) << level;
        adc.GetGpio().DoSetValue(adc.GetCurrentLevel());
        EXPECT_EQ(adc.GetScaleCoef(), 0.01f) << level;
        // The coefficient is that of the line as it stands, whoever set it.
        SandboxGpio::SetLevel(7, level == 0 ? 1 : 0);
        EXPECT_EQ(adc.GetScaleCoef(), 0.25f) << level;
        // The line selects only the coefficient; the count is returned unscaled.
        EXPECT_EQ(adc.GetValue(), 2000u);
    }
}

TEST_F(AdcTest, VoltageCurrentInputWithoutChannelMakesNoLine) {
    EXPECT_THROW(VoltageCurrentADC({7, 1, 3, 5, 1.0f, 1.0f}), UtilsCpp::FileNotFoundException);
    EXPECT_THROW(VoltageCurrentADC({7, 1, -3, 0, 1.0f, 1.0f}), UtilsCpp::InvalidArgumentException);
    // No line was requested, so the converter's arguments are checked before the GPIO is touched.
    EXPECT_TRUE(m_recorder->Ops().empty());
}

} // namespace

} // namespace adc_test
