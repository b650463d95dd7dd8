#include "web/rest/HttpDeviceActions.h"

#include "data/DataVariable.h"
#include "settings/ConfigManager.h"
#include "settings/DebugToolsConfig.h"
#include "support/FakeDeviceModel.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace http_device_actions_test {

namespace {

using tolmtest::CurlReply;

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

// A number without a value reads "NaN", as the dataset writes it, whatever raw number carried it:
// the SunSpec not-implemented patterns (FF FF of a U16, 80 00 of an I16 arrive as 65535 and
// -32768 with their value marked not valid), a variable never read, and a reading that is NaN.
TEST(VariableValueText, ANumberWithoutAValueReadsNaNWhateverItsRawNumber) {
    struct Case {
        const char* what;
        Common::VariableType2 type;
        double number;
        std::string text;
        bool valid;
        std::string shown;
    };
    const Case cases[] = {
        {"U16 not implemented", Common::VAR2_UINT16, 65535, "NaN", false, "NaN W"},
        {"I16 not implemented", Common::VAR2_INT16, -32768, "NaN", false, "NaN W"},
        {"U32 not implemented", Common::VAR2_UINT32, 4294967295.0, "NaN", false, "NaN W"},
        {"bit field not implemented", Common::VAR2_BITFIELD, 65535, "NaN", false, "NaN W"},
        {"F32 that reads NaN", Common::VAR2_FLOAT32, std::nan(""), "nan", true, "NaN W"},
        {"U16 read", Common::VAR2_UINT16, 65534, "65534.000000", true, "65534.00 W"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto header = std::make_shared<tolmtest::FakeVariableHeader>("P", c.type, "p");
        header->unit = "W";
        auto reading = std::make_shared<tolmtest::FakeReading>(header);
        reading->doubleValue = reading->rawDouble = c.number;
        reading->stringValue = c.text;
        reading->rawValue = c.valid ? c.text : "0";
        reading->setValid(c.valid);
        EXPECT_EQ(http::variableValueText(*sidata::DataVariable::makeFromValue(reading)), c.shown);
    }
    auto header = std::make_shared<tolmtest::FakeVariableHeader>("Q", Common::VAR2_UINT16, "q");
    EXPECT_EQ(http::variableValueText(*sidata::DataVariable::makeFromStructure(header)), "NaN ") << "never read";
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

TEST_F(HttpDeviceActionsTest, DiagnosticsPutRefusesWhatTheTraceCannotTakeAndStoresNothing) {
    ASSERT_EQ(call("PUT", "/model/diag", R"({"deviceCommunicationDebugInterface":"tic"})").status, 200);
    const std::string before = get("/model/diag").body;
    const std::string stored = tolmtest::TempDir::read("data/config/config.json");
    struct Case {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"({"deviceCommunicationDebugInterface":"../../x"})",
         R"({"attributes":["deviceCommunicationDebugInterface"],"errorMessage":"unknown interface ../../x"})"},
        {R"({"deviceCommunicationDebugInterface":"serial1","deviceCommunicationDebugInterfaceDuration":-5})",
         R"({"attributes":["deviceCommunicationDebugInterfaceDuration"],"errorMessage":"duration must be positive"})"},
        {R"({"deviceCommunicationDebugInterface":"tic","deviceCommunicationDebugInterfaceDuration":0})",
         R"({"attributes":["deviceCommunicationDebugInterfaceDuration"],"errorMessage":"duration must be positive"})"},
        {R"({"deviceCommunicationDebugInterface":"serial1","deviceCommunicationDebugInterfaceDuration":1441})",
         R"({"attributes":["deviceCommunicationDebugInterfaceDuration"],)"
         R"("errorMessage":"duration must be at most 1440 minutes"})"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/model/diag", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_EQ(reply.body, c.answer) << c.body;
    }
    EXPECT_EQ(get("/model/diag").body, before);
    EXPECT_EQ(tolmtest::TempDir::read("data/config/config.json"), stored);
}

// A duration past the limit that a server file or an older board stored must not keep a trace
// running: a request with no interface ends it, whatever duration it carries.
TEST_F(HttpDeviceActionsTest, DiagnosticsPutWithNoInterfaceEndsTheTraceWhateverTheDuration) {
    auto record = std::make_shared<platform::DebugToolsConfig>();
    record->m_deviceCommunicationDebugInterface = "tic";
    record->m_deviceCommunicationDebugInterfaceDuration = 5000;
    platform::ConfigManager::getConcreteInstance()->setDebugToolsConfig(record);
    for (const char* body : {R"({"deviceCommunicationDebugInterface":""})",
                             R"({"deviceCommunicationDebugInterface":"","deviceCommunicationDebugInterfaceDuration":5000})"}) {
        CurlReply reply = call("PUT", "/model/diag", body);
        EXPECT_EQ(reply.status, 200) << body << ": " << reply.body;
        EXPECT_EQ(platform::ConfigManager::getConcreteInstance()->getDebugToolsConfig()->m_deviceCommunicationDebugInterface,
                  "")
            << body;
        platform::ConfigManager::getConcreteInstance()->setDebugToolsConfig(record);
    }
}

} // namespace

} // namespace http_device_actions_test
