/*
 * Checks ticks counted from local midnight, midnights in whole days since 1970, and short texts
 * for durations. The tick tests share a fixture that sets the time zone of the process and
 * restores it, so calendar times give the same seconds on any machine. Their rows hold a start
 * time, the last tick up to it and the next tick from it on. The other two tests are tables that
 * need no zone.
 */
#include "foundation/utils/Time.h"

#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace time_test {

namespace {

using tolmtest::AssertCapture;
using UtilsCpp::TimePattern;

// Central European time with its daylight-saving rules, written out so that no zone database is
// needed; the previous zone comes back afterwards.
class TimePatternTest : public ::testing::Test {
protected:
    TimePatternTest() {
        // Copied into a string, because the pointer from getenv may not survive the setenv that
        // follows.
        if (const char* old = getenv("TZ"))
            m_old = old;
        // POSIX counts offsets westward, so CET-1 is one hour ahead of UTC; M3.5.0 and M10.5.0 are
        // the last Sundays of March and October.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    ~TimePatternTest() override {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static long Local(int year, int month, int day, int hour, int minute, int second = 0) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // -1 lets mktime find out from the zone rules whether summer time applies at that moment.
        t.tm_isdst = -1;
        return static_cast<long>(mktime(&t));
    }

    std::optional<std::string> m_old;
    AssertCapture m_asserts;
};

TEST_F(TimePatternTest, RefusesPeriodsOutsideOneDay) {
    for (unsigned period : {0u, 86401u, 4000000000u}) {
        try {
            TimePattern p(period);
            ADD_FAILURE() << period;
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_EQ(e.GetCode(), EWINVAL);
            EXPECT_NE(std::string(e.what()).find("TimePattern"), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(TimePattern(1));
    EXPECT_NO_THROW(TimePattern(86400));
}

TEST_F(TimePatternTest, TicksFromLocalMidnight) {
    struct Case {
        unsigned period;
        // Seconds since 1970. A tick that falls on `from` itself is both the last and the next.
        // With a period of 25200 s the ticks are at 0, 7, 14 and 21 h; from 22:00 the next is
        // midnight, not 28 h.
        long from, last, next;
    } cases[] = {
        {3600, Local(2024, 6, 12, 10, 30), Local(2024, 6, 12, 10, 0), Local(2024, 6, 12, 11, 0)},
        {3600, Local(2024, 6, 12, 10, 0), Local(2024, 6, 12, 10, 0), Local(2024, 6, 12, 10, 0)},
        {3600, Local(2024, 6, 12, 23, 59, 59), Local(2024, 6, 12, 23, 0), Local(2024, 6, 13, 0, 0)},
        {3600, Local(2024, 6, 12, 0, 0), Local(2024, 6, 12, 0, 0), Local(2024, 6, 12, 0, 0)},
        {900, Local(2024, 1, 5, 8, 14, 59), Local(2024, 1, 5, 8, 0), Local(2024, 1, 5, 8, 15)},
        // a period that does not divide the day starts again at midnight
        {7 * 3600, Local(2024, 6, 12, 15, 0), Local(2024, 6, 12, 14, 0), Local(2024, 6, 12, 21, 0)},
        {7 * 3600, Local(2024, 6, 12, 22, 0), Local(2024, 6, 12, 21, 0), Local(2024, 6, 13, 0, 0)},
        {86400, Local(2024, 6, 12, 0, 0, 1), Local(2024, 6, 12, 0, 0), Local(2024, 6, 13, 0, 0)},
        {86400, Local(2024, 6, 12, 0, 0), Local(2024, 6, 12, 0, 0), Local(2024, 6, 12, 0, 0)},
    };
    for (const Case& c : cases) {
        TimePattern p(c.period);
        EXPECT_EQ(p.GetLastTick(c.from), c.last) << c.period << " " << c.from;
        EXPECT_EQ(p.GetNextTick(c.from), c.next) << c.period << " " << c.from;
    }
    EXPECT_EQ(m_asserts.count(), 0u);
}

TEST_F(TimePatternTest, DaysOfTwentyThreeAndTwentyFiveHoursEndAtTheNextMidnight) {
    struct Case {
        unsigned period;
        long from, last, next;
    } cases[] = {
        // 31 March 2024 lasts 23 hours: 21 h after midnight is 22:00, and the day ends at
        // midnight, not at 1:00 the next day.
        {7 * 3600, Local(2024, 3, 31, 22, 30), Local(2024, 3, 31, 22, 0), Local(2024, 4, 1, 0, 0)},
        {3600, Local(2024, 3, 31, 23, 30), Local(2024, 3, 31, 23, 0), Local(2024, 4, 1, 0, 0)},
        // 27 October 2024 lasts 25 hours: its last hour is still part of it.
        {3600, Local(2024, 10, 27, 23, 30), Local(2024, 10, 27, 23, 0), Local(2024, 10, 28, 0, 0)},
        {7 * 3600, Local(2024, 10, 27, 22, 30), Local(2024, 10, 27, 20, 0), Local(2024, 10, 28, 0, 0)},
    };
    // In the fourth row one hour of the night comes twice, so 22:30 is 23.5 h after midnight. The
    // last tick, at 21 h, reads 20:00 on the clock, and the next, due at 28 h, is cut to the
    // midnight after 25 h.
    for (const Case& c : cases) {
        TimePattern p(c.period);
        EXPECT_EQ(p.GetLastTick(c.from), c.last) << c.period << " " << c.from;
        EXPECT_EQ(p.GetNextTick(c.from), c.next) << c.period << " " << c.from;
    }
    // The base library's local midnight reports these days on its own; the ticks add nothing.
    for (const std::string& m : m_asserts.messages())
        EXPECT_EQ(m.find("utils/Time.cpp"), std::string::npos) << m;
}

TEST(Time, MidnightInWholeDaysSince1970) {
    // -1 lies in the day before 1970 and gives -86400: the result is rounded down, not towards
    // zero. The last pair goes from noon to its midnight, 43200 s earlier.
    const long cases[][2] = {
        {0, 0}, {86399, 0}, {86400, 86400}, {-1, -86400}, {-86400, -86400}, {-86401, -172800}, {1718193600, 1718150400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UtilsCpp::GetMidnight_DontUseThat(c[0]), c[1]) << c[0];
}

TEST(Time, DurationsForHumans) {
    struct Case {
        unsigned ms;
        const char* text;
    } cases[] = {
        {0, "0ms"},
        {999, "999ms"},
        {1000, "1s"},
        {1500, "1s 500ms"},
        {2000, "2s"},
        {59999, "59s 999ms"},
        {60000, "1mn"},
        {61500, "1mn 1s"},
        {120999, "2mn"},
        {3599999, "59mn 59s"},
        {3600000, "1h"},
        {3660000, "1h 1mn"},
        {3661999, "1h 1mn"},
        {25 * 3600000u, "25h"},
        {4294967295u, "1193h 2mn"},
    };
    // Two units at most, and the rest is dropped without rounding: 120999 ms is 2 mn, 0 s and 999
    // ms, and gives "2mn". Hours do not turn into days, so the largest value gives 1193 h.
    for (const Case& c : cases)
        EXPECT_EQ(UtilsCpp::GetDurationForHuman(c.ms), c.text) << c.ms;
}

} // namespace

} // namespace time_test
