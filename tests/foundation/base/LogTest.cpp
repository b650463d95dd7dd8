/*
 * Exercises the logging calls by swapping in sinks that record what reaches them, or by capturing
 * standard output where the printf-style sinks are under test. A record passes its module's level
 * mask first, then goes to the extended sink if one is set, otherwise to the plain one. Both
 * recording sinks append to one shared vector, which is emptied before each test. Mask and sink
 * settings outlive a test, so the fixture's teardown has to restore them.
 */
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace log_test {

namespace {

struct Seen {
    char kind; // 'p' plain, 'x' extended
    unsigned module;
    int level;
    unsigned flags;
    std::string text;
};
std::vector<Seen> g_seen;

// Expands the arguments at once, since the va_list is only usable during the sink call. Text
// beyond 511 characters is cut off.
std::string Format(const char* format, va_list args) {
    char buf[512];
    vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

void PlainSink(int level, unsigned flags, const char* format, va_list args) {
    // A plain sink is not told the module, so 99 fills the slot; it lies above 31, the highest
    // module the setters accept.
    g_seen.push_back({'p', 99, level, flags, Format(format, args)});
}

void ExtendedSink(unsigned module, int level, unsigned flags, const char* format, va_list args) {
    g_seen.push_back({'x', module, level, flags, Format(format, args)});
}

// Puts the module tables back as they are at process start after each test.
class LogTest : public testing::Test {
protected:
    void SetUp() override { g_seen.clear(); }
    void TearDown() override {
        // Starts at 1 because module 0 has different defaults, restored separately below.
        for (unsigned m = 1; m < U_LOG_MODULE_COUNT; ++m) {
            EXPECT_EQ(0, U_LogSetMaskUpTo(m, 0));
            EXPECT_EQ(0, U_LogSetFunction(m, nullptr));
            EXPECT_EQ(0, U_LogSetFunction2(m, nullptr));
        }
        EXPECT_EQ(0, U_SyslogSetMaskUpTo(65535));
        EXPECT_EQ(0, U_SyslogSetFunction(U_LogWrapperPrintf));
        // An extended sink left on module 0 would keep overriding the printf sink in later tests.
        EXPECT_EQ(0, U_LogSetFunction2(0, nullptr));
    }
};

TEST_F(LogTest, InitialTablesSendModuleZeroToStandardOutputAndDropTheRest) {
    EXPECT_EQ(U_LogGetMaxLevel(0), 65535);
    EXPECT_EQ(U_LogGetMaxLevel(5), 0);
    EXPECT_EQ(U_LogGetMaxLevel(32), -1);

    testing::internal::CaptureStdout();
    U_LogErr(0, "zero %d", 1);
    U_LogErr(5, "five %d", 2);
    U_Log(5, 0, "five at level 0");
    std::string out = testing::internal::GetCapturedStdout();
    // A maximum of 0 blocks even level 0, so module 5 adds nothing. The exact match also shows
    // that no newline is appended.
    EXPECT_EQ(out, "zero 1");
}

TEST_F(LogTest, MaskDecidesWhichLevelsPass) {
    // With a maximum of 4, alert (1), err (3) and warning (4) pass, while notice (5), info (6) and
    // debug (7) are dropped.
    ASSERT_EQ(U_LogSetMaskUpTo(3, 4), 0);
    ASSERT_EQ(U_LogSetFunction(3, PlainSink), 0);
    U_LogAlert(3, "alert");
    U_LogErr(3, "err");
    U_LogWarning(3, "warning");
    U_LogNotice(3, "notice");
    U_LogInfo(3, "info");
    U_LogDebug(3, "debug");
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].level, 1);
    EXPECT_EQ(g_seen[1].level, 3);
    EXPECT_EQ(g_seen[2].text, "warning");
    EXPECT_EQ(g_seen[2].flags, 0u);
}

TEST_F(LogTest, ModulesAboveThirtyOneAreRefusedBySettersAndDroppedByWriters) {
    EXPECT_EQ(U_LogSetMaskUpTo(32, 7), EWINVAL);
    EXPECT_EQ(U_LogSetFunction(32, PlainSink), EWINVAL);
    EXPECT_EQ(U_LogSetFunction2(1000, ExtendedSink), EWINVAL);
    U_Log(32, 3, "never");
    U_LogEx(0xFFFFFFFFu, 3, 0, "never");
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(LogTest, ExtendedSinkWinsAndNullReturnsToThePlainOne) {
    EXPECT_EQ(0, U_LogSetMaskUpTo(7, 7));
    EXPECT_EQ(0, U_LogSetFunction(7, PlainSink));
    EXPECT_EQ(0, U_LogSetFunction2(7, ExtendedSink));
    U_LogEx(7, 6, 3, "both %s", "set");
    // Clearing the extended sink leaves the plain registration intact, so the next record arrives
    // as 'p' without registering it again.
    EXPECT_EQ(0, U_LogSetFunction2(7, nullptr));
    U_LogInfo(7, "plain again");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].kind, 'x');
    EXPECT_EQ(g_seen[0].module, 7u);
    EXPECT_EQ(g_seen[0].flags, 3u);
    EXPECT_EQ(g_seen[0].text, "both set");
    EXPECT_EQ(g_seen[1].kind, 'p');
}

TEST_F(LogTest, NullFormatWritesNothing) {
    EXPECT_EQ(0, U_LogSetMaskUpTo(2, 7));
    EXPECT_EQ(0, U_LogSetFunction(2, PlainSink));
    // Mask and sink both admit level 3 here, so only the null format can stop the record.
    U_Log(2, 3, nullptr);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(LogTest, SyslogFamilyWritesModuleZero) {
    EXPECT_EQ(0, U_LogSetFunction2(0, ExtendedSink));
    // Err (3) and notice (5) pass and info (6) is dropped, which makes the level 2 record the
    // third entry, index 2.
    EXPECT_EQ(0, U_SyslogSetMaskUpTo(5));
    U_SyslogErr("e");
    U_SyslogNotice("n");
    U_SyslogInfo("dropped");
    U_Syslog(2, "crit");
    ASSERT_EQ(g_seen.size(), 3u);
    for (const auto& s : g_seen)
        EXPECT_EQ(s.module, 0u);
    EXPECT_EQ(g_seen[2].level, 2);
}

// Builds the va_list that the timestamp sink expects, calling it directly so that no mask or
// module table is involved.
void CallTimestampSink(unsigned flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    U_LogWrapperTimestampPrintf(3, flags, format, args);
    va_end(args);
}

TEST_F(LogTest, TimestampSinkHonoursItsFlags) {
    testing::internal::CaptureStdout();
    CallTimestampSink(U_LOG_FLAG_NO_TIMESTAMP, "bare");
    std::string bare = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bare, "bare");

    testing::internal::CaptureStdout();
    CallTimestampSink(U_LOG_FLAG_NEWLINE, "line %d", 7);
    std::string stamped = testing::internal::GetCapturedStdout();
    // "[<seconds>.<three digits>] line 7\n"
    ASSERT_GE(stamped.size(), 10u);
    EXPECT_EQ(stamped.front(), '[');
    size_t dot = stamped.find('.');
    size_t close = stamped.find("] ");
    ASSERT_NE(dot, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(close - dot, 4u) << stamped;
    EXPECT_EQ(stamped.substr(close), "] line 7\n");
}

} // namespace

} // namespace log_test
