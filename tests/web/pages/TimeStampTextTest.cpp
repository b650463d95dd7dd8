/*
 * Checks how a time stamp in milliseconds is turned into a text relative to a given current time.
 * Ages under ten days give a count in a unit that grows with the age, older ones a local date, and
 * a zero or future stamp gives "never".
 */
#include "web/pages/TimeStampText.h"

#include "support/ScopedTz.h"

#include <gtest/gtest.h>

#include <limits>

namespace time_stamp_text_test {

namespace {

TEST(ConvertTimeStamp, AgesByTheirUnit) {
    const long long now = 1700000000000LL;
    constexpr long long kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;
    const struct {
        long long age;
        const char* text;
    } cases[] = {
        {0, "now"},
        {999, "now"},
        {1000, "1 sec ago"},
        {119999, "119 sec ago"},
        {120000, "2 min ago"},
        {2 * kHour - 1, "119 min ago"},
        {2 * kHour, "2 hours ago"},
        {120 * kHour, "5 days ago"},
        {9 * kDay + 23 * kHour, "9 days ago"},
        {-1, "never"},
    };
    // A unit lasts until two of the next are full: 119999 ms is still 119 sec, 120000 ms is 2 min.
    for (const auto& c : cases)
        EXPECT_EQ(http::convertTimeStamp(now - c.age, now), c.text) << c.age;
    EXPECT_EQ(http::convertTimeStamp(0, now), "never");
}

TEST(ConvertTimeStamp, TenDaysAndMoreGiveTheLocalDateWithoutOverflow) {
    // The date is local, so the zone is fixed to keep the expected days stable.
    tolmtest::ScopedTz tz("UTC");
    const long long now = 1700000000000LL; // 2023-11-14T22:13:20Z
    EXPECT_EQ(http::convertTimeStamp(now - 10LL * 86400000, now), "2023-11-04");
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();
    // The farthest past against the farthest future: the date, not a wrapped difference.
    EXPECT_EQ(http::convertTimeStamp(kMin, kMax), "-292275055-05-16");
    EXPECT_EQ(http::convertTimeStamp(1, now), "1970-01-01");
    EXPECT_EQ(http::convertTimeStamp(kMax, now), "never");
    EXPECT_EQ(http::convertTimeStamp(now, kMin), "never");
    // A negative stamp is still valid when it lies before the current time.
    EXPECT_EQ(http::convertTimeStamp(-5000, 0), "5 sec ago");
}

} // namespace

} // namespace time_stamp_text_test
