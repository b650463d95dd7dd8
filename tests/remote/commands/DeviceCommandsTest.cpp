#include "remote/commands/DeviceCommands.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"

#include <gtest/gtest.h>

namespace device_commands_test {

using namespace Tolm2CmdSMS;
using tolmtest::json;
using tolmtest::outcomeOf;

namespace {

TEST(DeviceCommandsTest, WriteVariableWritesNumbersAsDoublesAndTextsAsTexts) {
    struct Case {
        CommandOrigin origin;
        const char* params;
        const char* expected;
        const char* written; // nullptr: nothing written
    };
    const Case cases[] = {
        {CommandOrigin::SMS, "[\"dev1\",\"tag\",\"12\"]", "ok ", "write dev1 tag number 12.000000"},
        {CommandOrigin::SMS, "[\"dev1\",\"tag\",\"\\\"12\\\"\"]", "ok ", "write dev1 tag text 12"},
        {CommandOrigin::SMS, "[\"dev1\",\"tag\",\"on\"]", "ok ", "write dev1 tag text on"},
        {CommandOrigin::SMS, "[\"*\",\"tag\",\"-3\"]", "ok ", "write * tag number -3.000000"},
        {CommandOrigin::SMS, "[\"dev1\",\"tag\"]", "30003 Wrong number of arguments for this command", nullptr},
        {CommandOrigin::MQTT, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\",\"value\":12.5}", "ok \"OK\"",
         "write dev1 tag number 12.500000"},
        {CommandOrigin::MQTT, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\",\"value\":7}", "ok \"OK\"",
         "write dev1 tag number 7.000000"},
        {CommandOrigin::FTP_FILE, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\",\"value\":\"auto\"}", "ok \"OK\"",
         "write dev1 tag text auto"},
        {CommandOrigin::MQTT, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\"}", "30003 Invalid argument : value",
         nullptr},
        {CommandOrigin::MQTT, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\",\"value\":null}",
         "30003 Invalid argument : value", nullptr},
        {CommandOrigin::MQTT, "{\"deviceName\":\"dev1\",\"tagName\":\"tag\",\"value\":[1]}",
         "30003 Malformed JSON for parameters : value", nullptr},
    };
    for (const Case& c : cases) {
        tolmtest::CommandTestEnvironment environment;
        EXPECT_EQ(outcomeOf(c.origin, "writeVariable", c.params), c.expected) << c.params;
        std::vector<std::string> expected;
        if (c.written)
            expected.push_back(c.written);
        EXPECT_EQ(environment.actions(), expected) << c.params;
    }
}

TEST(DeviceCommandsTest, WriteVariableErrorsOfTheStorePassThrough) {
    tolmtest::CommandTestEnvironment environment;
    CommandEnvironment failing = commandEnvironment();
    failing.writeVariable = [](const std::string&, const std::string&, const std::variant<double, std::string>&) {
        throw UtilsCpp::DataNotFoundException("no such device");
    };
    installCommandEnvironment(failing);
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "writeVariable", "[\"dev9\",\"tag\",\"1\"]"),
              std::to_string(UtilsCpp::DataNotFoundException("x").GetCode()) + " Data not found no such device");
}

TEST(DeviceCommandsTest, SetRelayOpensClosesAndPulses) {
    struct Case {
        CommandOrigin origin;
        const char* params;
        const char* expected;
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {CommandOrigin::SMS, "[\"open\"]", "ok ", {"open"}},
        {CommandOrigin::MODBUS_SLAVE, "[\"CLOSE\"]", "ok ", {"closed"}},
        {CommandOrigin::MQTT, "{\"action\":\"Pulse\"}", "ok \"OK\"", {"closed", "open"}},
        {CommandOrigin::SMS, "[\"toggle\"]", "30003 Unknown action : toggle", {}},
        {CommandOrigin::MQTT, "{\"action\":\"\"}", "30003 Unknown action : ", {}},
        {CommandOrigin::SMS, "[\"open\",\"close\"]", "30003 Wrong number of arguments for this command", {}},
    };
    for (const Case& c : cases) {
        tolmtest::CommandTestEnvironment environment;
        EXPECT_EQ(outcomeOf(c.origin, "setRelay", c.params), c.expected) << c.params;
        EXPECT_EQ(environment.actions(), c.actions) << c.params;
    }
}

TEST(DeviceCommandsTest, APulseHoldsTheRelayClosedForItsTime) {
    tolmtest::CommandTestEnvironment environment;
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "setRelay", "[\"PULSE\"]"), "ok ");
    std::vector<std::chrono::steady_clock::time_point> times = environment.actionTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], std::chrono::milliseconds(100));
}

} // namespace

} // namespace device_commands_test
