/*
 * Runs the conversion of raw logs into dated export lines on text held in memory, and checks how
 * log file names are matched to families and turned into export names. Raw puts a header before
 * the data lines; Convert passes that text through ConvertRawLog and gathers the return code, the
 * output and the logged reports, which the tests compare with literal text. Tests that compare
 * dates set the time zone before they convert, since the expected text is local time. The last
 * test calls ConvertRawLog itself, because it needs one report limiter shared by many conversions.
 */
#include "data/LogExport.h"

#include "data/DataManager.h"
#include "foundation/base/Status.h"
#include "gateway/RepeatedLog.h"
#include "support/CaptureStderr.h"
#include "support/LogCapture.h"
#include "support/ScopedTz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace log_export_test {

namespace {

using sidata::ConvertRawLog;
using sidata::LogFamilies;

// 14:07:09.123 on 5 March 2024 in the zone below.
constexpr long long kStamp = 1709644029123;
// POSIX counts the offset westwards, so CET-1 is one hour ahead of UTC. Summer time starts on the
// last Sunday of March, so the stamp, 13:07:09 UTC on 5 March, reads 14:07:09.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
const std::string kStampText = std::to_string(kStamp);

// The result starts at -1 so that a conversion that never ran cannot pass for a success, which is
// 0.
struct Converted {
    int result = -1;
    std::string out;
    std::string err;
};

// The reports of one conversion, each on its own line: a limiter of its own, whose period never
// holds one back; nothing goes to the standard error stream.
Converted Convert(const std::string& raw, V1DataType type, bool euro = false) {
    Converted c;
    tolmtest::LogCapture log(sidata::DataManager::kLogModule);
    LoggingMod::RepeatedLog reports(0);
    const std::string err = tolmtest::CaptureStderr([&] {
        std::istringstream in(raw);
        std::ostringstream out;
        c.result = ConvertRawLog(in, out, type, euro, "/tmp/x.log.0.tmp", reports);
        c.out = out.str();
    });
    EXPECT_EQ("", err);
    // Each logged text brings its own line end, so the reports are joined without a separator and
    // the expected messages end with a newline.
    for (const auto& line : log.lines())
        c.err += line.text;
    return c;
}

// The lines go in as given, so a test can pass malformed or unterminated ones: Raw(3, "x\n") gives
// "1\n3\n1;LogData\nx\n".
std::string Raw(int kind, const std::string& lines) {
    return "1\n" + std::to_string(kind) + "\n1;LogData\n" + lines;
}

TEST(LogExportNames, FamiliesMatchTheirFilesOnlyAndGiveTheNameBetweenPrefixAndSuffix) {
    struct Case {
        size_t family;
        std::string entry;
        bool matches;
        std::string name;
    };
    // The number is the index into LogFamilies(), whose order is pinned further down. Work files
    // such as LUA_meter.log.0.tmp have the right prefix but do not end in ".log", so a check of
    // the prefix alone would take them for logs.
    const std::vector<Case> cases = {
        {0, "LUA_meter.log", true, "meter"},
        {0, "LUA_a_b.log", true, "a_b"},
        {0, "LUA_meter.log.0.tmp", false, ""},
        {0, "LUA_meter.log.tmp.restart", false, ""},
        {0, "lua_meter.log", false, ""},
        {0, "SunSpec.log", false, ""},
        {1, "SunSpec.log", true, ""},
        {1, "DeviceComms_serial1.log", false, ""},
        {2, "DeviceComms_serial1.log", true, "serial1"},
        {2, "DeviceComms_ethernet.log", true, "ethernet"},
        {2, "DeviceComms_.log", true, ""},
        {2, "DeviceComms_tic.txt", false, ""},
    };
    for (const Case& c : cases) {
        const sidata::LogFamily& family = LogFamilies()[c.family];
        EXPECT_EQ(c.matches, sidata::IsLogOfFamily(family, c.entry)) << c.entry;
        // For a refused entry the name in the table is only a filler, so it is not compared.
        if (c.matches) {
            EXPECT_EQ(c.name, sidata::LogNameOfEntry(family, c.entry)) << c.entry;
        }
    }
    EXPECT_EQ(V1_DATA_SCRIPT_LOG, LogFamilies()[0].type);
    EXPECT_EQ(V1_DATA_SUNSPEC_LOG, LogFamilies()[1].type);
    EXPECT_EQ(V1_DATA_DEVICE_COMMS, LogFamilies()[2].type);
    // The marker is the part of an export name between the identifier and the date. Scripts put
    // LUA before their name, traces use the name alone, and the SunSpec log, which has no name,
    // gets a fixed word.
    EXPECT_EQ("_LUA_meter_", sidata::LogExportMarker(V1_DATA_SCRIPT_LOG, "meter"));
    EXPECT_EQ("_SCAN_", sidata::LogExportMarker(V1_DATA_SUNSPEC_LOG, ""));
    EXPECT_EQ("_serial1_", sidata::LogExportMarker(V1_DATA_DEVICE_COMMS, "serial1"));
}

TEST(LogExportLines, OnlyTracesKeepMillisecondsAndTheTextsOwnSeparatorsBecomeBlanks) {
    tolmtest::ScopedTz tz(kZone);
    struct Case {
        V1DataType type;
        bool euro;
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        {V1_DATA_SCRIPT_LOG, false, "Start of script", "24/03/05-14:07:09;Start of script"},
        {V1_DATA_SCRIPT_LOG, true, "Start of script", "05/03/24-14:07:09;Start of script"},
        {V1_DATA_SUNSPEC_LOG, false, "scan", "24/03/05-14:07:09;scan"},
        {V1_DATA_DEVICE_COMMS, false, "-> 01 03", "24/03/05-14:07:09.123;-> 01 03"},
        {V1_DATA_DEVICE_COMMS, true, "<- x", "05/03/24-14:07:09.123;<- x"},
        // A ";" of the text would make a third field of a two-field line.
        {V1_DATA_SCRIPT_LOG, false, "a;b", "24/03/05-14:07:09;a b"},
        {V1_DATA_SCRIPT_LOG, false, "", "24/03/05-14:07:09;"},
    };
    for (const Case& c : cases) {
        // The header carries the same kind that the conversion is asked for, as a mismatch would
        // be refused with EWMALFORMED.
        Converted got = Convert(Raw(c.type, kStampText + ";" + c.text + "\n"), c.type, c.euro);
        EXPECT_EQ(0, got.result) << c.text;
        EXPECT_EQ(c.line + "\n", got.out) << c.text;
        EXPECT_EQ("", got.err) << c.text;
    }
}

TEST(LogExportLines, BadHeadersAreReportedAndGiveNothing) {
    struct Case {
        std::string raw;
        std::string message; // "" for a silent refusal
    };
    const std::string path = "/tmp/x.log.0.tmp";
    // An empty file is refused without a report, while one that ends after its first or second
    // line is reported. Kinds 7 and x are no valid type at all; 5 is valid but not the 3 asked
    // for, so it gets a message of its own.
    const std::vector<Case> cases = {
        {"", ""},
        {"2\n3\n1;LogData\n", "Wrong version info (2)\n"},
        {"1\n", "failed to get the second line\n"},
        {"1\n\n1;LogData\n", "Line 2 invalid in log file (" + path + ")\n"},
        {"1\n7\n1;LogData\n", "Invalid data type (7) in file " + path + "\n"},
        {"1\nx\n1;LogData\n", "Invalid data type (x) in file " + path + "\n"},
        {"1\n5;more\n1;LogData\n", "Expected type (3)!= type found in log file (5) in file " + path + "\n"},
        {"1\n3\n", "failed to get the third line\n"},
        {"1\n3\n\n", "Line 3 invalid in log file (" + path + ")\n"},
    };
    for (const Case& c : cases) {
        // A data line after a header of three lines, none after a shorter one.
        const bool threeLines = std::count(c.raw.begin(), c.raw.end(), '\n') == 3;
        // Added to a short header, the data line would be read as the missing header line and
        // change the message.
        Converted got = Convert(c.raw + (threeLines ? kStampText + ";lost\n" : ""), V1_DATA_SCRIPT_LOG);
        EXPECT_EQ(EWMALFORMED, got.result) << c.raw;
        // The added line has a good time stamp, so empty output shows that the header alone kept
        // it out.
        EXPECT_EQ("", got.out) << c.raw;
        EXPECT_EQ(c.message, got.err) << c.raw;
    }
    // Fields after the kind are ignored.
    EXPECT_EQ(0, Convert("1\n3;x;y\n1;LogData\n", V1_DATA_SCRIPT_LOG).result);
}

TEST(LogExportLines, LinesWithoutTimeStampAreReportedAndLeftOutTheOthersKept) {
    tolmtest::ScopedTz tz(kZone);
    // Four lines lack a stamp: "no separator", the empty one, "abc;not a stamp" and "line;text".
    // The last is the tail of a text that held a line break; it has a separator, but "line" is no
    // number. The final line has no line end and must still be converted.
    const std::string body = kStampText + ";first\n" + "no separator\n" + "\n" + "abc;not a stamp\n" + kStampText +
                             ";multi\nline;text\n" + kStampText + ";last";
    Converted got = Convert(Raw(3, body), V1_DATA_SCRIPT_LOG);
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("24/03/05-14:07:09;first\n24/03/05-14:07:09;multi\n24/03/05-14:07:09;last\n", got.out);
    EXPECT_EQ(
        "Invalid in log file (/tmp/x.log.0.tmp): 4 lines without a time stamp left out, the first: no separator\n",
        got.err);
}

// Bad files one after the other, as a fuzzer or a broken disk gives them: one report a minute,
// with the count of those held back.
TEST(LogExportLines, ReportsOfManyBadFilesAreBoundedAndCounted) {
    // The limiter reads this variable through the reference, so assigning to it moves the clock
    // without any waiting.
    uint64_t now = 0;
    LoggingMod::RepeatedLog reports(60000, [&now] { return now; });
    tolmtest::LogCapture log(sidata::DataManager::kLogModule);
    const std::string err = tolmtest::CaptureStderr([&] {
        for (int i = 0; i < 1000; ++i) {
            // Even rounds give a bad data line and odd ones a bad version, so two different
            // messages compete for the same limiter.
            std::istringstream in(i % 2 ? "2\n" : Raw(3, "x\n"));
            std::ostringstream out;
            (void)ConvertRawLog(in, out, V1_DATA_SCRIPT_LOG, false, "p", reports);
        }
        // Exactly one period after the first report, which is already enough for the next one to
        // pass.
        now = 60000;
        std::istringstream in("2\n");
        std::ostringstream out;
        EXPECT_EQ(EWMALFORMED, ConvertRawLog(in, out, V1_DATA_SCRIPT_LOG, false, "p", reports));
    });
    EXPECT_EQ("", err);
    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Invalid in log file (p): 1 lines without a time stamp left out, the first: x\n", lines[0].text);
    // The count covers both kinds of message and includes this report: round 0 was logged, rounds
    // 1 to 999 were held back, and 999 + 1 gives 1000.
    EXPECT_EQ("Wrong version info (2) (1000 times since the last report)\n", lines[1].text);
}

} // namespace

} // namespace log_export_test
