#include "platform/Vorna.h"

#include <gtest/gtest.h>

TEST(Vorna, ConstructedWithNothingBound) {
    platform::Vorna vorna;
    EXPECT_EQ(vorna.getDeviceScanner(), nullptr);
    EXPECT_EQ(vorna.getScriptManager(), nullptr);
    EXPECT_EQ(vorna.getSerialHal(0), nullptr);
}
