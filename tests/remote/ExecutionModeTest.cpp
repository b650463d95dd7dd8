#include "remote/ExecutionMode.h"

#include <gtest/gtest.h>

#include <string>

namespace execution_mode_test {

namespace {

using namespace RSI2Mod;

struct ReasonCase {
    int value;
    const char* text;
    bool likeSchedule;
    bool likeRequest;
    bool clock;
};

// Every reason with its text and its family; the values either side of the range read as unknown.
const ReasonCase kReasons[] = {
    {0, "unknown reason : 0", false, false, false},
    {1, "unknown reason : 1", false, false, false},
    {2, "on alarm", false, false, false},
    {3, "on schedule", true, false, false},
    {4, "NTP force sync", false, false, true},
    {5, "NTP test server 1", false, false, true},
    {6, "NTP test server 2", false, false, true},
    {7, "on request (command)", false, true, false},
    {8, "on request (device startup)", false, true, false},
    {9, "on request (migrating V1 to V2)", false, true, false},
    {10, "on request (web)", false, true, false},
    {11, "schedule retry", true, false, false},
    {12, "unknown reason : 12", false, false, false},
    {-3, "unknown reason : -3", false, false, false},
};

TEST(ConnectionReason, TextAndFamilyOfEveryReason) {
    for (const ReasonCase& c : kReasons) {
        SCOPED_TRACE(c.value);
        auto mode = static_cast<ExecutionMode>(c.value);
        EXPECT_EQ(GetConnectionReasonMsg(mode), std::string("Connection reason : ") + c.text);
        EXPECT_EQ(IsModeLikeOnSchedule(mode), c.likeSchedule);
        EXPECT_EQ(IsModeLikeOnRequest(mode), c.likeRequest);
        EXPECT_EQ(IsModeNtp(mode), c.clock);
    }
}

TEST(ConnectionReason, OnlyTheThreeFinalStatesCarryAStoredText) {
    const struct {
        RSI2_Status status;
        const char* message;
    } cases[] = {
        {IDLE, ""},
        {ROUTE_OPENING, ""},
        {ROUTE_OPEN, ""},
        {CONNECTED, ""},
        {ABORTED, "aborted"},
        {FAILED, "failed"},
        {SDCARD_MOUNT_FAILED, ""},
        {SDCARD_WRITE_FAILED, ""},
        {SDCARD_READ_FAILED, ""},
        {SUCCESS, "success"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(GetConnectionStatusMessage(c.status), c.message) << c.status;
}

} // namespace

} // namespace execution_mode_test
