#include "remote/commands/MakeCommand.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

#include <chrono>

namespace make_command_test {

using namespace Tolm2CmdSMS;
using tolmtest::json;
using tolmtest::outcome;

namespace {

constexpr CommandOrigin kAllOrigins[] = {CommandOrigin::MQTT, CommandOrigin::FTP_FILE, CommandOrigin::SMS,
                                         CommandOrigin::MODBUS_SLAVE};

class MakeCommandTest : public ::testing::Test {
protected:
    tolmtest::CommandTestEnvironment environment;
};

TEST_F(MakeCommandTest, NamesOriginsAndParametersAreCheckedAtCreation) {
    struct Case {
        CommandOrigin origin;
        const char* name;
        const char* params; // nullptr: no parameters at all
        const char* expected;
    };
    const Case cases[] = {
        {CommandOrigin::MQTT, "ECHO", "{\"a\":1}", "ok {\"a\":1}"},
        {CommandOrigin::SMS, "Eko", "[\"x\"]", "ok [\"x\"]"},
        {CommandOrigin::MQTT, "echo", "{}", "30003 Parameters not found"},
        {CommandOrigin::MQTT, "echo", "[]", "30003 Parameters not found"},
        {CommandOrigin::MQTT, "echo", "null", "30003 Parameters not found"},
        {CommandOrigin::MQTT, "echo", nullptr, "30003 Parameters not found"},
        {CommandOrigin::SMS, "echo", "\"\"", "30003 Parameters not found"},
        {CommandOrigin::SMS, "sleep", nullptr, "30021 Command not allowed for this type of connection"},
        {CommandOrigin::FTP_FILE, "sleep", "{\"delay\":0}", "30021 Command not allowed for this type of connection"},
        {CommandOrigin::FTP_FILE, "connect", nullptr, "30021 Command not allowed for this type of connection"},
        {CommandOrigin::MODBUS_SLAVE, "deleteKey", nullptr, "30021 Command not allowed for this type of connection"},
        {CommandOrigin::MQTT, "detect", "{\"a\":1}", "30021 Command not allowed for this type of connection"},
        {CommandOrigin::MODBUS_SLAVE, "ping", "[\"127.0.0.1\"]",
         "30021 Command not allowed for this type of connection"},
        {CommandOrigin::MQTT, "bogus", "{\"a\":1}", "30002 Unknown command : bogus"},
        {CommandOrigin::SMS, "BoGuS", nullptr, "30002 Unknown command : BoGuS"},
        {CommandOrigin::MQTT, "reboot", nullptr, "30002 Unknown command : reboot"},
        {CommandOrigin::SMS, "factory", nullptr, "30002 Unknown command : factory"},
        {CommandOrigin::MQTT, "", nullptr, "30002 Unknown command : "},
        {CommandOrigin::MQTT, "exception", nullptr, "30020 Exception by vorna.exception"},
        {CommandOrigin::MQTT, "sleep", "{\"delay\":0}", "ok \"OK\""},
        {CommandOrigin::MQTT, "sleep", "{\"delay\":3}", "ok \"OK\""},
        {CommandOrigin::MQTT, "sleep", "{\"delay\":61}", "30003 Invalid argument : delay"},
        {CommandOrigin::MQTT, "sleep", "{\"delay\":-1}", "30003 Invalid argument : delay"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.origin, c.name, c.params ? json(c.params) : nullptr), c.expected)
            << static_cast<int>(c.origin) << " " << c.name;
}

TEST_F(MakeCommandTest, SleepWithAMalformedDelayNamesTheKey) {
    std::string result = outcome(CommandOrigin::MQTT, "sleep", json("{\"delay\":\"abc\"}"));
    EXPECT_EQ(result.rfind("30003 Malformed JSON for parameters : delay", 0), 0u) << result;
}

TEST_F(MakeCommandTest, TheModbusSlaveMayNotChangeFirmwareServersKeysOrScripts) {
    for (const char* name :
         {"updateFirmware", "ftp", "sftp", "https", "apn", "setKey", "deleteKey", "startScript", "stopScript", "APN"})
        EXPECT_EQ(outcome(CommandOrigin::MODBUS_SLAVE, name, json("[\"x\"]")),
                  "30021 Command not allowed for this type of connection")
            << name;
}

TEST_F(MakeCommandTest, StandardSuccessDependsOnTheOrigin) {
    const char* expected[] = {"ok \"OK\"", "ok \"OK\"", "ok ", "ok "};
    int i = 0;
    for (CommandOrigin origin : kAllOrigins)
        EXPECT_EQ(outcome(origin, "getParameters", nullptr), expected[i++]) << static_cast<int>(origin);
    EXPECT_EQ(environment.parameterCollects.load(), 4);
}

TEST_F(MakeCommandTest, MakingACommandRunsNothingOfIt) {
    platform::Command command =
        Tolm2CmdSMS::MakeCommand(CommandOrigin::SMS, "getParameters", nullptr, true, kCommandLogModule);
    EXPECT_EQ(environment.parameterCollects.load(), 0);
    EXPECT_EQ(command(), "");
    EXPECT_EQ(environment.parameterCollects.load(), 1);
}

TEST_F(MakeCommandTest, EchoAnswersAfterItsWait) {
    Tolm2CmdSMS::CommandEnvironment slower = commandEnvironment();
    slower.echoDelayMs = 300;
    installCommandEnvironment(slower);
    platform::Command command =
        Tolm2CmdSMS::MakeCommand(CommandOrigin::MQTT, "echo", json("{\"a\":1}"), false, kCommandLogModule);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(command(), "{\"a\":1}");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(MakeCommandTest, AnOriginOutsideTheFourIsRefused) {
    EXPECT_EQ(outcome(CommandOrigin::END, "echo", json("{\"a\":1}")),
              "30021 Command not allowed for this type of connection");
}

} // namespace

} // namespace make_command_test
