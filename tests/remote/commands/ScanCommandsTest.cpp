/*
 * Runs the discoverDevices and detect commands against a test environment that records scan
 * requests as text instead of touching hardware. The tests send a command with its JSON parameters
 * through outcomeOf, then compare the reply with the expected text and the recorded actions with
 * the string scanOf builds. A refused command must leave the action list empty, which shows that
 * the arguments are judged before a scan starts. The last test replaces the scanner itself with
 * one that throws, to see how its error reaches the reply.
 */
#include "remote/commands/ScanCommands.h"

#include "CommandTestCalls.h"
#include "CommandTestEnvironment.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/commands/MakeCommand.h"

#include <gtest/gtest.h>

#include <regex>

namespace scan_commands_test {

using namespace Tolm2CmdSMS;
using tolmtest::json;
using tolmtest::outcomeOf;

namespace {

// Builds the line the environment is expected to record for a scan. The enums are written as
// numbers and the field order is part of the comparison, so a change in the recorded format must
// be made here too.
std::string scanOf(Common::InterfaceType interface, Scan::DeviceFamily family, unsigned timeout, unsigned maxDevices,
                   int ethernetIndex, unsigned port) {
    return "scan " + std::to_string(static_cast<int>(interface)) + " " + std::to_string(static_cast<int>(family)) +
           " " + std::to_string(timeout) + " " + std::to_string(maxDevices) + " " + std::to_string(ethernetIndex) +
           " " + std::to_string(port);
}

TEST(ScanCommandsTest, DiscoverDevicesChecksEverythingBeforeItScans) {
    using Common::InterfaceType;
    const Scan::DeviceFamily sunspec = Scan::getDeviceFamilyFromCommandParameter("SUNSPEC");
    // Stops here if the name is not known, since the rows below would otherwise expect scans for
    // EOL.
    ASSERT_NE(sunspec, Scan::DeviceFamily::EOL);
    struct Case {
        CommandOrigin origin;
        const char* params;
        std::string expected;
        std::string scan; // empty: no scan
    };
    // Serial rows expect Ethernet index -1 and port 0. Ethernet names count from 1 and indexes
    // from 0, so "ethernet2" gives 1, and a missing port becomes 502. "tic" needs no further
    // argument: it scans for 1 device with a timeout of 1000.
    const Case cases[] = {
        {CommandOrigin::SMS, "[\"sunspec\",\"3\",\"SERIAL2\",\"500\"]", "ok \"Detected devices : 1\"",
         scanOf(InterfaceType::INTERFACE_TYPE_SERIAL_2, sunspec, 500, 3, -1, 0)},
        {CommandOrigin::MQTT,
         "{\"protocol\":\"SunSpec\",\"maxDevices\":2,\"interface\":\"ethernet2\",\"timeout\":1000}",
         "ok {\"nbDevices\":1}", scanOf(InterfaceType::INTERFACE_TYPE_ETHERNET, sunspec, 1000, 2, 1, 502)},
        {CommandOrigin::MQTT,
         "{\"protocol\":\"sunspec\",\"maxDevices\":2,\"interface\":\"ethernet1\",\"timeout\":1000,\"port\":1502}",
         "ok {\"nbDevices\":1}", scanOf(InterfaceType::INTERFACE_TYPE_ETHERNET, sunspec, 1000, 2, 0, 1502)},
        {CommandOrigin::SMS, "[\"tic\"]", "ok \"Detected devices : 1\"",
         scanOf(InterfaceType::INTERFACE_TYPE_TIC, Scan::DeviceFamily::TIC, 1000, 1, 0, 0)},
        {CommandOrigin::SMS, "[\"nope\"]", "30003 Unknown protocol : NOPE", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"0\",\"serial1\",\"500\"]", "30003 Invalid argument : maxDevices", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"1\",\"serial1\",\"60001\"]", "30003 Invalid argument : timeout", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"1\",\"serial1\",\"0\"]", "30003 Invalid argument : timeout", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"1\",\"ethernet1\",\"500\",\"70000\"]", "30003 Invalid argument : port",
         ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"1\",\"usb0\",\"500\"]", "30003 Invalid argument : interface", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"1\"]", "30003 Invalid argument : interface", ""},
        {CommandOrigin::SMS, "[\"sunspec\",\"abc\"]", "30003", ""},
        {CommandOrigin::SMS, "[\"a\",\"1\",\"b\",\"2\",\"3\",\"4\"]",
         "30003 Wrong number of arguments for this command", ""},
    };
    for (const Case& c : cases) {
        // A new environment for each row keeps the actions of one row out of the next.
        tolmtest::CommandTestEnvironment environment;
        std::string result = outcomeOf(c.origin, "discoverDevices", c.params);
        // Compares the beginning of the reply, so the row expecting just "30003" accepts whatever
        // message follows that code.
        EXPECT_EQ(result.rfind(c.expected, 0), 0u) << c.params << " -> " << result;
        std::vector<std::string> expected;
        if (!c.scan.empty())
            expected.push_back(c.scan);
        EXPECT_EQ(environment.actions(), expected) << c.params;
    }
}

TEST(ScanCommandsTest, DetectCountsItsDevicesInSecondsAndPlural) {
    struct Case {
        uint32_t found;
        const char* tail;
    };
    // Zero takes the singular like one; the plural starts at 2.
    const Case cases[] = {{0, "0 device detected and added.\"$"},
                          {1, "1 device detected and added.\"$"},
                          {2, "2 devices detected and added.\"$"}};
    for (const Case& c : cases) {
        tolmtest::CommandTestEnvironment environment;
        environment.devicesFound = c.found;
        std::string result = outcomeOf(CommandOrigin::SMS, "detect", "[\"serial1\"]");
        // The duration depends on the run, so the pattern accepts one or more digits there and
        // fixes the wording around them.
        EXPECT_TRUE(std::regex_match(
            result, std::regex(std::string("^ok \"SunSpec detection finished in [0-9]+ seconds. ") + c.tail)))
            << result;
        // With the interface alone, detect asks for SunSpec with a timeout of 2000 and up to 254
        // devices.
        EXPECT_EQ(environment.actions(), std::vector<std::string>{scanOf(
                                             Common::InterfaceType::INTERFACE_TYPE_SERIAL_1,
                                             Scan::getDeviceFamilyFromCommandParameter("SUNSPEC"), 2000, 254, -1, 0)});
    }
    // The second argument replaces the limit of 254, here with 5; the timeout stays 2000.
    tolmtest::CommandTestEnvironment environment;
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "detect", "[\"ethernet1\",\"5\"]").rfind("ok ", 0), 0u);
    EXPECT_EQ(environment.actions(),
              std::vector<std::string>{scanOf(Common::InterfaceType::INTERFACE_TYPE_ETHERNET,
                                              Scan::getDeviceFamilyFromCommandParameter("SUNSPEC"), 2000, 5, 0, 502)});
}

TEST(ScanCommandsTest, ScannerErrorsPassThrough) {
    tolmtest::CommandTestEnvironment environment;
    // Starts from the environment in force and changes the scanner alone, so it has to come after
    // the test environment is set up.
    CommandEnvironment busy = commandEnvironment();
    busy.runScanAndCreateAllDevices = [](const ScanRequest&) -> uint32_t {
        throw UtilsCpp::TryAgainException("Concurrent operation already running");
    };
    installCommandEnvironment(busy);
    EXPECT_EQ(outcomeOf(CommandOrigin::SMS, "discoverDevices", "[\"tic\"]"),
              "30040 Concurrent operation already running");
}

} // namespace

} // namespace scan_commands_test
