#include "gateway/RepeatedLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace repeated_log_test {

namespace {

constexpr unsigned kModule = 9;

TEST(RepeatedLog, FirstOccurrenceAtOnceThenOneLineAPeriodWithTheCount) {
    uint64_t now = 1000;
    LoggingMod::RepeatedLog repeated(60000, [&now] { return now; });
    struct Step {
        uint64_t at;
        uint32_t reported; // what note() answers
    };
    const Step steps[] = {
        {1000, 1},  {1001, 0},   {30000, 0}, {60999, 0}, {61000, 4}, // the first, three held, then due
        {61001, 0}, {200000, 2},                                     // one held, then a line for it and this one
    };
    for (const Step& s : steps) {
        now = s.at;
        EXPECT_EQ(s.reported, repeated.note()) << s.at;
    }
    // Nothing held back: nothing due, however late.
    now = 900000;
    EXPECT_EQ(0u, repeated.due());
    EXPECT_EQ(1u, repeated.note());
    EXPECT_EQ(0u, repeated.note());
    EXPECT_EQ(0u, repeated.due()) << "within the period";
    now += 60000;
    EXPECT_EQ(1u, repeated.due());
    EXPECT_EQ(0u, repeated.due());
}

TEST(RepeatedLog, LinesCarryTheirCountAndHeldOnesWriteNothing) {
    uint64_t now = 0;
    LoggingMod::RepeatedLog repeated(1000, [&now] { return now; });
    tolmtest::LogCapture log(kModule);
    for (int i = 0; i < 5; ++i)
        repeated.log(kModule, U_LOG_WARNING, "bad frame from %s", "meter");
    now = 1000;
    repeated.log(kModule, U_LOG_WARNING, "bad frame from %s", "meter");
    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("bad frame from meter\n", lines[0].text);
    EXPECT_EQ("bad frame from meter (5 times since the last report)\n", lines[1].text);
    EXPECT_EQ(U_LOG_WARNING, lines[1].level);
}

TEST(RepeatedLog, ThreadsShareOneCountAndLoseNone) {
    uint64_t now = 0; // never moves: one line, all the rest held
    LoggingMod::RepeatedLog repeated(1000, [&now] { return now; });
    std::vector<std::thread> threads;
    std::vector<uint32_t> reported(4, 0);
    for (size_t t = 0; t < reported.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                reported[t] += repeated.note();
        });
    for (auto& t : threads)
        t.join();
    uint32_t total = 0;
    for (uint32_t r : reported)
        total += r;
    EXPECT_EQ(1u, total);
    now = 1000;
    EXPECT_EQ(3999u, repeated.due());
}

} // namespace

} // namespace repeated_log_test
