/*
 * Computes periodic ticks counted from local midnight and writes durations as short text.
 * GetLastTick rounds a moment down to a whole number of periods within its day; GetNextTick builds
 * on it and stops at the next local midnight, where the ticks restart. Day limits come from
 * U_GetMidnight, not from adding 86400.
 */
#include "foundation/utils/Time.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <cstdio>

namespace UtilsCpp {

namespace {

// The local midnight that ends the day beginning at `midnight`. A day is 23 to 25 hours long,
// so the midnight of a moment a day and a half later is the next one.
long NextMidnight(long midnight) {
    // On a 25-hour day, 24 hours would land at 23:00 of the same day; 36 hours land at 11:00 of
    // the next.
    return static_cast<long>(U_GetMidnight(static_cast<time_t>(midnight + U_SEC_IN_DAY + U_SEC_IN_DAY / 2)));
}

} // namespace

TimePattern::TimePattern(unsigned intervalS) : m_intervalS(intervalS) {
    if (intervalS == 0 || intervalS > static_cast<unsigned>(U_SEC_IN_DAY))
        throw InvalidArgumentException(GetStdExceptionMsg("TimePattern", __FILE__, __LINE__));
}

long TimePattern::GetLastTick(long from) const {
    long midnight = static_cast<long>(U_GetMidnight(static_cast<time_t>(from)));
    long midnight1 = NextMidnight(midnight);
    unsigned intervalS = m_intervalS;
    U_ASSERT(midnight < midnight1);
    U_ASSERT(midnight <= from);
    U_ASSERT(from < midnight1);
    U_ASSERT(intervalS > 0 && intervalS <= U_SEC_IN_DAY);
    long fromSinceMidnight = from - midnight;
    // With a 7 h period on an ordinary day, 22:00 is 79200 s: 79200 % 25200 = 3600, so the tick is
    // 75600, 21:00.
    long tickSinceMidnight = fromSinceMidnight - fromSinceMidnight % static_cast<long>(intervalS);
    long tick = midnight + tickSinceMidnight;
    U_ASSERT(tickSinceMidnight <= fromSinceMidnight);
    U_ASSERT(tick < midnight1);
    return tick;
}

long TimePattern::GetNextTick(long from) const {
    long midnight1 = NextMidnight(static_cast<long>(U_GetMidnight(static_cast<time_t>(from))));
    long tick = GetLastTick(from);
    // A moment exactly on a tick is its own next tick.
    if (tick < from)
        tick += static_cast<long>(m_intervalS);
    return tick < midnight1 ? tick : midnight1;
}

long GetMidnight_DontUseThat(long t) {
    // Division truncates toward zero: -1 gives day 0 and must go down to day -1, which starts at
    // -86400.
    long days = t / U_SEC_IN_DAY;
    if (t % U_SEC_IN_DAY < 0)
        days--;
    return days * U_SEC_IN_DAY;
}

std::string GetDurationForHuman(unsigned ms) {
    char text[64];
    if (ms < 1000) {
        snprintf(text, sizeof text, "%ums", ms);
    } else if (ms < 60000) {
        unsigned rest = ms % 1000;
        if (rest != 0)
            snprintf(text, sizeof text, "%us %ums", ms / 1000, rest);
        else
            snprintf(text, sizeof text, "%us", ms / 1000);
    } else if (ms < 3600000) {
        // What is left below the second unit is dropped, not rounded: 61999 gives "1mn 1s".
        unsigned rest = ms % 60000 / 1000;
        if (rest != 0)
            snprintf(text, sizeof text, "%umn %us", ms / 60000, rest);
        else
            snprintf(text, sizeof text, "%umn", ms / 60000);
    } else {
        unsigned rest = ms % 3600000 / 60000;
        if (rest != 0)
            snprintf(text, sizeof text, "%uh %umn", ms / 3600000, rest);
        else
            snprintf(text, sizeof text, "%uh", ms / 3600000);
    }
    return text;
}

} // namespace UtilsCpp
