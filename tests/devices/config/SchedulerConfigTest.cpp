/*
 * Pins down when a schedule entry fires, how its start, interval and count become the times shown,
 * and how a list of entries is numbered, edited, read and saved. Times are handled as minutes of
 * one day, 0 to 1439, and isNow is asked about hand-built tm values, so no test waits for the
 * clock. Entries are mostly built by writing their members directly, which lets bad values reach
 * the code behind the setters. The later tests turn to the list, where entries are found by number
 * and renumbered on load and save, and where a strict JSON read differs from reading the board's
 * stored file.
 */
#include "devices/config/SchedulerConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace scheduler_config_test {

namespace {

using platform::SchedulerConfig;
using platform::SchedulerFields;

// LogCapture and isNow must be given the same number, or the capture would not see the warning
// that isNow writes.
constexpr int kLog = 22;

// Fields not set here stay zero, and the weekday is not derived from the date, so a case may pair
// any weekday (0 is Sunday) with any day of the month.
tm At(int wday, int mday, int hour, int minute) {
    tm now{};
    now.tm_wday = wday;
    now.tm_mday = mday;
    now.tm_hour = hour;
    now.tm_min = minute;
    return now;
}

// The members are written without going through setStartTime or setEndTime, so texts and counts
// those would refuse can still be put in an entry.
std::shared_ptr<SchedulerFields> Entry(const std::string& type, const std::string& start, int64_t interval,
                                       int64_t count) {
    auto entry = std::make_shared<SchedulerFields>();
    entry->m_type = type;
    entry->m_startTime = start;
    entry->m_interval = interval;
    entry->m_count = count;
    return entry;
}

// The minutes of one day at which the entry fires, on the given weekday and day of the month.
std::vector<int> FiringMinutes(SchedulerFields& entry, int wday = 2, int mday = 10) {
    std::vector<int> minutes;
    // Each m is a minute since midnight, so 754 becomes 12:34. The entry is not const and is
    // shared by all 1440 calls, so a change made by isNow in one call is seen by the next.
    for (int m = 0; m < 1440; ++m) {
        tm now = At(wday, mday, m / 60, m % 60);
        if (entry.isNow(kLog, now))
            minutes.push_back(m);
    }
    return minutes;
}

TEST(SchedulerConfig, DefaultListFiresOnceADayAtMidnight) {
    // The second argument decides whether the list starts with the default entry; the last check
    // passes false and gets an empty list. The name is numbered from one, so index 0 gives
    // schedule1.
    SchedulerConfig list(0, true);
    EXPECT_EQ("schedule1", list.getConfigName());
    EXPECT_EQ("schedule2", SchedulerConfig(1, false).getConfigName());
    ASSERT_EQ(1u, list.m_schedules.size());
    SchedulerFields& entry = *list.m_schedules[0];
    EXPECT_EQ(1u, entry.m_index.getId());
    EXPECT_EQ("everyday", entry.m_type);
    EXPECT_EQ("00:00:00", entry.m_startTime);
    EXPECT_EQ(1440, entry.m_interval);
    EXPECT_EQ(1, entry.m_count);
    EXPECT_EQ(std::vector<int>{0}, FiringMinutes(entry));
    EXPECT_EQ("00:00", entry.getEndTime()) << "the one connection is the last";
    EXPECT_TRUE(SchedulerConfig(0, false).m_schedules.empty());
}

TEST(SchedulerConfig, IsNowTable) {
    struct Case {
        std::string type;
        std::string start;
        int64_t interval;
        int64_t count;
        tm now;
        bool due;
    };
    // With start 08:00, interval 15 and count 4 the due times are 08:00, 08:15, 08:30 and 08:45,
    // so 08:10 is off the grid and 09:00 is one too many. A count of 0 still fires at the start,
    // while -1 does not fire even there. Hour 25 is refused rather than wrapped to 01:00, and the
    // largest count must still give a correct answer at 23:59.
    const std::vector<Case> cases = {
        {"monday", "08:00:00", 60, 0, At(2, 10, 8, 0), false},
        {"monday", "08:00:00", 60, 0, At(1, 10, 8, 0), true},
        {"saturday", "08:00:00", 60, 0, At(6, 10, 8, 0), true},
        {"sunday", "08:00:00", 60, 0, At(0, 10, 8, 0), true},
        {"sunday", "08:00:00", 60, 0, At(1, 10, 8, 0), false},
        {"last", "08:00:00", 60, 0, At(3, 31, 8, 0), true},
        {"last", "08:00:00", 60, 0, At(3, 30, 8, 0), false},
        {"middle", "08:00:00", 60, 0, At(3, 15, 8, 0), true},
        {"middle", "08:00:00", 60, 0, At(3, 16, 8, 0), false},
        {"first", "08:00:00", 60, 0, At(3, 1, 8, 0), true},
        {"first", "08:00:00", 60, 0, At(3, 2, 8, 0), false},
        {"holiday", "08:00:00", 60, 0, At(4, 20, 8, 0), true},
        {"", "08:00:00", 60, 0, At(4, 20, 8, 0), true},
        {"Monday", "08:00:00", 60, 0, At(2, 20, 8, 0), true}, // not a filter name: every day
        {"everyday", "08:00:00", 15, 4, At(2, 10, 7, 59), false},
        {"everyday", "08:00:00", 15, 4, At(2, 10, 8, 10), false},
        {"everyday", "08:00:00", 15, 4, At(2, 10, 9, 15), false},
        {"everyday", "08:00:00", 15, 4, At(2, 10, 8, 45), true},
        {"everyday", "08:00:00", 15, 4, At(2, 10, 9, 0), false}, // the fifth occurrence is past the end
        {"everyday", "8:00:30", 15, 4, At(2, 10, 8, 15), true},  // seconds are ignored
        {"everyday", "10:00:00", 60, -1, At(2, 10, 10, 0), false},
        {"everyday", "25:00:00", 60, 5, At(2, 10, 1, 0), false},
        {"everyday", "", 60, 5, At(2, 10, 0, 0), false},
        {"everyday", "08:00:00", -5, 0, At(2, 10, 8, 5), false},
        {"everyday", "00:00:00", 1, std::numeric_limits<int64_t>::max(), At(2, 10, 23, 59), true},
    };
    for (const Case& c : cases) {
        auto entry = Entry(c.type, c.start, c.interval, c.count);
        tm now = c.now;
        EXPECT_EQ(c.due, entry->isNow(kLog, now))
            << c.type << " " << c.start << " /" << c.interval << " x" << c.count << " at " << now.tm_hour << ":"
            << now.tm_min << " wday " << now.tm_wday << " mday " << now.tm_mday;
    }
}

// Over real calendar months: "last" means the 31st, so a 30-day month never has it, and the other
// day filters fall on their day whatever the weekday.
TEST(SchedulerConfig, DayFiltersOverWholeMonths) {
    auto dueDays = [](const std::string& type, int month) {
        auto entry = Entry(type, "08:00:00", 60, 0);
        std::vector<int> days;
        for (int day = 1; day <= 31; ++day) {
            tm date{};
            date.tm_year = 2027 - 1900;
            date.tm_mon = month - 1;
            date.tm_mday = day;
            date.tm_hour = 8;
            // timegm reads the fields as UTC, so the machine's time zone cannot shift the hour. It
            // also rolls an impossible date forward: 31 April becomes 1 May, which the month
            // comparison below detects. gmtime_r then fills in the true weekday that the monday
            // filter needs.
            const time_t t = timegm(&date);
            tm now{};
            gmtime_r(&t, &now);
            if (now.tm_mon != month - 1)
                break; // past the month's end
            if (entry->isNow(kLog, now))
                days.push_back(day);
        }
        return days;
    };
    EXPECT_EQ(std::vector<int>{31}, dueDays("last", 1));
    EXPECT_TRUE(dueDays("last", 4).empty());
    EXPECT_TRUE(dueDays("last", 2).empty());
    EXPECT_EQ(std::vector<int>{1}, dueDays("first", 4));
    EXPECT_EQ(std::vector<int>{15}, dueDays("middle", 2));
    EXPECT_EQ((std::vector<int>{5, 12, 19, 26}), dueDays("monday", 4)); // April 2027 starts on a Thursday
}

TEST(SchedulerConfig, OccurrencesOfADay) {
    // Minute 480 is 08:00, and each further occurrence adds 15.
    auto quarter = Entry("everyday", "08:00:00", 15, 4);
    EXPECT_EQ((std::vector<int>{480, 495, 510, 525}), FiringMinutes(*quarter)) << "count occurrences, no more";

    // The second occurrence would fall at 00:30 the next day. Occurrences do not carry over
    // midnight, so only 23:30, minute 1410, is left.
    auto lateEvening = Entry("everyday", "23:30:00", 60, 5);
    EXPECT_EQ(std::vector<int>{1410}, FiringMinutes(*lateEvening));

    auto once = Entry("everyday", "12:34:00", 0, 0);
    EXPECT_EQ(std::vector<int>{754}, FiringMinutes(*once));
    // The value is changed by the isNow calls inside FiringMinutes, so asking whether an entry is
    // due can modify it.
    EXPECT_EQ(1, once->m_interval) << "an interval of 0 is stored as 1";

    // An entry set from start, interval and end fires at the end it shows, and not after.
    auto fromEnd = Entry("everyday", "", 60, 0);
    // The start must be set before the end, because setEndTime works out the count from it: (600 -
    // 480) / 60 + 1 = 3. With the start still empty the count would become 0.
    fromEnd->setStartTime("08:00");
    fromEnd->setEndTime("10:00");
    EXPECT_EQ(3, fromEnd->m_count) << "08:00, 09:00 and 10:00";
    EXPECT_EQ("10:00", fromEnd->getEndTime());
    EXPECT_EQ((std::vector<int>{480, 540, 600}), FiringMinutes(*fromEnd));
}

TEST(SchedulerConfig, InvalidStartIsLoggedAsWarning) {
    // The capture has to exist before isNow runs. Minute 60 makes the start unreadable, which
    // gives both a false result and a warning quoting the text.
    tolmtest::LogCapture log(kLog);
    auto entry = Entry("everyday", "12:60:00", 60, 5);
    tm now = At(2, 10, 12, 0);
    EXPECT_FALSE(entry->isNow(kLog, now));
    EXPECT_TRUE(log.contains("Invalid input for [date]time:  12:60:00"));
}

TEST(SchedulerConfig, StartAndEndTexts) {
    struct Case {
        std::string start;
        int64_t interval;
        int64_t count;
        std::string shownStart;
        std::string shownEnd;
    };
    // The end shown is start + (count - 1) * interval, held between 00:00 and 24:00. From 22:00,
    // five hourly runs would reach 26:00 and show 24:00, while a count of 0 steps back one
    // interval to 21:00. An interval of 0 counts as 1, so 30 runs from 08:00 end at 08:29. An
    // unreadable start gives two empty texts.
    const std::vector<Case> cases = {
        {"22:00:00", 60, 5, "22:00", "24:00"},
        {"22:00:00", 60, 0, "22:00", "21:00"},
        {"22:00:00", 60, -1, "22:00", "20:00"},
        {"08:15:59", 15, 4, "08:15", "09:00"},
        {"08:00:00", 0, 30, "08:00", "08:29"},
        {"00:00:00", 60, -1, "00:00", "00:00"},
        {"00:00:00", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), "00:00", "24:00"},
        {"00:00:00", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), "00:00", "00:00"},
        {"xx", 60, 5, "", ""},
        {"24:00:00", 60, 5, "", ""},
    };
    for (const Case& c : cases) {
        auto entry = Entry("everyday", c.start, c.interval, c.count);
        EXPECT_EQ(c.shownStart, entry->getStartTime()) << c.start;
        EXPECT_EQ(c.shownEnd, entry->getEndTime()) << c.start << " x" << c.count;
    }
}

TEST(SchedulerConfig, SetEndTimeTable) {
    struct Case {
        std::string start;
        int64_t interval;
        std::string end;
        int64_t interval2;
        int64_t count;
    };
    // The count is the whole intervals that fit plus one for the start: 08:00 to 10:30 by 60 gives
    // 2 + 1 = 3. An end of 24:00 adds no run at midnight, so a full day by 60 gives 24, not 25. An
    // end or start that cannot be read sets the count to 0 without throwing.
    const std::vector<Case> cases = {
        {"00:00:00", 60, "24:00", 60, 24}, {"00:00:00", 0, "24:00", 1, 1440}, {"08:00:00", 60, "10:30", 60, 3},
        {"08:00:00", 60, "08:00", 60, 1},  {"08:00:00", 60, "25:00", 60, 0},  {"08:00:00", 60, "", 60, 0},
        {"bad", 60, "10:00", 60, 0},
    };
    for (const Case& c : cases) {
        // The starting count of 99 matches no expected result, so a count that was never written
        // would show.
        auto entry = Entry("everyday", c.start, c.interval, 99);
        entry->setEndTime(c.end);
        EXPECT_EQ(c.interval2, entry->m_interval) << c.start << " " << c.end;
        EXPECT_EQ(c.count, entry->m_count) << c.start << " " << c.end;
    }

    // An end before the start throws, unlike an unreadable one. The interval of 0 must not yet
    // have been raised to 1 at that point, so the order check has to come before any member is
    // written.
    auto early = Entry("everyday", "10:00:00", 0, 7);
    EXPECT_THROW(early->setEndTime("08:00"), UtilsCpp::InvalidArgumentException);
    EXPECT_EQ(7, early->m_count);
    EXPECT_EQ(0, early->m_interval) << "a refused end changes nothing";
}

TEST(SchedulerConfig, SetStartTimeChecksTheText) {
    auto entry = Entry("everyday", "07:00:00", 60, 1);
    // The setter takes hours and minutes only, so even 8:5:0 is refused. One entry serves the
    // whole loop, and the unchanged start is checked after each refusal.
    for (const char* bad : {"25:00", "", "8:5:0", "12:60", "ab:cd", "12:00|x", "12:00\r", "-1:00"}) {
        EXPECT_THROW(entry->setStartTime(bad), UtilsCpp::InvalidArgumentException) << bad;
        EXPECT_EQ("07:00:00", entry->m_startTime);
    }
    entry->setStartTime("8:30");
    // The setter appends the seconds but keeps the hour as typed; the two-digit form appears only
    // when getStartTime builds its text.
    EXPECT_EQ("8:30:00", entry->m_startTime);
    EXPECT_EQ("08:30", entry->getStartTime());
}

TEST(SchedulerConfig, StartTimeReader) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Exactly three parts made of digits alone are needed, with hours up to 23 and minutes and
    // seconds up to 59. Length is not limited, so a long run of zeros before 8 still reads as 8,
    // while a number too large to be an hour is refused.
    const std::vector<Case> cases = {
        {"08:30:00", true},
        {"8:30:00", true},
        {"09:05:09", true},
        {"23:59:59", true},
        {"00:00:00", true},
        {"24:00:00", false},
        {"12:60:00", false},
        {"12:00:60", false},
        {"12:00", false},
        {"12:00:00:00", false},
        {"", false},
        {"::", false},
        {"12::00", false},
        {" 8:00:00", false},
        {"8:00:00 ", false},
        {"+8:00:00", false},
        {"0x8:00:00", false},
        {"8:5", false},
        {"1|2:00:00", false},
        {"000000000000000000000008:00:00", true},
        {"99999999999999999999:00:00", false},
    };
    for (const Case& c : cases) {
        int h = -1;
        int m = -1;
        int s = -1;
        EXPECT_EQ(c.valid, SchedulerFields::parseStartTime(c.text, h, m, s)) << "\"" << c.text << "\"";
    }
}

TEST(SchedulerConfig, NumberedOperations) {
    SchedulerConfig list(0, false);
    for (const char* start : {"01:00:00", "02:00:00", "03:00:00"})
        list.addSchedule(Entry("everyday", start, 60, 0));
    auto fourth = Entry("everyday", "04:00:00", 60, 0);
    list.addSchedule(fourth);
    EXPECT_EQ(4u, fourth->m_index.getId());

    // The argument counts from zero while getId counts from one, so 1 finds the entry numbered 2.
    EXPECT_EQ("02:00:00", list.getSchedule(1)->m_startTime);
    EXPECT_EQ(nullptr, list.getSchedule(4));

    // Deleting shifts the vector but not the numbers. The entry numbered 2 is now gone, so looking
    // up 1 finds nothing even though three entries remain.
    list.deleteSchedule(1ULL);
    ASSERT_EQ(3u, list.m_schedules.size());
    EXPECT_EQ(nullptr, list.getSchedule(1)) << "numbers hold until the next save";
    // A number or text that matches no entry is ignored, leaving the size at 3.
    list.deleteSchedule(9ULL);
    list.deleteSchedule(std::string("_new"));
    EXPECT_EQ(3u, list.m_schedules.size());

    auto replacement = Entry("sunday", "05:00:00", 60, 0);
    // The fourth entry is found by its number although it now sits at position 2. Its replacement
    // still carries NEW_ID, so it has no number of its own until the save below.
    list.setSchedule(fourth->m_index.getIndex(), replacement);
    EXPECT_EQ(replacement, list.m_schedules[2]);
    EXPECT_EQ(UtilsCpp::JsonIndex::NEW_ID, replacement->m_index.getId()) << "keeps its own number";
    list.setSchedule(0ULL, Entry("monday", "06:00:00", 60, 0));
    EXPECT_EQ("monday", list.m_schedules[0]->m_type);

    auto header = std::make_shared<platform::ConfigHeader>();
    // Saving renumbers the entries 1, 2, 3 in list order. Lookups by number work again after that,
    // so the delete below removes the middle entry and sunday moves up to position 1.
    list.saveConfig(header);
    std::vector<uint64_t> numbers;
    for (const auto& entry : list.m_schedules)
        numbers.push_back(entry->m_index.getId());
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), numbers);
    list.deleteSchedule(list.m_schedules[1]->m_index.getIndex());
    EXPECT_EQ("sunday", list.m_schedules[1]->m_type);
}

TEST(SchedulerConfig, JsonFormAndRenumbering) {
    SchedulerConfig list(0, true);
    EXPECT_EQ(
        R"({"schedules":[{"count":1,"index":"_00000000000000000001","interval":1440,"start_time":"00:00:00","type":"everyday"}]})",
        list.toJson());

    // This list starts with the default entry, so a size of 2 after the read shows that the array
    // replaces the content instead of adding to it. The stored numbers 7 and 3 are dropped in
    // favour of 1 and 2 in array order.
    SchedulerConfig read(1, true);
    EXPECT_EQ("", read.fromJson(R"({"schedules":[{"index":"_7","type":"monday","start_time":"08:00:00","interval":60,)"
                                R"("count":2},{"index":"_3","type":"sunday","start_time":"09:00:00"}]})"));
    ASSERT_EQ(2u, read.m_schedules.size());
    EXPECT_EQ(1u, read.m_schedules[0]->m_index.getId());
    EXPECT_EQ(2u, read.m_schedules[1]->m_index.getId());
    EXPECT_EQ("sunday", read.m_schedules[1]->m_type);

    SchedulerConfig copy(1, false);
    // Equal JSON together with different pointers shows that the content was copied while the
    // entries are not shared, so editing one list leaves the other alone.
    copy.copyFrom(read);
    ASSERT_EQ(2u, copy.m_schedules.size());
    EXPECT_NE(read.m_schedules[0], copy.m_schedules[0]) << "a deep copy";
    EXPECT_EQ(read.toJson(), copy.toJson());
}

TEST(SchedulerConfig, JsonOfEveryShape) {
    struct Case {
        std::string json;
        std::string problem;
        size_t entries;
    };
    // A missing key keeps the default entry, whereas null or an empty array clears the list.
    // Reading stops at the first bad entry: those before it stay, and its problem is returned. A
    // number given as text, such as "60", is refused with the range message, and 1440 itself is
    // still allowed.
    const std::vector<Case> cases = {
        {R"({})", "", 1},
        {R"({"schedules":null})", "", 0},
        {R"({"schedules":[]})", "", 0},
        {R"({"schedules":{"a":1}})", "Not an array", 0},
        {R"({"schedules":[{"start_time":"01:00:00"},{"start_time":"25:00:00"}]})", "start_time non valide", 1},
        {R"({"schedules":[{"start_time":"8:5"}]})", "start_time non valide", 0},
        {R"({"schedules":[{"type":"x"}]})", "start_time non valide", 0},
        {R"({"schedules":[{"start_time":"01:00:00","type":"a|b"}]})", "type non valide", 0},
        {R"({"schedules":[{"start_time":"01:00:00","type":"a\nb"}]})", "type non valide", 0},
        {R"({"schedules":[{"start_time":"01:00:00","count":1440,"interval":1440}]})", "", 1},
        {R"({"schedules":[{"start_time":"01:00:00","count":9223372036854775807}]})", "count out of range (0 to 1440)",
         0},
        {R"({"schedules":[{"start_time":"01:00:00"},{"start_time":"02:00:00","interval":-1}]})",
         "interval out of range (0 to 1440)", 1},
        {R"({"schedules":[{"start_time":"01:00:00","interval":"60"}]})", "interval out of range (0 to 1440)", 0},
    };
    for (const Case& c : cases) {
        SchedulerConfig list(0, true);
        EXPECT_EQ(c.problem, list.fromJson(c.json)) << c.json;
        EXPECT_EQ(c.entries, list.m_schedules.size()) << c.json;
    }
}

// The board's own file, written before the bounds: every stored entry stays, a refused member
// costing itself alone (its default), each noted once under its entry's position.
TEST(SchedulerConfig, AStoredEntryIsNeverDropped) {
    // Both objects must be alive before fromJson runs. Without them the read is strict, as in the
    // table above, where a start of 25:00:00 ends the list at that entry.
    UtilsCpp::ReadProblems problems;
    UtilsCpp::StoredTextsAsUsed asUsed;
    SchedulerConfig list(0, true);
    (void)list.fromJson(R"({"schedules":[{"start_time":"01:00:00","interval":60,"count":3},)"
                        R"({"start_time":"02:00:00","interval":5000,"count":2},)"
                        R"({"start_time":"03:00:00","interval":30,"count":-3},)"
                        R"({"start_time":"04:00:00","type":7,"interval":15,"count":4},)"
                        R"({"start_time":"25:00:00","type":"monday","interval":15,"count":4}]})");
    // An assertion rather than an expectation, because the checks below index up to entry 4.
    ASSERT_EQ(5u, list.m_schedules.size());
    EXPECT_EQ("monday", list.m_schedules[4]->m_type);
    // The interval of 5000 is pulled down to 1440 and still noted as a problem below, while the
    // count beside it is read as stored.
    EXPECT_EQ(1440, list.m_schedules[1]->m_interval) << "past a day, taken as the day it works as";
    EXPECT_EQ(2, list.m_schedules[1]->m_count);
    EXPECT_EQ(30, list.m_schedules[2]->m_interval);
    EXPECT_EQ(0, list.m_schedules[2]->m_count);
    EXPECT_EQ(15, list.m_schedules[3]->m_interval);
    EXPECT_EQ("04:00:00", list.m_schedules[3]->m_startTime);
    std::vector<std::string> noted;
    for (const auto& problem : problems.list())
        noted.push_back(problem.key);
    // Positions in these keys count from zero, so the second entry is schedules[1]. The first
    // entry is valid and leaves no note.
    EXPECT_EQ((std::vector<std::string>{"schedules[1].interval", "schedules[2].count", "schedules[3].type",
                                        "schedules[4].start_time"}),
              noted);
}

} // namespace

} // namespace scheduler_config_test
