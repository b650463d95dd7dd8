#include "remote/commands/ConnectionCommands.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"

#include <gtest/gtest.h>

namespace connection_commands_test {

using namespace Tolm2CmdSMS;
using tolmtest::json;

namespace {

std::string connectOutcome(CommandOrigin origin, const std::shared_ptr<UtilsCpp::JsonVal>& params) {
    return tolmtest::outcome(origin, "connect", params);
}

class ConnectionCommandsTest : public ::testing::Test {
protected:
    tolmtest::CommandTestEnvironment environment;
};

TEST_F(ConnectionCommandsTest, ConnectPicksTheServerByOriginOrArgument) {
    struct Case {
        CommandOrigin origin;
        const char* params;
        const char* expected;
        std::vector<unsigned> connections;
    };
    const Case cases[] = {
        {CommandOrigin::MQTT, nullptr, "ok \"OK\"", {2}},
        {CommandOrigin::MQTT, "{\"id\":1}", "ok \"OK\"", {2}},
        {CommandOrigin::SMS, nullptr, "ok ", {0}},
        {CommandOrigin::MODBUS_SLAVE, nullptr, "ok ", {0}},
        {CommandOrigin::SMS, "[\"1\"]", "ok ", {1}},
        {CommandOrigin::SMS, "[\"2\"]", "ok ", {2}},
        {CommandOrigin::SMS, "[\"3\"]", "30003 Invalid connection id : 3", {}},
        {CommandOrigin::SMS, "[\"0\"]", "30003 Invalid connection id : 0", {}},
        {CommandOrigin::SMS, "[\"1\",\"2\"]", "30003 Wrong number of arguments for this command", {}},
        {CommandOrigin::SMS, "[\"99999999999999999999\"]", "30005", {}},
    };
    for (const Case& c : cases) {
        tolmtest::CommandTestEnvironment fresh;
        std::string result = connectOutcome(c.origin, c.params ? json(c.params) : nullptr);
        EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.params << " -> " << result;
        EXPECT_EQ(fresh.connections(), c.connections) << (c.params ? c.params : "none");
    }
}

TEST_F(ConnectionCommandsTest, TheRunsOutcomeBecomesSuccessOrItsError) {
    struct Case {
        RSI2Mod::RSI2_Status status;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {RSI2Mod::SUCCESS, "", "ok "},
        {RSI2Mod::ABORTED, "aborted by the user", "30025 aborted by the user"},
        {RSI2Mod::FAILED, "no route", "-1 no route"},
        {RSI2Mod::SDCARD_MOUNT_FAILED, "mount failed", "-1 mount failed"},
        {RSI2Mod::SDCARD_READ_FAILED, "read failed", "-1 read failed"},
        {RSI2Mod::CONNECTED, "", "30002"},
    };
    for (const Case& c : cases) {
        environment.endRunsWith(RSI2Mod::ConnectionResult{c.status, c.text});
        std::string result = connectOutcome(CommandOrigin::SMS, json("[\"1\"]"));
        EXPECT_EQ(result.rfind(c.expected, 0), 0u) << static_cast<int>(c.status) << " -> " << result;
    }
}

TEST_F(ConnectionCommandsTest, ARunThatDoesNotEndInTimeIsATimeout) {
    environment.endRunsWith(std::nullopt);
    EXPECT_EQ(connectOutcome(CommandOrigin::MQTT, nullptr), "30027 timeout");
}

TEST_F(ConnectionCommandsTest, ARunThatEndsWithAnExceptionPassesItOn) {
    CommandEnvironment throwing = commandEnvironment();
    throwing.requestConnection = [](unsigned) -> RSI2Mod::ConnectionFuture {
        std::promise<RSI2Mod::ConnectionResult> promise;
        promise.set_exception(std::make_exception_ptr(UtilsCpp::BusyException("stopping")));
        return promise.get_future();
    };
    installCommandEnvironment(throwing);
    EXPECT_EQ(connectOutcome(CommandOrigin::MQTT, nullptr).rfind("ok", 0), std::string::npos);
    try {
        internal::manageConnection(CommandOrigin::MQTT, 2);
        ADD_FAILURE();
    } catch (const UtilsCpp::BusyException& e) {
        EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "stopping");
    }
}

TEST_F(ConnectionCommandsTest, ASchedulerRefusalReachesTheCaller) {
    CommandEnvironment refusing = commandEnvironment();
    refusing.requestConnection = [](unsigned) -> RSI2Mod::ConnectionFuture {
        throw UtilsCpp::TryAgainException("run in progress");
    };
    installCommandEnvironment(refusing);
    EXPECT_EQ(connectOutcome(CommandOrigin::MQTT, nullptr), "30040 run in progress");
}

} // namespace

namespace {

TEST_F(ConnectionCommandsTest, GetDataConnectsServer2OnlyWhenItIsAnMqttServer) {
    environment.setServerTypes("ftp", "mqtt");
    EXPECT_EQ(Tolm2CmdSMS::MakeCommand(CommandOrigin::MQTT, "getData", nullptr, false, kCommandLogModule)(), "\"OK\"");
    EXPECT_EQ(environment.actions(), std::vector<std::string>{"collect 10000"});
    EXPECT_EQ(environment.connections(), std::vector<unsigned>{2});

    tolmtest::CommandTestEnvironment fileServer;
    fileServer.setServerTypes("ftp", "sftp");
    EXPECT_EQ(Tolm2CmdSMS::MakeCommand(CommandOrigin::SMS, "getData", nullptr, false, kCommandLogModule)(), "");
    EXPECT_EQ(fileServer.actions(), std::vector<std::string>{"collect 0"});
    EXPECT_TRUE(fileServer.connections().empty());
}

TEST_F(ConnectionCommandsTest, GetDataFailsWithTheRunOfServer2) {
    environment.endRunsWith(RSI2Mod::ConnectionResult{RSI2Mod::FAILED, "broker refused"});
    EXPECT_EQ(connectOutcome(CommandOrigin::MQTT, nullptr), "-1 broker refused");
}

} // namespace

} // namespace connection_commands_test
