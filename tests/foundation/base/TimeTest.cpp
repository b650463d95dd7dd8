/*
 * Checks tick counts, sleeping, local midnight and time formatting against references computed
 * independently: the monotonic clock, epoch seconds worked out by hand, and literal texts. Clock
 * results cannot be predicted exactly, so those tests bracket a call between two readings or bound
 * the elapsed time. The midnight tests pin the time zone and also count captured assertions, which
 * covers both the result and the function's own consistency check. The signal test replaces the
 * process-wide SIGUSR1 handler for its duration.
 */
#include "foundation/base/Time.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/ScopedTz.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace time_test {

namespace {

using tolmtest::AssertCapture;

uint64_t MonotonicMsNow() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Atomic because the handler updates it asynchronously, where an ordinary int would not be
// allowed.
std::atomic<int> s_signals{0};
void CountSignal(int) {
    s_signals++;
}

// A no-op SIGUSR1 handler without SA_RESTART, so that the signal interrupts blocking calls.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = CountSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        // Must be in place before any thread sends SIGUSR1, whose default action ends the process.
        // The former disposition is kept for the destructor.
        sigaction(SIGUSR1, &sa, &m_old);
        s_signals = 0;
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &m_old, nullptr); }

private:
    struct sigaction m_old {};
};

using tolmtest::ScopedTz;

TEST(TimeTest, TickCountIsTheMonotonicClockInMilliseconds) {
    uint64_t before = MonotonicMsNow();
    // The order of the four reads matters. With tick32 read before tick64, a millisecond passing
    // between them would make the unsigned difference wrap to nearly 2^32.
    uint64_t tick64 = U_GetTickCount64();
    uint32_t tick32 = U_GetTickCount();
    uint64_t after = MonotonicMsNow();
    EXPECT_GE(tick64, before);
    EXPECT_LE(tick64, after);
    // The 32-bit count is the low half of the 64-bit one.
    EXPECT_LE(U_TickElapsed(static_cast<uint32_t>(tick64), tick32), static_cast<uint32_t>(after - before));
}

// Expected values are now minus start modulo 2^32. From 4294967000 it is 296 ticks to the wrap,
// and 200 more give 496.
TEST(TimeTest, TickElapsedIsRightAcrossTheWrap) {
    struct Case {
        uint32_t start;
        uint32_t now;
        uint32_t elapsed;
    } cases[] = {
        {4294967000u, 200u, 496u},      {0u, 0u, 0u}, {100u, 350u, 250u}, {0xFFFFFFFFu, 0u, 1u},
        {0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(U_TickElapsed(c.start, c.now), c.elapsed) << c.start << " -> " << c.now;
}

TEST(TimeTest, SleepZeroReturnsAtOnceAndSleepLastsItsDuration) {
    uint64_t t0 = U_GetTickCount64();
    U_Sleep(0);
    EXPECT_LT(U_GetTickCount64() - t0, 50u);

    t0 = U_GetTickCount64();
    U_Sleep(120);
    EXPECT_GE(U_GetTickCount64() - t0, 120u);
}

TEST(TimeTest, SleepIsNotCutShortNorStretchedBySignals) {
    InterruptingSignal sig;
    // Taken here because pthread_self() inside the lambda would name the interrupter itself.
    pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        for (int i = 0; i < 3; i++) {
            // Signals arrive at about 500, 700 and 900 ms, all within the 1500 ms sleep. A sleep
            // that gave up at the first would measure about 500 ms and miss the lower bound.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 500 : 200));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    uint64_t t0 = U_GetTickCount64();
    U_Sleep(1500);
    uint64_t elapsed = U_GetTickCount64() - t0;
    // Joined before the guard goes out of scope, so that no signal is sent once the old
    // disposition is back.
    interrupter.join();
    // One is enough: pending signals of the same number may merge, so three sends need not mean
    // three handler calls.
    EXPECT_GE(s_signals.load(), 1);
    EXPECT_GE(elapsed, 1500u);
    EXPECT_LT(elapsed, 2500u);
}

TEST(TimeTest, MidnightBeginsTheLocalDay) {
    // With a zero offset and no summer time, every midnight is a multiple of 86400. The cases
    // cover the first and last second of a day and the first of the next.
    ScopedTz tz("UTC0");
    const time_t day = 1623715200; // 2021-06-15 00:00:00 UTC
    struct Case {
        time_t from;
        time_t midnight;
    } cases[] = {
        {day, day},
        {day + 1, day},
        {day + 86399, day},
        {day + 86400, day + 86400},
        {day + 12 * 3600 + 34 * 60 + 56, day},
    };
    AssertCapture asserts;
    for (const auto& c : cases)
        EXPECT_EQ(U_GetMidnight(c.from), c.midnight) << c.from;
    EXPECT_EQ(asserts.count(), 0u);
}

TEST(TimeTest, MidnightOfADayWhenTheOffsetChangesIsThatDaysMidnight) {
    // Central European time: summer time starts on 2021-03-28 at 02:00 local time.
    ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t noonSummer = 1616925600;     // 2021-03-28 12:00 CEST (10:00 UTC)
    const time_t midnightWinter = 1616886000; // 2021-03-28 00:00 CET (2021-03-27 23:00 UTC)
    AssertCapture asserts;
    // Taking 12 hours from noon gives 1616882400, which is 23:00 on the previous day. The real
    // distance is 39600 seconds, or 11 hours.
    EXPECT_EQ(U_GetMidnight(noonSummer), midnightWinter);
    // Such a day has 23 hours: the check against "hours, minutes and seconds back" does not hold.
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_NE(asserts.messages()[0].find(
                  "midnight == from - tmp2.tm_sec - tmp2.tm_min * U_SEC_IN_MIN - tmp2.tm_hour * U_SEC_IN_HOUR"),
              std::string::npos)
        << asserts.messages()[0];

    // Before the change the day is ordinary.
    asserts.clear();
    // 01:00 still precedes the change, so subtracting the clock time lands on midnight and no
    // assertion is raised.
    EXPECT_EQ(U_GetMidnight(midnightWinter + 3600), midnightWinter);
    EXPECT_EQ(asserts.count(), 0u);

    // Summer time ends on 2021-10-31 at 03:00 local time: a day of 25 hours.
    asserts.clear();
    const time_t noonWinter = 1635678000;     // 2021-10-31 12:00 CET (11:00 UTC)
    const time_t midnightSummer = 1635631200; // 2021-10-31 00:00 CEST (2021-10-30 22:00 UTC)
    // Here noon is 46800 seconds, or 13 hours, after midnight while the clock shows 12, so the
    // same check fails once more.
    EXPECT_EQ(U_GetMidnight(noonWinter), midnightSummer);
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(TimeTest, StrPrintTimeFitsOrReportsTooShort) {
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 5 means June.
    t.tm_year = 2021 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    // "2021" with its NUL takes 5 bytes, yet size 5 is reported as too short and 6 succeeds: a
    // text needs one spare byte. An empty format succeeds even with size 1.
    struct Case {
        const char* format;
        size_t size;
        int status;
        const char* text;
    } cases[] = {
        {"%Y", 5, EWBUF2SHORT, ""},
        {"%Y", 6, 0, "2021"},
        {"%Y", 1, EWBUF2SHORT, ""},
        {"", 1, 0, ""},
        {"", 8, 0, ""},
        {"%Y-%m-%d %H:%M:%S", 64, 0, "2021-06-15 07:08:09"},
    };
    for (const auto& c : cases) {
        char buf[64];
        // Filled with non-zero bytes so that a terminator found later was written by the call.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(U_StrPrintTime(buf, c.size, c.format, &t), c.status) << c.format << " " << c.size;
        EXPECT_STREQ(buf, c.text) << c.format << " " << c.size;
        // The last byte of the given size is NUL even when the text ends far earlier, as with 19
        // characters in 64 bytes.
        EXPECT_EQ(buf[c.size - 1], '\0');
    }
}

TEST(TimeTest, StrPrintTimeRefusesMissingArguments) {
    struct tm t {};
    char buf[16];
    EXPECT_EQ(U_StrPrintTime(nullptr, sizeof buf, "%Y", &t), EWINVAL);
    EXPECT_EQ(U_StrPrintTime(buf, 0, "%Y", &t), EWINVAL);
    EXPECT_EQ(U_StrPrintTime(buf, sizeof buf, nullptr, &t), EWINVAL);
    EXPECT_EQ(U_StrPrintTime(buf, sizeof buf, "%Y", nullptr), EWINVAL);
}

} // namespace

} // namespace time_test
