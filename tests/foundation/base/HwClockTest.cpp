#include "foundation/base/HwClock.h"
#include "foundation/base/Status.h"
#include "foundation/base/SystemClock.h"
#include "support/AssertCapture.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

namespace hw_clock_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;

constexpr const char* kLine = "Sat Jan  2 03:04:05 2027  0.000000 seconds\n";

// "/sbin/hwclock" of the sandbox: a stub that records its arguments, prints the reply file and
// exits with the status in the status file. The real program would set the host's clocks.
class HwClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string stub = m_root.dir().write("sbin/hwclock", "#!/bin/sh\n"
                                                              "echo \"[$*]\" >> " +
                                                                  m_root.host("/hwclock.calls") +
                                                                  "\n"
                                                                  "cat " +
                                                                  m_root.host("/hwclock.reply") +
                                                                  " 2>/dev/null\n"
                                                                  "exit $(cat " +
                                                                  m_root.host("/hwclock.status") + ")\n");
        ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
        Answer(kLine, 0);
    }
    void TearDown() override {
        // Puts the process's wall clock back on the host's.
        struct timespec host {};
        clock_gettime(CLOCK_REALTIME, &host);
        EXPECT_EQ(0, U_SetSystemClock(&host));
    }

    void Answer(const std::string& reply, int status) {
        m_root.dir().write("hwclock.reply", reply);
        m_root.dir().write("hwclock.status", std::to_string(status) + "\n");
    }
    std::string Calls() const { return TempDir::read(m_root.host("/hwclock.calls")); }
    std::string ClockRecord() const { return TempDir::read(m_root.host(U_SANDBOX_CLOCK_FILE)); }

    SandboxRoot m_root;
};

TEST_F(HwClockTest, WritingTheHardwareClock) {
    EXPECT_EQ(U_SyncHwClockFromSysTime(), 0);
    Answer("", 1);
    EXPECT_EQ(U_SyncHwClockFromSysTime(), U_ERR_BAND_HWCLOCK + 1);
    EXPECT_EQ(Calls(), "[-wu]\n[-wu]\n");
    EXPECT_EQ(ClockRecord(), "");
}

TEST_F(HwClockTest, ReadingTheHardwareClock) {
    struct tm tm {};
    ASSERT_EQ(U_HwClockGetTm(&tm), 0);
    EXPECT_EQ(tm.tm_wday, 6);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 2);
    EXPECT_EQ(tm.tm_hour, 3);
    EXPECT_EQ(tm.tm_min, 4);
    EXPECT_EQ(tm.tm_sec, 5);
    EXPECT_EQ(tm.tm_year, 127);
    EXPECT_EQ(Calls(), "[]\n");

    // A line that does not match gives 0 with the record filled as far as it matched: the caller
    // judges the date.
    struct Case {
        const char* reply;
        int mday;
        int year;
    } cases[] = {
        {"garbage\n", 99, 99},
        {"", 99, 99},
        {"Mon Mar 14 10:", 14, 99},
    };
    for (const Case& c : cases) {
        Answer(c.reply, 0);
        struct tm partial {};
        partial.tm_mday = 99;
        partial.tm_year = 99;
        EXPECT_EQ(U_HwClockGetTm(&partial), 0) << c.reply;
        EXPECT_EQ(partial.tm_mday, c.mday) << c.reply;
        EXPECT_EQ(partial.tm_year, c.year) << c.reply;
    }

    Answer(kLine, 4);
    EXPECT_EQ(U_HwClockGetTm(&tm), U_ERR_BAND_HWCLOCK + 4);
    AssertCapture asserts;
    EXPECT_EQ(U_HwClockGetTm(nullptr), EWINVAL);
    EXPECT_EQ(asserts.count(), 1u);
    // Every output file was removed.
    EXPECT_TRUE(!std::filesystem::exists(m_root.host("/tmp")) || std::filesystem::is_empty(m_root.host("/tmp")));
}

TEST_F(HwClockTest, SettingTheSystemClockGoesThroughTheSandboxClock) {
    struct timespec hostBefore {};
    clock_gettime(CLOCK_REALTIME, &hostBefore);
    ASSERT_EQ(U_SyncSysTimeFromHwClock(), 0);
    EXPECT_EQ(Calls(), "[-ru]\n");

    struct tm expected {};
    expected.tm_year = 127;
    expected.tm_mday = 2;
    expected.tm_hour = 3;
    expected.tm_min = 4;
    expected.tm_sec = 5;
    time_t wanted = timegm(&expected);
    char record[64];
    snprintf(record, sizeof record, "%lld.000000000\n", static_cast<long long>(wanted));
    EXPECT_EQ(ClockRecord(), record);
    EXPECT_GE(U_Time(), wanted);
    EXPECT_LE(U_Time(), wanted + 5);
    struct timespec host {};
    clock_gettime(CLOCK_REALTIME, &host);
    EXPECT_GE(host.tv_sec, hostBefore.tv_sec) << "the host clock must not move";
    EXPECT_LE(host.tv_sec, hostBefore.tv_sec + 60);

    // Nothing usable: the clock stays as it is.
    for (const char* reply : {"garbage\n", "", "Mon Mar 14 10:20"}) {
        Answer(reply, 0);
        EXPECT_EQ(U_SyncSysTimeFromHwClock(), EWMALFORMED) << reply;
    }
    Answer(kLine, 2);
    EXPECT_EQ(U_SyncSysTimeFromHwClock(), U_ERR_BAND_HWCLOCK + 2);
    EXPECT_EQ(ClockRecord(), record);
}

// The hour that a local clock repeats in the autumn: an RTC at 00:30 UTC on the day of the change
// reads 02:30 in summer time, an RTC at 01:30 UTC 02:30 in winter time. Reading the local text
// back picks one of the two at random; the clock is read as UTC whatever the process's zone.
TEST_F(HwClockTest, TheRepeatedAutumnHourSetsTheClockTheHardwareClockHolds) {
    std::string stub = m_root.dir().write("sbin/hwclock", "#!/bin/sh\n"
                                                          "echo \"[$*] TZ=$TZ MARK=$HWCLOCK_TEST_MARK\" >> " +
                                                              m_root.host("/hwclock.calls") +
                                                              "\n"
                                                              "if [ \"$TZ\" = UTC0 ]; then\n"
                                                              "  echo 'Sun Oct 25 00:30:00 2026  0.000000 seconds'\n"
                                                              "else\n"
                                                              "  echo 'Sun Oct 25 02:30:00 2026  0.000000 seconds'\n"
                                                              "fi\n");
    ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
    const char* oldTz = getenv("TZ");
    const std::string savedTz = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    setenv("HWCLOCK_TEST_MARK", "kept", 1);
    tzset();
    int err = U_SyncSysTimeFromHwClock();
    if (oldTz != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    unsetenv("HWCLOCK_TEST_MARK");
    tzset();
    ASSERT_EQ(err, 0);

    struct tm utc {};
    utc.tm_year = 126;
    utc.tm_mon = 9;
    utc.tm_mday = 25;
    utc.tm_min = 30;
    char record[64];
    snprintf(record, sizeof record, "%lld.000000000\n", static_cast<long long>(timegm(&utc)));
    EXPECT_EQ(ClockRecord(), record);
    // The program got the zone UTC and the rest of the environment as it was.
    EXPECT_EQ(Calls(), "[-ru] TZ=UTC0 MARK=kept\n");
}

TEST(HwClockWithoutProgramTest, MissingProgramIsItsExitStatus) {
    SandboxRoot root; // no "/sbin/hwclock" there
    EXPECT_EQ(U_SyncHwClockFromSysTime(), U_ERR_BAND_HWCLOCK + 2);
    struct tm tm {};
    EXPECT_EQ(U_HwClockGetTm(&tm), U_ERR_BAND_HWCLOCK + 2);
    EXPECT_EQ(U_SyncSysTimeFromHwClock(), U_ERR_BAND_HWCLOCK + 2);
}

} // namespace

} // namespace hw_clock_test
