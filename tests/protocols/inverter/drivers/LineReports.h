// The drivers' reports of bad bytes from the line, as a test sees them: a clock the test moves
// (so that a period passes at once and what earlier tests of the process held back is flushed
// first), and one bad input fed over and over.
#pragma once

#include "foundation/base/Time.h"
#include "protocols/inverter/drivers/ComPort.h"
#include "protocols/inverter/drivers/DriverChecks.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tolmtest {

// The reports' clock while it lives: ahead of every clock read before it, moved by advance().
class LineReportClock {
public:
    static constexpr uint64_t kPeriodMs = 60000;

    LineReportClock() {
        const uint64_t real = U_GetTickCount64();
        const uint64_t last = s_now.load();
        s_now.store((real > last ? real : last) + 2 * kPeriodMs);
        INV_SetLineReportClock(&now);
    }
    ~LineReportClock() { INV_SetLineReportClock(nullptr); }
    LineReportClock(const LineReportClock&) = delete;
    LineReportClock& operator=(const LineReportClock&) = delete;

    void advance(uint64_t ms) { s_now.fetch_add(ms); }

private:
    static uint64_t now() { return s_now.load(); }
    static inline std::atomic<uint64_t> s_now{0};
};

// The drivers' waits at their real length while it lives. A bad input fed over a line must get
// its answer every time for the count to hold: a reply late by more than a scaled-down wait (a
// fifth of a second) on a loaded machine would be one occurrence fewer.
class RealLineWaits {
public:
    RealLineWaits() : m_divisor(COM_TimeDivisor()) { COM_SetTimeDivisor(1); }
    ~RealLineWaits() { COM_SetTimeDivisor(m_divisor); }
    RealLineWaits(const RealLineWaits&) = delete;
    RealLineWaits& operator=(const RealLineWaits&) = delete;

private:
    const unsigned m_divisor;
};

struct RepeatedReport {
    std::vector<std::string> first;   // the lines of the first occurrence, a period after any other
    std::vector<std::string> held;    // the lines of the repeats within that period
    std::vector<std::string> counted; // the lines of one more occurrence a period later
    std::string printed;              // what went to standard output meanwhile
};

// Feeds the bad input once a period after anything before, `times - 1` times more within that
// period, then once more a period later: the last line then stands for `times` occurrences.
// Only the lines that begin with `start` are kept: the input may cause other reports as well.
inline RepeatedReport RepeatBadInput(const std::function<void()>& feed, int times, const std::string& start) {
    RepeatedReport report;
    RealLineWaits waits;
    LineReportClock clock;
    LogCapture log(INV_LINE_LOG_MODULE);
    auto texts = [&log, &start] {
        std::vector<std::string> out;
        for (const CapturedLine& line : log.lines())
            if (line.module == INV_LINE_LOG_MODULE && line.text.compare(0, start.size(), start) == 0)
                out.push_back(line.text);
        log.clear();
        return out;
    };
    testing::internal::CaptureStdout();
    feed();
    report.first = texts();
    for (int i = 1; i < times; ++i)
        feed();
    report.held = texts();
    clock.advance(LineReportClock::kPeriodMs);
    feed();
    report.counted = texts();
    fflush(stdout);
    report.printed = testing::internal::GetCapturedStdout();
    return report;
}

// Checks that a bad input fed `times` times (each `perFeed` occurrences) never prints its line and gives it in the
// trace log when it starts, not again within the period, then once with the count. `line` is the line or the beginning
// of it (the rest is the same at each occurrence).
inline void ExpectReportedOnceAPeriod(const std::function<void()>& feed, const std::string& line, int times = 100,
                                      int perFeed = 1) {
    const RepeatedReport report = RepeatBadInput(feed, times, line);
    EXPECT_EQ(std::string::npos, report.printed.find(line)) << report.printed.substr(0, 2000);
    // The first line may stand for occurrences held back before (earlier tests of the process).
    ASSERT_EQ(1u, report.first.size());
    std::string text = report.first[0].substr(0, report.first[0].find_last_not_of('\n') + 1);
    const size_t count = text.rfind(" times since the last report)");
    if (count != std::string::npos)
        text.erase(text.rfind(" (", count));
    EXPECT_EQ(0u, text.find(line)) << text;
    EXPECT_TRUE(report.held.empty()) << report.held.size() << " lines, the first: " << report.held[0];
    ASSERT_EQ(1u, report.counted.size());
    EXPECT_EQ(text + " (" + std::to_string(times * perFeed) + " times since the last report)\n", report.counted[0]);
}

} // namespace tolmtest
