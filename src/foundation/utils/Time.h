// Periodic ticks laid out from local midnight, the start of a day in whole days since 1970, and
// durations written for people.
//
// Times are seconds since 1970 (`long`).
#pragma once

#include <string>

namespace UtilsCpp {

// The ticks of a fixed period laid out from local midnight, day by day: midnight, midnight plus
// one period, and so on up to the next midnight, where they start again. A period that does not
// divide the day gives a shorter last interval (7 h: 0:00, 7:00, 14:00, 21:00, then midnight).
// On a day that daylight-saving time makes 23 or 25 hours long the ticks count elapsed seconds
// from that day's midnight, and the day still ends at the next local midnight.
class TimePattern {
public:
    // A period of 0 or above 86400 s throws InvalidArgumentException.
    explicit TimePattern(unsigned intervalS);

    // The last tick at or before the moment.
    long GetLastTick(long from) const;
    // The first tick at or after the moment, at most the next local midnight.
    long GetNextTick(long from) const;

private:
    unsigned m_intervalS;
};

// The start of the day of a moment counted in whole days of 86400 s since 1970: midnight of
// Coordinated Universal Time, not the local midnight (U_GetMidnight) that the rest of the system
// uses. The largest multiple of 86400 not above t.
long GetMidnight_DontUseThat(long t);

// At most two units: "999ms", "1s 500ms", "1mn 1s", "1h 1mn", "25h".
std::string GetDurationForHuman(unsigned ms);

} // namespace UtilsCpp
