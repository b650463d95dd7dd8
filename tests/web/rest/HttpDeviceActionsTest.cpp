#include "web/rest/HttpDeviceActions.h"

#include "data/DataVariable.h"
#include "support/FakeDeviceModel.h"
#include "support/ScopedTz.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using tolmtest::CurlReply;

TEST(ConvertTimeStamp, AgesByTheirUnit) {
    const long long now = 1700000000000LL;
    constexpr long long kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;
    const struct {
        long long age;
        const char* text;
    } cases[] = {
        {0, "now"},
        {999, "now"},
        {1000, "1 sec ago"},
        {119999, "119 sec ago"},
        {120000, "2 min ago"},
        {2 * kHour - 1, "119 min ago"},
        {2 * kHour, "2 hours ago"},
        {120 * kHour, "5 days ago"},
        {9 * kDay + 23 * kHour, "9 days ago"},
        {-1, "never"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::convertTimeStamp(now - c.age, now), c.text) << c.age;
    EXPECT_EQ(http::convertTimeStamp(0, now), "never");
}

TEST(ConvertTimeStamp, TenDaysAndMoreGiveTheLocalDateWithoutOverflow) {
    tolmtest::ScopedTz tz("UTC");
    const long long now = 1700000000000LL; // 2023-11-14T22:13:20Z
    EXPECT_EQ(http::convertTimeStamp(now - 10LL * 86400000, now), "2023-11-04");
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();
    // The farthest past against the farthest future: the date, not a wrapped difference.
    EXPECT_EQ(http::convertTimeStamp(kMin, kMax), "-292275055-05-16");
    EXPECT_EQ(http::convertTimeStamp(1, now), "1970-01-01");
    EXPECT_EQ(http::convertTimeStamp(kMax, now), "never");
    EXPECT_EQ(http::convertTimeStamp(now, kMin), "never");
    EXPECT_EQ(http::convertTimeStamp(-5000, 0), "5 sec ago");
}

TEST(VariableValueText, NumbersWithTwoDecimalsTextsAsTheyAre) {
    auto header = std::make_shared<tolmtest::FakeVariableHeader>("P", Common::VAR2_UINT16, "p");
    auto u16 = sidata::DataVariable::makeFromStructure(header);
    u16->setValue(5.0);
    EXPECT_EQ(http::variableValueText(*u16), "5.00 ");
    auto volts = std::make_shared<tolmtest::FakeVariableHeader>("U", Common::VAR2_FLOAT32, "u");
    volts->unit = "V";
    auto f32 = sidata::DataVariable::makeFromStructure(volts);
    f32->setValue(230.456);
    EXPECT_EQ(http::variableValueText(*f32), "230.46 V");
    auto label = std::make_shared<tolmtest::FakeVariableHeader>("L", Common::VAR2_STRING, "l");
    label->unit = "x";
    auto text = sidata::DataVariable::makeFromStructure(label);
    text->setValue(std::string_view("hello"));
    EXPECT_EQ(http::variableValueText(*text), "hello x");
}

class HttpDeviceActionsTest : public tolmtest::RestBoard {};

TEST_F(HttpDeviceActionsTest, UnknownCategoriesAndDevicesGiveEmptyArrays) {
    for (const char* path : {"/model/devices/forCategory/Nothing", "/actions/devices/refreshDataDevice/None",
                             "/actions/devices/refreshDataDeviceFiltered/None"}) {
        CurlReply reply = get(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, "[]") << path;
    }
}

TEST_F(HttpDeviceActionsTest, DiagnosticsPutStartsFromTheDefaults) {
    CurlReply set = call("PUT", "/model/diag",
                         R"({"deviceCommunicationDebugInterface":"serial1","ioCommunicationDebug":true,)"
                         R"("deviceCommunicationDebugInterfaceDuration":30})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_NE(set.body.find(R"("deviceCommunicationDebugInterface":"serial1")"), std::string::npos) << set.body;
    CurlReply reset = call("PUT", "/model/diag", "{}");
    ASSERT_EQ(reset.status, 200) << reset.body;
    const std::string defaults = R"({"deviceCommunicationDebugInterface":"",)"
                                 R"("deviceCommunicationDebugInterfaceDuration":10,"ioCommunicationDebug":false})";
    EXPECT_EQ(reset.body, defaults);
    EXPECT_EQ(get("/model/diag").body, defaults);
    EXPECT_EQ(call("PUT", "/model/diag", "not json").status, 400);
    EXPECT_EQ(get("/model/diag").body, defaults);
}

} // namespace
