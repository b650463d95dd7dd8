#include "remote/commands/DiagnosticCommands.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <regex>

namespace diagnostic_commands_test {

using namespace Tolm2CmdSMS;
using tolmtest::json;
using tolmtest::outcomeOf;

namespace {

TEST(DiagnosticCommandsTest, LogStartsTheTraceOfAKnownInterfaceForItsMinutes) {
    struct Case {
        CommandOrigin origin;
        const char* params;
        const char* expected;
        const char* trace; // nullptr: none started
    };
    const Case cases[] = {
        {CommandOrigin::SMS, "[\"SERIAL1\"]", "ok ", "trace serial1 10"},
        {CommandOrigin::SMS, "[\"tic\",\"30\"]", "ok ", "trace tic 30"},
        {CommandOrigin::MQTT, "{\"interface\":\"Ethernet\",\"duration\":1440}", "ok \"OK\"", "trace ethernet 1440"},
        {CommandOrigin::MQTT, "{\"interface\":\"serial3\"}", "ok \"OK\"", "trace serial3 10"},
        {CommandOrigin::SMS, "[\"serial4\"]", "30003 Invalid interface: serial4", nullptr},
        {CommandOrigin::SMS, "[\"serial1\",\"0\"]", "30003 Invalid argument : duration", nullptr},
        {CommandOrigin::SMS, "[\"serial1\",\"1441\"]", "30003 Invalid argument : duration", nullptr},
        {CommandOrigin::MQTT, "{\"interface\":\"serial1\",\"duration\":-5}", "30003 Invalid argument : duration",
         nullptr},
        {CommandOrigin::SMS, "[\"serial1\",\"abc\"]", "30003", nullptr},
        {CommandOrigin::SMS, "[\"serial1\",\"10\",\"x\"]", "30003 Wrong number of arguments for this command", nullptr},
    };
    for (const Case& c : cases) {
        tolmtest::CommandTestEnvironment environment;
        std::string result = outcomeOf(c.origin, "log", c.params);
        EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.params << " -> " << result;
        std::vector<std::string> expected;
        if (c.trace)
            expected.push_back(c.trace);
        EXPECT_EQ(environment.actions(), expected) << c.params;
    }
}

// The board's ping is a recording stub: exit 0 is an answer, 1 no answer, 2 an error.
class PingCommandTest : public ::testing::Test {
protected:
    tolmtest::SandboxRoot root;
    tolmtest::ToolStub ping{root, "/bin/ping"};
};

TEST_F(PingCommandTest, AddressesAreCheckedBeforeAnythingRuns) {
    for (const char* params : {"[\"host.name\"]", "[\"-I\"]", "[\"127.0.0.1\",\"lo\"]", "[\"1.2.3\"]",
                               "[\"127.0.0.1; reboot\"]", "[\"256.1.1.1\"]"})
        EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "ping", params), "30003 Invalid IP for ping") << params;
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "ping", "[\"1\",\"2\",\"3\"]"),
              "30003 Wrong number of arguments for this command");
    EXPECT_TRUE(ping.Lines().empty());
}

TEST_F(PingCommandTest, TheReplyTellsTheOutcomeAndTheTime) {
    struct Case {
        int status;
        const char* params;
        const char* pattern;
        const char* argv;
    };
    const Case cases[] = {
        {0, "[\"127.0.0.1\"]", "^ok \"Ping OK in [0-9]+ ms\"$", "-n -q -c 1 -W 15 127.0.0.1"},
        {1, "[\"192.0.2.1\"]", "^ok \"Ping NOK in [0-9]+ ms\"$", "-n -q -c 1 -W 15 192.0.2.1"},
        {0, "[\"127.0.0.1\",\"127.0.0.2\"]", "^ok \"Ping OK in [0-9]+ ms\"$",
         "-n -q -c 1 -W 15 -I 127.0.0.2 127.0.0.1"},
    };
    for (const Case& c : cases) {
        ping.Clear();
        ping.SetStatus(c.status);
        std::string result = outcomeOf(CommandOrigin::SMS, "ping", c.params);
        EXPECT_TRUE(std::regex_match(result, std::regex(c.pattern))) << result;
        EXPECT_EQ(ping.Lines(), std::vector<std::string>{c.argv});
    }
    ping.SetStatus(2);
    std::string result = outcomeOf(CommandOrigin::SMS, "ping", "[\"127.0.0.1\"]");
    EXPECT_TRUE(std::regex_match(result, std::regex("^ok \"Ping NOK \\(-?[0-9]+\\) in [0-9]+ ms\"$"))) << result;
}

} // namespace

} // namespace diagnostic_commands_test
