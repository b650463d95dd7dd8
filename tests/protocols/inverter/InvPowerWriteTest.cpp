/*
 * Checks the conversions behind a power write: a double becomes a saturated uint32_t whose low
 * byte powerByte returns, and a text such as 13-136 becomes a command and sub-command, with
 * malformed text refused by an exception.
 */
#include "protocols/inverter/InvPowerWrite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace inv_power_write_test {

namespace {

TEST(InvPowerWrite, PowerByteTruncatesSaturatesAndKeepsTheLowByte) {
    struct Case {
        double value;
        uint32_t full;
        uint8_t byte;
    };
    // 300 fits 32 bits but not 8, so its byte is 300 - 256 = 44. NaN and negatives must give 0:
    // C++ leaves their direct conversion to unsigned undefined.
    const Case cases[] = {{55.9, 55, 55},
                          {300, 300, 44},
                          {-5, 0, 0},
                          {0, 0, 0},
                          {100, 100, 100},
                          {std::nan(""), 0, 0},
                          {1e12, 4294967295u, 255},
                          {std::numeric_limits<double>::infinity(), 4294967295u, 255},
                          {-std::numeric_limits<double>::infinity(), 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(inv::powerValue(c.value), c.full) << c.value;
        EXPECT_EQ(inv::powerByte(c.value), c.byte) << c.value;
    }
}

TEST(InvPowerWrite, DeltaCommandPair) {
    auto pair = inv::splitDeltaCommand("13-136");
    EXPECT_EQ(pair.command, 13u);
    EXPECT_EQ(pair.subCommand, 136u);
    // Without a dash the one number serves as both parts.
    auto single = inv::splitDeltaCommand("12");
    EXPECT_EQ(single.command, 12u);
    EXPECT_EQ(single.subCommand, 12u);
    for (const char* bad : {"12-", "-5", "", "a-1", "1-b", " 1-2", "1-2x", "1--2"})
        EXPECT_THROW(inv::splitDeltaCommand(bad), std::invalid_argument) << bad;
    // Well-formed but too large: another exception type than for malformed text.
    EXPECT_THROW(inv::splitDeltaCommand("1-999999999999999999999999"), std::out_of_range);
}

} // namespace

} // namespace inv_power_write_test
