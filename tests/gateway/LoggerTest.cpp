#include "gateway/Logger.h"

#include "TraceSandbox.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "support/AssertCapture.h"
#include "support/ClockRestore.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace logger_test {

namespace {

using tolmtest::ClockRestore;
using trivial_logger::tri_logger;
using trivial_logger::tri_logger_t;
using Level = tri_logger_t::LOG_LEVEL_ENUM;
using Module = tri_logger_t::LOG_MODULE_ENUM;

const std::regex kHeader(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\.(\d{6})\]\[(\d)\]\[(.{8})\] (.*)$)");

// The number of entries of a folder.
size_t FilesIn(const std::string& dir) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    return files;
}

struct Parsed {
    std::string time;
    std::string micros;
    int level = -1;
    std::string name;
    std::string message;
};

Parsed Parse(const std::string& line) {
    std::smatch m;
    Parsed p;
    if (std::regex_match(line, m, kHeader)) {
        p.time = m[1];
        p.micros = m[2];
        p.level = std::stoi(m[3]);
        p.name = m[4];
        p.message = m[5];
    }
    return p;
}

std::string LocalTime(time_t t) {
    struct tm local = {};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%F %T", &local);
    return text;
}

int s_built = 0;
std::string Built(const char* text) {
    ++s_built;
    return text;
}

TEST(Logger, HeaderCarriesLocalTimeToTheMicrosecondLevelAndModuleName) {
    tolmtest::TraceSandbox trace;
    ASSERT_TRUE(U_IsSandboxRoot());
    ClockRestore restore;
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_NOTICE, "warm-up"); // loads the time zone
    // 4 ms after a full second of a fixed day: the microsecond field keeps its leading zeros. A
    // loaded machine may take more than a millisecond between setting the clock and the line.
    const time_t second = 1714744927;
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 20; ++attempt) {
        struct timespec set = {second, 4000000};
        ASSERT_EQ(U_SetSystemClock(&set), 0);
        TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_NOTICE,
                "Timezone set to "
                    << "UTC" << ' ' << 42);
        lines = trace.currentLines();
        ASSERT_EQ(lines.size(), static_cast<size_t>(attempt + 2));
        if (Parse(lines.back()).micros.starts_with("004"))
            break;
    }
    Parsed p = Parse(lines.back());
    EXPECT_EQ(p.time, LocalTime(second)) << lines.back();
    EXPECT_EQ(p.micros.substr(0, 3), "004") << lines.back();
    EXPECT_EQ(p.level, 3);
    EXPECT_EQ(p.name, "Time    ");
    EXPECT_EQ(p.message, "Timezone set to UTC 42");
    EXPECT_EQ(lines.back().substr(27), "][3][Time    ] Timezone set to UTC 42");
}

// The date of the header is formatted once a second: a line of the next second, or of the same
// second after a change of time zone, still shows its own local time.
TEST(Logger, HeaderDateFollowsTheSecondAndTheTimeZone) {
    tolmtest::TraceSandbox trace;
    ClockRestore restore;
    const char* oldTz = getenv("TZ");
    std::string savedTz = oldTz != nullptr ? oldTz : "";
    struct TzRestore {
        bool had;
        std::string value;
        ~TzRestore() {
            if (had)
                setenv("TZ", value.c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } tzRestore{oldTz != nullptr, savedTz};
    setenv("TZ", "UTC0", 1);
    tzset();
    const time_t second = 1714744927; // 2024-05-03 14:02:07 UTC
    // Half a second in: the clock goes on running between the setting and the line, also on a
    // loaded machine.
    struct timespec set = {second, 500000000};
    ASSERT_EQ(U_SetSystemClock(&set), 0);
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_INFO, "a");
    set = {second + 1, 0};
    ASSERT_EQ(U_SetSystemClock(&set), 0);
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_INFO, "b");
    setenv("TZ", "XYZ-5", 1); // five hours east of UTC
    tzset();
    ASSERT_EQ(U_SetSystemClock(&set), 0);
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_INFO, "c");

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Parse(lines[0]).time, "2024-05-03 14:02:07") << lines[0];
    EXPECT_EQ(Parse(lines[1]).time, "2024-05-03 14:02:08") << lines[1];
    EXPECT_EQ(Parse(lines[2]).time, "2024-05-03 19:02:08") << lines[2];
}

TEST(Logger, EveryModulePrintsItsEightCharacterName) {
    tolmtest::TraceSandbox trace;
    const char* names[] = {"Undef   ", "Test    ", "Utils   ", "IO      ", "Ethernet", "Modem   ", "RSI     ",
                           "AlarmEng", "Time    ", "System  ", "Update  ", "ZXB     ", "App     ", "Modbus  ",
                           "CmdSMS  ", "LUA     ", "Access  ", "Web     ", "TIC     ", "INV     ", "ModBridg",
                           "MqttWebS", "Sched   ", "Config  ", "Diag    ", "DataMana", "DScanner", "ModSlave"};
    static_assert(std::size(names) == tri_logger_t::LOG_MODULE_COUNT);
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
        TRI_LOG(m, LOG_LEVEL_INFO, "module " << m);

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), std::size(names));
    for (size_t m = 0; m < lines.size(); ++m) {
        Parsed p = Parse(lines[m]);
        EXPECT_EQ(p.name, names[m]) << lines[m];
        EXPECT_EQ(p.message, "module " + std::to_string(m));
        EXPECT_STREQ(tri_logger_t::get_module_name(static_cast<Module>(m)), names[m]);
    }
}

// Writes numbers into a line's stream in some format, and leaves the stream's format as it was.
struct Numbers {
    std::function<void(std::ostream&)> write;
};
std::ostream& operator<<(std::ostream& os, const Numbers& numbers) {
    std::ios saved(nullptr);
    saved.copyfmt(os);
    numbers.write(os);
    os.copyfmt(saved);
    return os;
}

TEST(Logger, NumbersReadAsAStandardStreamWritesThemInEveryFormat) {
    tolmtest::TraceSandbox trace;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::function<void(std::ostream&)>> cases = {
        [](std::ostream& os) { os << 0 << ' ' << -1 << ' ' << 42u << ' ' << INT64_MIN << ' ' << UINT64_MAX; },
        [](std::ostream& os) { os << 3.25 << ' ' << 0.1 << ' ' << 1e6 << ' ' << 1234567.0 << ' ' << -0.0; },
        [=](std::ostream& os) { os << 1e-300 << ' ' << 48.8566123 << ' ' << nan << ' ' << -nan << ' ' << -inf; },
        [](std::ostream& os) { os << 2.5f << ' ' << static_cast<short>(-7) << ' ' << 'c' << ' ' << true; },
        [](std::ostream& os) { os << std::setprecision(17) << 0.1 << ' ' << std::setprecision(0) << 2.5; },
        [](std::ostream& os) { os << std::setprecision(-1) << 3.14159265 << ' ' << std::setprecision(60) << 0.1; },
        [](std::ostream& os) { os << std::fixed << std::setprecision(2) << 230.456 << ' ' << std::scientific << 5.0; },
        [](std::ostream& os) { os << std::showpoint << 5.0 << ' ' << std::uppercase << 1e-10; },
        [](std::ostream& os) { os << std::showpos << 5 << ' ' << 5.5 << ' ' << 0u; },
        [](std::ostream& os) {
            os << std::hex << 255 << ' ' << std::showbase << std::oct << 8 << ' ' << std::dec << 9;
        },
        [](std::ostream& os) { os << std::setw(6) << 42 << '|' << std::setw(8) << std::setfill('*') << 1.5 << '|'; },
        [](std::ostream& os) { os << std::left << std::setw(5) << -3 << '|' << std::boolalpha << false; },
    };
    for (const auto& write : cases)
        TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, Numbers{write});

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::ostringstream expected;
        cases[i](expected);
        EXPECT_EQ(Parse(lines[i]).message, expected.str()) << lines[i];
    }
}

TEST(Logger, WritesALineOnlyWhenItsLevelReachesTheModuleThreshold) {
    tolmtest::TraceSandbox trace;
    s_built = 0;
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m) {
        EXPECT_EQ(tri_logger().module_log_level(static_cast<Module>(m)), 2);
        TRI_LOG(m, LOG_LEVEL_DEBUG, Built("debug"));
    }
    EXPECT_EQ(s_built, 0) << "the message of a filtered line is not built";
    EXPECT_EQ(trace.current(), "");

    tri_logger().set_module_log_level(tri_logger_t::LOG_MODULE_MODBUS, tri_logger_t::LOG_LEVEL_ERROR);
    TRI_LOG(LOG_MODULE_MODBUS, LOG_LEVEL_MAJOR, "major");
    TRI_LOG(LOG_MODULE_MODBUS, LOG_LEVEL_ERROR, "error");
    TRI_LOG(LOG_MODULE_MODEM, LOG_LEVEL_INFO, "info");
    tri_logger().activate(false);
    TRI_LOG(LOG_MODULE_MODEM, LOG_LEVEL_CRIT, Built("off"));
    tri_logger().activate(true);
    EXPECT_EQ(s_built, 0);

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[6][Modbus  ] LoggerTest.cpp:"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" error"));
    EXPECT_EQ(Parse(lines[1]).message, "info");
}

TEST(Logger, ErrorAndCriticalLinesCarryTheirSourcePosition) {
    tolmtest::TraceSandbox trace;
    const int line = __LINE__ + 1;
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_CRIT, "crit");
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_ERROR, "error");
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "major");
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Parse(lines[0]).message, "LoggerTest.cpp:" + std::to_string(line) + " crit");
    EXPECT_EQ(Parse(lines[1]).message, "LoggerTest.cpp:" + std::to_string(line + 1) + " error");
    EXPECT_EQ(Parse(lines[2]).message, "major");
}

// Colouring is off unless switched on; it then wraps the message text alone, in the colour of
// the module, of an error, or the plain one of base-library lines.
TEST(Logger, ColourWrapsOnlyTheMessageWhenSwitchedOn) {
    using namespace trivial_logger::log_names;
    tolmtest::TraceSandbox trace;
    struct ColourOff {
        ~ColourOff() { tri_logger().setcolor(false); }
    } off;
    EXPECT_FALSE(tri_logger().is_colored());
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_INFO, "plain");
    tri_logger().setcolor(true);
    EXPECT_TRUE(tri_logger().is_colored());
    struct Case {
        int module;
        int level;
        const char* colour;
    } cases[] = {
        {LOG_MODULE_UTILS, LOG_LEVEL_INFO, "\x1b[3m\x1b[33m"},
        {LOG_MODULE_ETHERNET, LOG_LEVEL_INFO, "\x1b[3m\x1b[30m"},
        {LOG_MODULE_RSI, LOG_LEVEL_MAJOR, "\x1b[3m\x1b[30m"},
        {LOG_MODULE_LUA, LOG_LEVEL_INFO, "\x1b[3m\x1b[30m"},
        {LOG_MODULE_TIME, LOG_LEVEL_WARNING, "\x1b[3m\x1b[36m"},
        {LOG_MODULE_SYSTEM, LOG_LEVEL_INFO, "\x1b[42m\x1b[30m"},
        {LOG_MODULE_UPDATE, LOG_LEVEL_INFO, "\x1b[3m\x1b[1;34m"},
        {LOG_MODULE_ZXB, LOG_LEVEL_INFO, "\x1b[3m\x1b[1;35m"},
        {LOG_MODULE_APP, LOG_LEVEL_NOTICE, "\x1b[40m\x1b[34m"},
        {LOG_MODULE_MODBUS, LOG_LEVEL_INFO, "\x1b[3m\x1b[30m"},
        {LOG_MODULE_DIAG, LOG_LEVEL_INFO, "\x1b[3m\x1b[30m"},
        {LOG_MODULE_UTILS, LOG_LEVEL_ERROR, "\x1b[41m\x1b[1;37m"},
        {LOG_MODULE_SYSTEM, LOG_LEVEL_CRIT, "\x1b[41m\x1b[1;37m"},
    };
    for (const Case& c : cases)
        TRI_LOG(c.module, c.level, "text " << c.module);
    U_LogInfo(2, "bridged info"); // Utils, but a base-library line: the plain colour
    U_LogErr(9, "bridged error"); // an error all the same
    tri_logger().setcolor(false);
    TRI_LOG(LOG_MODULE_UTILS, LOG_LEVEL_INFO, "plain again");

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), std::size(cases) + 4);
    EXPECT_EQ(Parse(lines[0]).message, "plain");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string message = Parse(lines[i + 1]).message;
        std::string text = std::string(cases[i].colour) + "text " + std::to_string(cases[i].module) + "\x1b[0m";
        if (cases[i].level >= LOG_LEVEL_ERROR) {
            // The source position stays outside the colour.
            EXPECT_TRUE(std::regex_match(message, std::regex("LoggerTest\\.cpp:\\d+ (.*)"))) << message;
            EXPECT_TRUE(message.ends_with(" " + text)) << message;
        } else {
            EXPECT_EQ(message, text) << i;
        }
        EXPECT_EQ(lines[i + 1].front(), '[');
    }
    EXPECT_EQ(Parse(lines[std::size(cases) + 1]).message, "\x1b[3m\x1b[30mbridged info\x1b[0m");
    EXPECT_TRUE(lines[std::size(cases) + 2].ends_with(" \x1b[41m\x1b[1;37mbridged error\x1b[0m"));
    EXPECT_EQ(Parse(lines[std::size(cases) + 3]).message, "plain again");
}

TEST(Logger, LevelSettersFindModulesByNameAndClampOutOfRangeValues) {
    tolmtest::TraceSandbox trace;
    auto level = [](int m) { return tri_logger().module_log_level(static_cast<Module>(m)); };

    // The first module whose padded name contains the text wins: "Modem   ", not Modbus or ModBridg.
    tri_logger().set_module_log_level("Mod", tri_logger_t::LOG_LEVEL_DEBUG);
    EXPECT_EQ(level(tri_logger_t::LOG_MODULE_MODEM), 1);
    EXPECT_EQ(level(tri_logger_t::LOG_MODULE_MODBUS), 2);
    EXPECT_EQ(level(tri_logger_t::LOG_MODULE_MODBUS_BRIDGE), 2);
    tri_logger().set_module_log_level("", tri_logger_t::LOG_LEVEL_WARNING);
    EXPECT_EQ(level(0), 4);
    tri_logger().set_module_log_level("Time ", tri_logger_t::LOG_LEVEL_MAJOR);
    EXPECT_EQ(level(tri_logger_t::LOG_MODULE_TIME), 5);
    tri_logger().set_module_log_level("time", tri_logger_t::LOG_LEVEL_CRIT); // case-sensitive: no match
    tri_logger().set_module_log_level("Nothing", tri_logger_t::LOG_LEVEL_CRIT);
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
        EXPECT_NE(level(m), 7) << m;

    // Values that may come from the settings never break the table.
    struct Case {
        int module;
        int level;
        int changedModule;
        int expected;
    };
    const Case cases[] = {{9, 12, 9, 7}, {9, -3, 9, 0}, {40, 6, 27, 6}, {-1, 5, 0, 5}};
    for (const auto& c : cases) {
        tri_logger().set_module_log_level(static_cast<Module>(c.module), static_cast<Level>(c.level));
        EXPECT_EQ(level(c.changedModule), c.expected) << c.module << " " << c.level;
    }
    EXPECT_EQ(tri_logger().module_log_level(static_cast<Module>(99)), level(27));
    tri_logger().set_module_log_level("Diag", static_cast<Level>(100));
    EXPECT_EQ(level(tri_logger_t::LOG_MODULE_DIAG), 7);

    tri_logger().set_log_level(static_cast<Level>(12));
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
        EXPECT_EQ(level(m), 7) << m;
    tri_logger().set_log_level(tri_logger_t::LOG_LEVEL_NOTICE);
    for (int m = 0; m < tri_logger_t::LOG_MODULE_COUNT; ++m)
        EXPECT_EQ(level(m), 3) << m;
    EXPECT_EQ(trace.current(), "");
}

TEST(Logger, BaseLibraryLinesReachTheTraceFileWithMappedLevels) {
    tolmtest::TraceSandbox trace;
    tri_logger().set_log_level(tri_logger_t::LOG_LEVEL_DEBUG);
    struct Case {
        int syslogLevel;
        int level;
    };
    const Case cases[] = {{0, 7}, {1, 7}, {2, 7}, {3, 6}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {8, 3}, {9, 3}, {-1, 3}};
    for (const auto& c : cases)
        U_Log(8, c.syslogLevel, "level %d\r\n", c.syslogLevel);
    U_LogErr(23, "config %s", "broken");
    U_LogDebug(26, "scan\n");

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        Parsed p = Parse(lines[i]);
        EXPECT_EQ(p.level, cases[i].level) << lines[i];
        EXPECT_EQ(p.name, "Time    ");
        const std::string text = "level " + std::to_string(cases[i].syslogLevel);
        if (cases[i].level >= 6) {
            EXPECT_TRUE(std::regex_match(p.message, std::regex("Logger\\.cpp:\\d+ " + text))) << lines[i];
        } else {
            EXPECT_EQ(p.message, text) << lines[i];
        }
    }
    EXPECT_EQ(Parse(lines[std::size(cases)]).name, "Config  ");
    EXPECT_TRUE(lines[std::size(cases)].ends_with(" config broken"));
    EXPECT_EQ(Parse(lines[std::size(cases) + 1]).message, "scan");
    EXPECT_EQ(trace.current().find('\r'), std::string::npos);
}

TEST(Logger, BridgeFiltersByTheModuleThresholdAndLeavesModuleZeroAlone) {
    tolmtest::TraceSandbox trace;
    U_LogDebug(8, "debug is below the default threshold");
    U_LogInfo(8, "info passes");
    U_LogErr(0, "module 0 keeps the library's own output\n");
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).message, "info passes");
}

// A base-library line is one line of the trace whatever the texts from outside it holds: every
// control byte reads as "?", so nothing starts a line without header or drives a terminal;
// letters beyond ASCII stay as they came.
TEST(Logger, ControlBytesOfBaseLibraryTextsReadAsQuestionMarks) {
    tolmtest::TraceSandbox trace;
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"a\nb", "a?b"},
        {"a\r\nb", "a??b"},
        {"a\rb", "a?b"},
        {"\n[2026-12-28 18:00:00.000000][3][Platform] forged", "?[2026-12-28 18:00:00.000000][3][Platform] forged"},
        {"\x1b[2J\x1b]0;title\x07", "?[2J?]0;title?"},
        {"tab\tff\fvt\vbs\bdel\x7f", "tab?ff?vt?bs?del?"},
        {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
    };
    for (const auto& c : cases)
        U_LogNotice(12, "from outside <%s> end\n", c.text.c_str());

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Parse(lines[i]).message, "from outside <" + cases[i].shown + "> end") << lines[i];
}

// The program's own layout stays: a line break of the format starts a continuation line (its
// other control bytes read as a blank), while what the arguments bring reads as "?" wherever it
// stands, also beside the format's own breaks.
TEST(Logger, TheFormatsOwnLineBreaksGiveContinuationLinesAndTheArgumentsStayBlanked) {
    tolmtest::TraceSandbox trace;
    U_LogNotice(12, "Settings()\n    client id %s\n    login %s\n    port %d\n", "gw\n[forged]", "a\tb", 1883);
    U_LogNotice(12, "col\t%s|%c.\n", "x\ry", '\n');
    U_LogNotice(12, "%s\n%s", "\n", "\x1b[2J");

    const std::vector<std::string> lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 7u) << trace.current();
    EXPECT_EQ(Parse(lines[0]).message, "Settings()");
    EXPECT_EQ(lines[1], "    client id gw?[forged]");
    EXPECT_EQ(lines[2], "    login a?b");
    EXPECT_EQ(lines[3], "    port 1883");
    EXPECT_EQ(Parse(lines[4]).message, "col x?y|?.");
    EXPECT_EQ(Parse(lines[5]).message, "?");
    EXPECT_EQ(lines[6], "?[2J");
}

// The text is searched a word of eight bytes at a time: every byte value, at every place of the
// words and of the tail after them, reads as it should.
TEST(Logger, EveryByteValueAtEveryPlaceOfABaseLibraryTextIsBlankedOrKept) {
    tolmtest::TraceSandbox trace;
    constexpr size_t kLength = 20; // two words and a tail of four
    std::vector<std::pair<std::string, std::string>> cases;
    auto add = [&cases](unsigned value, size_t at) {
        std::string text(kLength, 'x');
        text[at] = static_cast<char>(value);
        std::string shown = text;
        if (value < 0x20 || value == 0x7f)
            shown[at] = '?';
        cases.emplace_back(text, shown);
    };
    for (unsigned value = 1; value < 256; ++value)
        add(value, value % kLength);
    for (unsigned value : {0x1fu, 0x20u, 0x7eu, 0x7fu, 0x80u, 0xffu})
        for (size_t at = 0; at < kLength; ++at)
            add(value, at);
    for (const auto& c : cases)
        U_LogNotice(12, "%s", c.first.c_str());

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Parse(lines[i]).message, cases[i].second) << i;
}

TEST(Logger, LongBaseLibraryTextIsCutWithAnEllipsis) {
    tolmtest::TraceSandbox trace;
    std::string text(3000, 'x');
    for (size_t i = 0; i < text.size(); i += 100)
        text[i] = static_cast<char>('a' + (i / 100) % 26);
    U_LogNotice(12, "%s", text.c_str());
    // The cut is made before the line end is dropped: 2044 characters fit only without it.
    std::string fits(2044, 'y');
    U_LogNotice(12, "%s", fits.c_str());
    U_LogNotice(12, "%s\n", fits.c_str());

    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Parse(lines[0]).message, text.substr(0, 2044) + "...");
    EXPECT_EQ(Parse(lines[1]).message, fits);
    EXPECT_EQ(Parse(lines[2]).message, fits + "...");
}

// A base-library line logged through the bridge (module App, at notice), beside the text that the
// C library formats from the same format and arguments.
struct Bridged {
    std::string format;
    std::string printed;              // up to its first NUL, as a line is cut there
    std::optional<std::string> shown; // what the trace holds instead, its line breaks included

    Bridged& shows(std::string text) {
        shown = std::move(text);
        return *this;
    }
};

U_PRINTF_LIKE(1, 2) Bridged LogBridged(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::vector<char> text(8192);
    EXPECT_LT(vsnprintf(text.data(), text.size(), format, again), static_cast<int>(text.size())) << format;
    va_end(again);
    U_VLogEx(12, U_LOG_NOTICE, 0, format, args); // what U_LogNotice does with its arguments
    va_end(args);
    return {format, text.data(), std::nullopt};
}

// Most formats of the base library are written by the logger itself, the others by the C
// library: either way the trace holds the C library's text to the byte. The rows cover each
// conversion the logger writes, the limits of their values and each thing that leaves a format
// to the C library, also after arguments were read; then the lines cut at the buffer's end and
// the control bytes, which read as for any base-library text.
TEST(Logger, BaseLibraryTextsReadAsTheCLibraryFormatsThem) {
    tolmtest::TraceSandbox trace;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const char* volatile noText = nullptr; // unseen by the compiler, which would warn of a null "%s"
    const char* const none = noText;
    const std::string fill(2043, 'f'); // with one character more, the longest line left whole
    int here = 0;
    const std::vector<Bridged> rows = {
        LogBridged("value %d of device %s at %g", 42, "inverter", 3.25),
        LogBridged("%d|%i|%u|%x", 0, 0, 0u, 0u),
        LogBridged("%d %i %d", INT_MIN, INT_MAX, -1),
        LogBridged("%u %x %x", UINT_MAX, 0xdeadbeefu, static_cast<unsigned>(-1)),
        LogBridged("%ld %li %lu %lx", LONG_MIN, LONG_MAX, ULONG_MAX, 0xabcdefUL),
        LogBridged("%lld %lli %llu %llx", LLONG_MIN, -1LL, ULLONG_MAX, 0x123456789abcdefULL),
        LogBridged("%zu %zd %zi %zx", SIZE_MAX, static_cast<ssize_t>(-5), static_cast<ssize_t>(7), SIZE_MAX),
        LogBridged("%c%c%c", 'a', 'Z', 0x1e9), // a character is its low byte
        LogBridged("a%cb", 0),                 // the line ends at its NUL
        LogBridged("<%s|%s|%s>", "", "caf\xc3\xa9", none),
        LogBridged("100%% of %s, %%%d%%", "inverter", 5),
        LogBridged("%g %g %g %g %g", 0.0, -0.0, 0.0001, 1e-5, 123456789.0),
        LogBridged("%g %g %g %g %g", 1e300, 1e-300, 5e-324, DBL_MAX, -DBL_MIN),
        LogBridged("%g %g %g %g %g", 100000.0, 1000000.0, 0.1, 1.0 / 3, -1.5e-7),
        LogBridged("%g %g", 1234565.0, 1234575.0), // halfway: to the even digit
        LogBridged("%g %g %g %g", nan, -nan, inf, -inf),
        LogBridged("%f %f %f %f %f", 0.0, -0.0, 0.0001, 1e-5, 123456789.0),
        LogBridged("%f %f %f", 0.0078125, 0.0234375, -0.5), // halfway: to the even digit
        LogBridged("%f", 1e300),
        LogBridged("%f", -DBL_MAX),
        LogBridged("%f %f %f %f", nan, -nan, inf, -inf),
        // Flags, width, precision, other conversions and length modifiers: the C library's.
        LogBridged("%+d|%-5d|% d|%#x|%05d", 3, 4, 5, 6u, -7),
        LogBridged("%5d|%10s|%*d", 1, "right", 4, 2),
        LogBridged("%.3f|%.2s|%.10g|%.0f", 3.14159, "cut", 1.0 / 3, 2.5),
        LogBridged("%p %p", static_cast<void*>(&here), static_cast<void*>(nullptr)),
        LogBridged("%e %E %G %a", 1e-5, 123456789.0, 1e300, 1.0),
        LogBridged("%X %o", 0xabcu, 8u),
        LogBridged("%hd %hhu %jd %td %Lg %lf", static_cast<short>(-2), static_cast<unsigned char>(200),
                   static_cast<intmax_t>(INTMAX_MIN), static_cast<ptrdiff_t>(-3), 1.5L, 0.25),
        LogBridged("%1$d %1$d", 9),
        LogBridged("%s=%d then %e and %s", "key", 7, 2.5, "last"), // read on from the start
        LogBridged("<%.3s|%10s>", none, none),
        // The longest line left whole, and one character more, cut within a conversion.
        LogBridged("%s%d", fill.c_str(), 7),
        LogBridged("%s%d", fill.c_str(), 42).shows(fill + "4..."),
        LogBridged("%s%g", fill.c_str(), 3.25).shows(fill + "3..."),
        LogBridged("%s%5d", fill.c_str(), 1).shows(fill + " ..."),
        LogBridged("%s%c", fill.c_str(), 'x'),
        LogBridged("%s%c%%", fill.c_str(), 'x').shows(fill + "x..."),
        LogBridged("%s%s", fill.c_str(), fill.c_str()).shows(fill + "f..."),
        // Control bytes, of the arguments and of the format.
        LogBridged("<%s> %c", "a\nb\x1b[2J", '\t').shows("<a?b?[2J> ?"),
        LogBridged("col\t%s|%d|%5s", "x\ry", -1, "r").shows("col x?y|-1|    r"),
        LogBridged("first %s\n  then %g", "a\nb", 0.5).shows("first a?b\n  then 0.5"),
        LogBridged("closed by a line end %d\r\n", 3).shows("closed by a line end 3"),
    };

    const std::vector<std::string> lines = trace.currentLines();
    size_t at = 0;
    for (const Bridged& row : rows) {
        std::istringstream expected(row.shown.value_or(row.printed));
        bool first = true;
        for (std::string want; std::getline(expected, want); first = false, ++at) {
            ASSERT_LT(at, lines.size()) << row.format;
            if (!first) {
                EXPECT_EQ(lines[at], want) << row.format;
                continue;
            }
            const Parsed p = Parse(lines[at]);
            EXPECT_EQ(p.level, 3) << lines[at];
            EXPECT_EQ(p.name, "App     ") << lines[at];
            EXPECT_EQ(p.message, want) << row.format;
        }
    }
    EXPECT_EQ(at, lines.size());
}

TEST(Logger, RotationKeepsExactlyTenOlderFiles) {
    tolmtest::TraceSandbox trace;
    for (int k = 0; k <= 11; ++k) {
        TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "file " << k);
        if (k == 0) {
            tri_logger().log_rotate(trivial_logger::rotate_count);
            // No older files before: only old file 0 beside the new, empty current file.
            EXPECT_TRUE(std::filesystem::exists(trace.oldPath(0)));
            EXPECT_FALSE(std::filesystem::exists(trace.oldPath(1)));
            EXPECT_EQ(trace.current(), "");
        } else if (k < 11) {
            tri_logger().log_rotate(trivial_logger::rotate_count);
        }
    }
    // Eleven rotations: "file 0" was dropped; old file 0 is the newest, 9 the oldest.
    EXPECT_EQ(FilesIn(trace.logDir()), 11u);
    for (int i = 0; i <= 9; ++i) {
        auto lines = tolmtest::TraceSandbox::lines(trace.oldPath(i));
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(Parse(lines[0]).message, "file " + std::to_string(10 - i));
    }
    EXPECT_FALSE(std::filesystem::exists(trace.oldPath(10)));
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).message, "file 11");
}

TEST(Logger, RestartsAndRotationsKeepTheTenNewestOlderFilesInOrder) {
    tolmtest::TraceSandbox trace;
    const std::string filler(1000, 'f');
    constexpr int kRuns = 13;
    constexpr int kCutShort = 6;
    for (int run = 0; run < kRuns; ++run) {
        if (run == kCutShort) {
            // The previous process died right after the line that took its file past the limit:
            // the next start finds it too long, and its first line ends it.
            std::ofstream(trace.currentPath(), std::ios::app) << std::string(trivial_logger::rotate_size, 'k') << '\n';
        }
        // A start of the process: the file is opened again where it stands.
        trivial_logger::detail::init_tri_logger_impl();
        TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "run " << run);
        // The run writes until its file is rotated away, which empties the current file.
        for (int written = 0; std::filesystem::file_size(trace.currentPath()) > 0; ++written) {
            ASSERT_LT(written, 1000) << "no rotation in run " << run;
            TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, run << ' ' << filler);
        }
    }
    // Thirteen rotations: exactly the ten newest older files, newest first.
    EXPECT_EQ(FilesIn(trace.logDir()), 11u);
    for (int i = 0; i <= 9; ++i) {
        const int run = kRuns - 1 - i;
        std::vector<std::string> messages;
        for (const std::string& line : tolmtest::TraceSandbox::lines(trace.oldPath(i)))
            if (Parse(line).level > 0)
                messages.push_back(Parse(line).message);
        ASSERT_FALSE(messages.empty()) << i;
        EXPECT_EQ(messages.front(), "run " + std::to_string(run)) << i;
        EXPECT_EQ(messages.back(), run == kCutShort ? "run " + std::to_string(run) : std::to_string(run) + ' ' + filler)
            << i;
    }
    EXPECT_FALSE(std::filesystem::exists(trace.oldPath(10)));
}

TEST(Logger, TheLineThatPassesTheSizeLimitEndsTheFileAndTheNextStartsANewOne) {
    tolmtest::TraceSandbox trace;
    const std::string filler(1000, 'f');
    int written = 0;
    while (!std::filesystem::exists(trace.oldPath(0))) {
        ASSERT_LT(written, 1000) << "no rotation";
        TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, written << ' ' << filler);
        ++written;
    }
    EXPECT_EQ(trace.current(), "");
    TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "next");

    std::string old = tolmtest::TraceSandbox::read(trace.oldPath(0));
    ASSERT_FALSE(old.empty());
    EXPECT_GT(old.size(), static_cast<size_t>(trivial_logger::rotate_size));
    EXPECT_EQ(old.back(), '\n');
    auto oldLines = tolmtest::TraceSandbox::lines(trace.oldPath(0));
    ASSERT_EQ(oldLines.size(), static_cast<size_t>(written));
    EXPECT_LE(old.size() - oldLines.back().size() - 1, static_cast<size_t>(trivial_logger::rotate_size));
    EXPECT_EQ(Parse(oldLines.back()).message, std::to_string(written - 1) + ' ' + filler);
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).message, "next");
}

// A full disk (a file-size limit stands in for it) costs whole lines only: the next line never
// starts glued to half of one.
TEST(Logger, ALineCutShortByAFullDiskLeavesNothingOfItBehind) {
    tolmtest::TraceSandbox trace;
    TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "first");
    const size_t before = trace.current().size();
    ASSERT_GT(before, 0u);
    {
        tolmtest::FileSizeLimit limit(before + 20);
        ASSERT_TRUE(limit.active());
        TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "second " << std::string(200, 'x'));
    }
    TRI_LOG(LOG_MODULE_TEST, LOG_LEVEL_INFO, "after");
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 2u) << trace.current();
    EXPECT_EQ(Parse(lines[0]).message, "first");
    EXPECT_EQ(Parse(lines[1]).message, "after");
}

TEST(Logger, ConcurrentWritersNeverInterleaveWithinALine) {
    tolmtest::TraceSandbox trace;
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string padding(90, '.');
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0)
                    TRI_LOG(LOG_MODULE_DIAG, LOG_LEVEL_INFO, "T" << t << " L" << i << ' ' << padding << " end");
                else
                    U_LogInfo(24, "T%d L%d %s end", t, i, padding.c_str());
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();

    // About 350 kB: the current file and one or two older ones.
    std::vector<std::string> all;
    for (int i = 9; i >= 0; --i)
        for (auto& line : tolmtest::TraceSandbox::lines(trace.oldPath(i)))
            all.push_back(line);
    for (auto& line : trace.currentLines())
        all.push_back(line);
    ASSERT_TRUE(std::filesystem::exists(trace.oldPath(0)));

    const std::regex body("T(\\d+) L(\\d+) \\.{90} end");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : all) {
        Parsed p = Parse(line);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(p.message, m, body)) << line;
        EXPECT_EQ(p.name, "Diag    ");
        EXPECT_TRUE(seen.insert({std::stoi(m[1]), std::stoi(m[2])}).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(Logger, AFileThatCannotBeOpenedIsReportedAndLosesItsLinesQuietly) {
    tolmtest::TraceSandbox trace(false);
    tolmtest::AssertCapture asserts;
    trivial_logger::detail::init_tri_logger_impl();
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "lost");
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "lost too");
    ASSERT_EQ(asserts.count(), 1u);
    EXPECT_EQ(asserts.messages()[0].rfind("***** [ASSERT] Open failed 2 in ", 0), 0u) << asserts.messages()[0];

    std::filesystem::create_directories(trace.logDir());
    trivial_logger::detail::init_tri_logger_impl();
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "kept");
    auto lines = trace.currentLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Parse(lines[0]).message, "kept");
}

TEST(Logger, AThreadHoldingTheLoggerMayLogAgain) {
    tolmtest::TraceSandbox trace;
    tri_logger().lock();
    TRI_LOG(LOG_MODULE_APP, LOG_LEVEL_MAJOR, "inner");
    tri_logger().unlock();
    EXPECT_EQ(trace.currentLines().size(), 1u);
}

} // namespace

} // namespace logger_test
