// Commands by SMS and through the built-in Modbus slave on the running central module: each
// request of a text runs on the command executor or on its script's thread, its answer goes back
// by SMS to the sender (never to the slave), parse and execution errors are answered once each,
// reboot and factory are not answered, parameters never reach the log, a full queue loses the
// request with a warning, and commands that would take the board over are refused from the
// slave. The command set, the scripts and the modem are fakes; the slave is reached with mbpoll.
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "gateway/TraceSandbox.h"
#include "platform/Vorna.h"
#include "settings/NetworkConfig.h"
#include "support/ClientProgram.h"
#include "support/FakeCommandServices.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/NetNamespace.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/VornaBoard.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace vorna_commands_test {

namespace {

constexpr unsigned kModuleLog = 12;
constexpr const char* kSender = "+33600000001";

using tolmtest::WaitFor;

std::string Sms(const std::string& message, const std::string& number = kSender) {
    return number + "|" + message + "|UTF-8|2";
}

class VornaCommandsTest : public tolmtest::VornaBoard {
protected:
    // The executor and the scripts may still call the fakes until the module has stopped.
    ~VornaCommandsTest() override { stopVorna(); }

    // The SMS answered since `from` for the texts sent before, once a last "ok" from another
    // number (after them in the executor's order) has been answered.
    std::vector<std::string> answersAfter(size_t from) {
        const std::string last = Sms("OK", "sentinel");
        auto sentinels = [&] {
            auto all = services.modem.sms.entries();
            return static_cast<size_t>(std::count(all.begin(), all.end(), last));
        };
        const size_t before = sentinels();
        vorna().onSmsCommand("sentinel", "", "ok");
        EXPECT_TRUE(WaitFor([&] { return sentinels() > before; })) << "the executor never answered the last text";
        std::vector<std::string> answers;
        auto all = services.modem.sms.entries();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i] != last)
                answers.push_back(all[i]);
        return answers;
    }

    tolmtest::FakeCommandServices services;
};

TEST_F(VornaCommandsTest, EachRequestOfAnSmsIsAnsweredByItsReply) {
    startVorna();
    services.scripts->add("stopped", false);
    tolmtest::LogCapture log(kModuleLog);
    struct Case {
        std::string text;
        std::vector<std::string> answers;
    } cases[] = {
        {"ok", {Sms("OK")}},
        {"echo=a:b", {Sms("a"), Sms("b")}},
        {"echo a  b", {Sms("a"), Sms("b")}},
        {"list", {Sms("one"), Sms("two")}},
        {"silent", {}},
        {"number", {}},
        {"fail", {Sms("fail : planted failure")}},
        // The message names the command already: not repeated.
        {"nosuch", {Sms("Unknown command : nosuch")}},
        {"ok; list ;fail", {Sms("OK"), Sms("one"), Sms("two"), Sms("fail : planted failure")}},
        {"absent.run", {Sms("run : absent is absent")}},
        {"stopped.run", {Sms("run : Script is disabled")}},
        {"ok;a.b.c;list", {Sms("Received message malformed : invalid rpcName a.b.c")}},
        // Nothing to run, nothing to answer.
        {"", {}},
        {" ; ", {}},
        {std::string("\x01\xff;\x00", 4), {Sms("Received message malformed : invalid rpcName ??")}},
        {"reboot", {}},
        {"Factory;ok", {Sms("OK")}},
    };
    for (const auto& c : cases) {
        size_t before = services.modem.sms.size();
        vorna().onSmsCommand(kSender, "ignored", c.text);
        EXPECT_EQ(answersAfter(before), c.answers) << c.text;
    }
    EXPECT_EQ(services.boardActions.entries(), (std::vector<std::string>{"reboot 0 requested by command reboot",
                                                                         "factory 0 requested by command Factory"}));
    EXPECT_TRUE(log.contains("No SMS needed for this response"));
    EXPECT_TRUE(log.contains("SMS-like command parsing error : "));
    EXPECT_TRUE(log.contains("Command execution error : "));
    EXPECT_TRUE(log.contains("Response ready for +33600000001 -> command : fail / result : <-1> planted failure"));
    EXPECT_TRUE(log.contains("Response ready for +33600000001 -> command : ok / result : <0> \"OK\""));
}

// A sender and a text of an SMS reach the trace as text of one line, whatever bytes they hold.
TEST_F(VornaCommandsTest, SendersAndTextsNeverBreakALineOfTheTrace) {
    startVorna();
    tolmtest::TraceSandbox trace(board);
    const struct {
        std::string sender;
        std::string text;
    } cases[] = {
        {"+336\n[2026-12-28 18:00:00.000000][5][App     ] forged", "ok"},
        {kSender, "ok\r\n[2026-12-28 18:00:00.000000][5][App     ] forged"},
        {kSender, "no\x1b[2Jsuch"},
        {kSender, "a.b.\nc"},
    };
    for (const auto& c : cases) {
        const size_t before = services.modem.sms.size();
        vorna().onSmsCommand(c.sender, "", c.text);
        (void)answersAfter(before);
    }
    const std::regex header(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[\d\]\[.{8}\] .*)");
    const auto lines = trace.currentLines();
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, header)) << "a line without header: " << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
}

TEST_F(VornaCommandsTest, ParameterValuesNeverReachTheLog) {
    startVorna();
    tolmtest::LogCapture log(kModuleLog);
    size_t before = services.modem.sms.size();
    vorna().onSmsCommand(kSender, "", "apn=internet:user:s3cret;echo pin1234");
    EXPECT_EQ(answersAfter(before), (std::vector<std::string>{Sms("Unknown command : apn"), Sms("pin1234")}));
    EXPECT_TRUE(log.contains("SMS-like command received from +33600000001 : apn=***:***:***;echo ***"));
    EXPECT_TRUE(log.contains("Command vorna.apn with params [\"***\",\"***\",\"***\"]"));
    EXPECT_TRUE(log.contains("Command vorna.echo with params [\"***\"]"));
    EXPECT_TRUE(log.contains("Command vorna.ok with params NONE"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("internet"), std::string::npos) << line.text;
    }
}

TEST_F(VornaCommandsTest, ScriptMethodsAnswerWhenTheirCallEndsAndANewerCallSupersedesAPendingOne) {
    startVorna();
    auto script = services.scripts->add("s", true);
    size_t before = services.modem.sms.size();

    vorna().onSmsCommand(kSender, "", "s.first");
    vorna().onSmsCommand(kSender, "", "s.second");
    ASSERT_TRUE(script->scheduled.waitFor(2));
    EXPECT_EQ(script->scheduled.entries(), (std::vector<std::string>{"webService first", "webService second"}));
    // The first call, replaced before its thread took it, is answered as a failure at once.
    ASSERT_TRUE(services.modem.sms.waitFor(before + 1));
    EXPECT_EQ(services.modem.sms.entries().back(), Sms("first : Error: superseded"));

    ASSERT_TRUE(script->runPending("webService", "\"done\""));
    ASSERT_TRUE(services.modem.sms.waitFor(before + 2));
    EXPECT_EQ(services.modem.sms.entries().back(), Sms("done"));

    // A Lua error, a list and a value that is no text.
    vorna().onSmsCommand(kSender, "", "s.third");
    ASSERT_TRUE(script->scheduled.waitFor(3));
    ASSERT_TRUE(script->runPending("webService", "", "boom at line 3"));
    ASSERT_TRUE(services.modem.sms.waitFor(before + 3));
    EXPECT_EQ(services.modem.sms.entries().back(), Sms("third : Error: boom at line 3"));
    vorna().onSmsCommand(kSender, "", "s.fourth");
    ASSERT_TRUE(script->scheduled.waitFor(4));
    ASSERT_TRUE(script->runPending("webService", "[\"x\",\"y\"]"));
    ASSERT_TRUE(services.modem.sms.waitFor(before + 5));
    EXPECT_EQ(services.modem.sms.entries().back(), Sms("y"));
    vorna().onSmsCommand(kSender, "", "s.fifth");
    ASSERT_TRUE(script->scheduled.waitFor(5));
    ASSERT_TRUE(script->runPending("webService", "{\"a\":1}"));
    EXPECT_EQ(answersAfter(before + 5), std::vector<std::string>{});
}

TEST_F(VornaCommandsTest, WithoutScriptModuleAScriptMethodIsAnsweredAsNotAllowed) {
    tolmtest::FakeCommandServices noScripts(false);
    startVorna();
    vorna().onSmsCommand(kSender, "", "s.run");
    ASSERT_TRUE(noScripts.modem.sms.waitFor(1));
    EXPECT_EQ(noScripts.modem.sms.entries().front(), Sms("run : Invoke script method not allowed here"));
    stopVorna(); // before the services it was given go
}

TEST_F(VornaCommandsTest, AFullCommandQueueLosesTheRequestAndItsAnswerWithAWarning) {
    startVorna();
    tolmtest::LogCapture log(kModuleLog);
    vorna().onSmsCommand(kSender, "", "block");
    ASSERT_TRUE(services.commands.blocking.waitFor(1));
    std::string sixteen;
    for (int i = 0; i < platform::Vorna::kCommandQueue; ++i)
        sixteen += "ok;";
    vorna().onSmsCommand(kSender, "", sixteen + "list");
    EXPECT_TRUE(log.contains("Command execution error : "));
    EXPECT_TRUE(log.contains("CommandExecutor is full -> SMS lost"));
    services.commands.releaseBlocked();
    ASSERT_TRUE(services.modem.sms.waitFor(1 + platform::Vorna::kCommandQueue));
    EXPECT_EQ(answersAfter(0), std::vector<std::string>(1 + platform::Vorna::kCommandQueue, Sms("OK")));
}

TEST_F(VornaCommandsTest, AModemFailureIsLoggedAndNothingIsRetried) {
    startVorna();
    tolmtest::LogCapture log(kModuleLog);
    services.modem.failSends();
    vorna().onSmsCommand("", "", "ok");
    ASSERT_TRUE(WaitFor([&] { return log.contains("Exception sending SMS : "); }));
    EXPECT_TRUE(log.contains("SMS received without number is processed, but no response can be sent"));
    EXPECT_EQ(services.commands.runs.entries(), std::vector<std::string>{"2 ok NONE"});
}

// The slave's command register at 34000, the text two bytes per register, as mbpoll writes it.
std::vector<std::string> RegistersOf(const std::string& text) {
    std::vector<std::string> registers;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned high = static_cast<unsigned char>(text[i]);
        unsigned low = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X%02X", high, low);
        registers.push_back(hex);
    }
    return registers;
}

TEST_F(VornaCommandsTest, MbpollCommandsToTheSlaveRunWithoutAnswerAndTakeOversAreRefused) {
    // The slave listens on a port picked free and released: in a namespace of the test's own,
    // nothing else takes it in between (entered before the module starts its threads).
    ASSERT_TRUE(tolmtest::EnterLoopbackOfItsOwn());
    // The acquisition settings are checked against the network settings when they change.
    auto checker = std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    platform::NetworkConfig::setConfigChecker(checker);
    std::shared_ptr<void> uninstall(nullptr, [](void*) { platform::NetworkConfig::setConfigChecker(nullptr); });
    startVorna();
    uint16_t port = 0;
    close(tolmtest::BindLoopback(&port, 0));
    {
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*file->getDaqConfig());
        daq->m_modbusSlaveEnabled = true;
        daq->m_modbusSlavePort = port;
        daq->m_modbusSlaveFileName.clear(); // the built-in registers only
        file->setLocalDaqFile(daq, 12);
    }
    ASSERT_TRUE(WaitFor([&] { return tolmtest::LoopbackAccepts(port); })) << "the slave never listened";
    tolmtest::LogCapture log(kModuleLog);
    auto write = [&](const std::string& text) {
        std::vector<std::string> args{
            "-m",    "tcp", "-p",    std::to_string(port), "-0", "-1", "-o", "2", "-a", "1", "-r",
            "34000", "-t",  "4:hex", "127.0.0.1"};
        for (const auto& reg : RegistersOf(text))
            args.push_back(reg);
        return tolmtest::RunClientProgram("/usr/bin/mbpoll", args, "mbpoll", 15000).output;
    };

    struct Case {
        std::string text;
        std::string refused; // the refused command's name, or empty when it runs
    } cases[] = {
        {"reboot", "reboot"}, {"REBOOT", "REBOOT"},           {"factory", "factory"},
        {"apn=a:b", "apn"},   {"setKey k v", "setKey"},       {"updateFirmware", "updateFirmware"},
        {"ftp=h:u:p", "ftp"}, {"stopScript=s", "stopScript"}, {"ok;deleteKey=k", "deleteKey"},
    };
    for (const auto& c : cases) {
        const std::string out = write(c.text);
        EXPECT_NE(out.find("Written"), std::string::npos) << c.text << "\n" << out;
        EXPECT_TRUE(log.contains("Command " + c.refused + " refused from the Modbus slave")) << c.text;
    }
    EXPECT_TRUE(log.contains("SMS-like command received from Modbus Slave : apn=***:***"));
    EXPECT_TRUE(services.boardActions.entries().empty());

    // Permitted commands run, their results and errors are logged, and nothing is answered.
    write("fail;nosuch;list");
    write("a.b.c");
    ASSERT_TRUE(services.commands.runs.waitFor(3));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Response ready for Modbus Slave -> command : list"); }));
    EXPECT_EQ(services.commands.runs.entries(), (std::vector<std::string>{"3 ok NONE", "3 fail NONE", "3 list NONE"}));
    EXPECT_TRUE(log.contains("Response ready for Modbus Slave -> command : nosuch / result : <"));
    EXPECT_TRUE(log.contains("SMS-like command parsing error : "));
    EXPECT_TRUE(services.modem.sms.entries().empty());
}

} // namespace

} // namespace vorna_commands_test
