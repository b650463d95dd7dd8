/*
 * Under a sandbox root, setting the system clock appends the wanted time to a record file and
 * shifts what U_GetSystemClock and U_Time return, while clock_gettime keeps giving the host's
 * time. The tests read all of these side by side, then cover refused arguments and a record that
 * can't be written. The test that moves the clock calls ResetOffset last, so that its offset
 * doesn't reach later tests.
 */
#include "foundation/base/SystemClock.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Status.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace system_clock_test {

namespace {

// Restores the sandbox offset to "no change" after a test.
void ResetOffset() {
    struct timespec host {};
    clock_gettime(CLOCK_REALTIME, &host);
    EXPECT_EQ(0, U_SetSystemClock(&host));
}

TEST(SystemClockTest, SettingUnderASandboxRecordsAndOffsetsWithoutTouchingTheHost) {
    tolmtest::SandboxRoot sandbox;
    struct timespec before {};
    clock_gettime(CLOCK_REALTIME, &before);

    // Ten days back is 864000 seconds, far beyond the five seconds of slack allowed below, so an
    // offset that was not applied can't pass.
    struct timespec wanted = {before.tv_sec - 10 * 86400, 250000000};
    ASSERT_EQ(U_SetSystemClock(&wanted), 0);

    struct timespec host {};
    clock_gettime(CLOCK_REALTIME, &host);
    EXPECT_GE(host.tv_sec, before.tv_sec) << "the host clock must not move";

    struct timespec seen {};
    ASSERT_EQ(U_GetSystemClock(&seen), 0);
    EXPECT_GE(seen.tv_sec, wanted.tv_sec);
    EXPECT_LE(seen.tv_sec, wanted.tv_sec + 5);
    EXPECT_LE(U_Time(), wanted.tv_sec + 5);

    std::string record = tolmtest::TempDir::read(sandbox.host(U_SANDBOX_CLOCK_FILE));
    char expected[64];
    snprintf(expected, sizeof expected, "%lld.250000000\n", static_cast<long long>(wanted.tv_sec));
    EXPECT_EQ(record, expected);

    // Further settings are appended, the latest one wins.
    struct timespec later = {wanted.tv_sec + 3600, 0};
    ASSERT_EQ(U_SetSystemClock(&later), 0);
    EXPECT_GE(U_Time(), later.tv_sec);
    record = tolmtest::TempDir::read(sandbox.host(U_SANDBOX_CLOCK_FILE));
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2);

    ResetOffset();
}

TEST(SystemClockTest, InvalidTimesAreRefused) {
    struct timespec badNs = {1000, 1000000000};
    struct timespec negNs = {1000, -1};
    struct timespec year4048 = {65587573230, 0}; // its nanoseconds overflow 64 bits
    // 8280000000 s is 8.28e18 ns, which fits in signed 64 bits, but only 943372036 s remain up to
    // the limit of about 9.22e18 ns, just under 30 years.
    struct timespec year2232 = {8280000000, 0};  // within the 30 years the kernel keeps for the uptime
    EXPECT_EQ(U_SetSystemClock(&year4048), EWINVAL);
    EXPECT_EQ(U_SetSystemClock(&year2232), EWINVAL);
    EXPECT_EQ(U_SetSystemClock(nullptr), EWINVAL);
    EXPECT_EQ(U_SetSystemClock(&badNs), EWINVAL);
    EXPECT_EQ(U_SetSystemClock(&negNs), EWINVAL);
    EXPECT_EQ(U_GetSystemClock(nullptr), EWINVAL);
}

TEST(SystemClockTest, UnwritableRecordIsReportedAndLeavesTheClockAlone) {
    tolmtest::SandboxRoot sandbox;
    // A file where the record folder should be makes the record impossible.
    sandbox.dir().write("sandbox", "not a folder");
    time_t before = U_Time();
    struct timespec wanted = {before + 100000, 0};
    EXPECT_NE(U_SetSystemClock(&wanted), 0);
    // A clock that had moved would read about before + 100000; the margin of 1000 only allows for
    // time passing.
    EXPECT_LT(U_Time(), before + 1000);
}

} // namespace

} // namespace system_clock_test
