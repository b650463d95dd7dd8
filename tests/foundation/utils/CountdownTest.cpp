#include "foundation/utils/Countdown.h"

#include "foundation/base/IOGeneric.h"
#include "foundation/base/Time.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace countdown_test {

namespace {

using Countdown = UtilsCpp::CountdownBase<unsigned int, false>;

TEST(CountdownTest, RemainingTimeFallsToZero) {
    Countdown c(300);
    unsigned first = c.GetRemainingTime();
    EXPECT_LE(first, 300u);
    EXPECT_GE(first, 200u);
    U_Sleep(120);
    unsigned second = c.GetRemainingTime();
    EXPECT_LE(second, first - 120);
    U_Sleep(200);
    EXPECT_EQ(c.GetRemainingTime(), 0u);
    EXPECT_EQ(Countdown(0).GetRemainingTime(), 0u);
}

TEST(CountdownTest, InfiniteNeverEnds) {
    Countdown c(U_INFINITE_TIMEOUT);
    U_Sleep(20);
    EXPECT_EQ(c.GetRemainingTime(), U_INFINITE_TIMEOUT);
}

TEST(CountdownTest, RestartTakesANewStart) {
    Countdown c(50);
    U_Sleep(80);
    EXPECT_EQ(c.GetRemainingTime(), 0u);
    c.Restart(1000);
    EXPECT_GT(c.GetRemainingTime(), 800u);
    c.Restart(U_INFINITE_TIMEOUT);
    EXPECT_EQ(c.GetRemainingTime(), U_INFINITE_TIMEOUT);
}

TEST(CountdownTest, DurationBeyondTheLargestFiniteLimitIsAsserted) {
    tolmtest::AssertCapture asserts;
    Countdown ok(U_MAX_TIMEOUT);
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_GT(ok.GetRemainingTime(), U_MAX_TIMEOUT - 1000);

    Countdown big(U_INFINITE_TIMEOUT - 1);
    ASSERT_EQ(asserts.count(), 1u);
    std::string msg = asserts.messages()[0];
    EXPECT_NE(msg.find("m_countdown <= U_MAX_TIMEOUT || m_countdown == U_INFINITE_TIMEOUT"), std::string::npos);
    EXPECT_NE(msg.find("CountdownBase"), std::string::npos) << msg;
    EXPECT_GT(big.GetRemainingTime(), U_MAX_TIMEOUT + 50000) << "kept as given";

    big.Restart(U_MAX_TIMEOUT + 2);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("Restart"), std::string::npos) << asserts.messages()[1];
}

} // namespace

} // namespace countdown_test
