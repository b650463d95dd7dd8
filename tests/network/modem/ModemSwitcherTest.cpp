// The modem start of the off state: a Sierra module on a fake board whose device files link to
// the AT-modem simulator's pty, its SIM scripted through the simulator.
#include "network/modem/ModemSwitcher.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemPowerControl.h"
#include "support/LogCapture.h"
#include "support/ModemPowerBoard.h"
#include "support/PtyPair.h"
#include "support/SandboxRoot.h"
#include "support/sim/AtModemSim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modem_switcher_test {

namespace {

using namespace ModemManagerMod;
using tolmtest::ModemPowerBoard;
// Passed both to the objects under test and to LogCapture, so that the lines a test looks for are
// captured.
constexpr int kLog = 5;

// Frames an information line as a successful reply: "+CPIN: SIM PIN" becomes that line between
// line breaks, followed by OK. Replies that end in an error carry no OK and are written out by the
// tests.
std::string Answer(const std::string& line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

// Member order matters: root and pty come before the board built on them, and the board before the
// power control and data that take its clock. The listeners capture this, so the fixture must stay
// in place while data can signal.
class ModemSwitcherTest : public ::testing::Test {
protected:
    ModemSwitcherTest() {
        // Links the simulator's shutdown to the fake board, so a module that is told to switch off
        // also goes down on the board. Set before start, so no command can arrive ahead of it.
        sim.setOnShutdown(board.shutdownAction());
        sim.start(pty.master());
        // Keeps a copy of what is signalled, in order, so a test can check the last value, the
        // number of signals or that there was none.
        data.modemDeviceDataListeners.Add([this](const ModemDeviceData& d) { published.push_back(d); });
        data.modemDeviceStateListeners.Add([this](const ModemDeviceState& s) { states.push_back(s); });
    }
    ~ModemSwitcherTest() override { sim.stop(); }

    // Counts by the prefix "AT+CPIN=", whatever PIN follows; the query "AT+CPIN?" does not match
    // and is left out.
    size_t PinEntries() const {
        size_t n = 0;
        for (const std::string& command : sim.commands())
            n += command.rfind("AT+CPIN=", 0) == 0 ? 1 : 0;
        return n;
    }
    // Also clears the failure flag, so the PIN counts as one that has not been refused yet.
    void SetPin(const std::string& pin) { data.codePin = {pin, false}; }

    tolmtest::SandboxRoot root;
    tolmtest::PtyPair pty;
    tolmsim::AtModemSim sim{"sierra-hl8"};
    // Both device files lead to the same pty slave, so the simulator answers whichever one is
    // opened.
    ModemPowerBoard board{root, {"/dev/ttyACM0", "/dev/ttyACM3"}, pty.slavePath()};
    ModemMod::Tolm2ModemSierraPowerControl power{"115", "114", "85", kLog, board.clock()};
    ModemManagerData data{kLog,
                          SIERRA_HL8,
                          {root.host("/dev/ttyACM0"), root.host("/dev/ttyACM3"), true},
                          "/etc/ppp/modem_vs_atilabel.txt",
                          "UTF-8",
                          &power,
                          board.clock()};
    std::vector<ModemDeviceData> published;
    std::vector<ModemDeviceState> states;
};

TEST_F(ModemSwitcherTest, AForcedTypeStartsWithoutIdentificationAndRaisesEveryFlag) {
    tolmtest::LogCapture log(kLog);
    StartAndIdentifyModem(data);
    ASSERT_NE(nullptr, data.modem);
    EXPECT_TRUE(log.contains("Modem type 5 forced -> no identification needed\n"));
    // The same number as in the log line above: the type comes from data, not from an answer of
    // the module.
    EXPECT_EQ(5, CopyOf(data.modemDeviceData).typeId);
    EXPECT_EQ(CODE_PIN_OK, CopyOf(data.modemDeviceData).pinCodeState);
    // A single signal brings all five flags; they are not raised one by one.
    ASSERT_EQ(1u, states.size());
    EXPECT_EQ((ModemDeviceState{true, true, true, true, true}), states[0]);
    EXPECT_EQ(1, board.level(ModemPowerBoard::kSupply));
    EXPECT_EQ(0u, sim.count("ATI")); // no identification query
}

TEST_F(ModemSwitcherTest, APinNeededWithNoneConfiguredPowersTheModemOffAgain) {
    // No PIN is set in this test, so the start cannot get past this answer.
    sim.setReply("AT+CPIN?", Answer("+CPIN: SIM PIN"));
    tolmtest::LogCapture log(kLog);
    try {
        StartAndIdentifyModem(data);
        // ADD_FAILURE does not return as FAIL would, so the checks after the try block still run.
        ADD_FAILURE() << "no exception";
    } catch (const CodePinException& e) {
        EXPECT_EQ(101001, e.GetCode());
        EXPECT_STREQ("Code PIN needed but not configured", e.GetMessage());
    }
    EXPECT_EQ(0u, PinEntries());
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
    EXPECT_EQ(1u, sim.count("AT+CPOF"));
    EXPECT_TRUE(log.contains("Exception initializing modem -> shutdown...\n"));
    ASSERT_FALSE(published.empty());
    // Although the start throws, the data published last names the reason; the state flags are
    // never signalled.
    EXPECT_EQ(CODE_PIN_NEEDED, published.back().pinCodeState);
    EXPECT_TRUE(states.empty());
}

TEST_F(ModemSwitcherTest, ARefusedPinIsSentOnceAndNeverAgainUntilAnotherIsConfigured) {
    // Scripted replies stay in force, so the SIM still asks for its PIN at the second start.
    sim.setReply("AT+CPIN?", Answer("+CPIN: SIM PIN"));
    sim.setReply("AT+CPIN=\"1111\"", "\r\n+CME ERROR: 16\r\n");
    SetPin("1111");
    tolmtest::LogCapture log(kLog);
    // Both starts share data, so the flag set by the first refusal is what holds back the second
    // entry. The simulator's command list also runs on, which is why one entry is expected after
    // either start.
    for (int start = 0; start < 2; ++start) {
        try {
            StartAndIdentifyModem(data);
            ADD_FAILURE() << "no exception";
        } catch (const CodePinException& e) {
            EXPECT_STREQ("Invalid code PIN", e.GetMessage()) << start;
        }
        EXPECT_EQ(1u, PinEntries()) << start;
        EXPECT_TRUE(data.codePin.hasFailed);
    }
    EXPECT_EQ(3u, sim.count("AT+CPIN?")); // before and after the one entry, then once more
    EXPECT_TRUE(log.contains("Code PIN **** failed. We flag it to avoid retries.\n"));
    EXPECT_TRUE(log.contains("Code PIN needed... But this one has previously failed."));
    // The PIN must not reach the log in clear, not even in the line that reports its failure.
    for (const auto& line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find("1111")) << line.text;
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
}

TEST_F(ModemSwitcherTest, SimStatesGiveTheirExceptions) {
    struct Case {
        const char* answer;
        int code;
        const char* message;
    };
    // The messages are compared as prefixes, because the last one goes on with the answer
    // received.
    const Case cases[] = {
        {"+CPIN: SIM PUK", 101002, "Code PUK needed"},
        {"+CME ERROR: 10", 101003, "SIM not inserted"},
        {"+CPIN: WHATEVER", 101004, "Unknown SIM state (response to AT+CPIN? is '"},
    };
    for (const Case& c : cases) {
        // Tells the two kinds of answer apart by their second and third characters: "+CME ERROR:
        // 10" has C and M and is a final result without OK, while "+CPIN: SIM PUK" has C and P and
        // gets the OK of Answer.
        sim.setReply("AT+CPIN?", c.answer[1] == 'C' && c.answer[2] == 'M' ? "\r\n" + std::string(c.answer) + "\r\n"
                                                                          : Answer(c.answer));
        try {
            StartAndIdentifyModem(data);
            ADD_FAILURE() << c.answer;
        } catch (const SimStateException& e) {
            EXPECT_EQ(c.code, e.GetCode()) << c.answer;
            EXPECT_EQ(0, std::string(e.GetMessage()).rfind(c.message, 0)) << e.GetMessage();
        }
        // Checked per case, as the next one starts the same module again and needs it switched
        // off.
        EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply)) << c.answer;
    }
}

TEST_F(ModemSwitcherTest, AnUnclassifiedAnswerIsQuotedAndHasAWebMessage) {
    sim.setReply("AT+CPIN?", Answer("+CPIN: WHATEVER"));
    try {
        StartAndIdentifyModem(data);
        ADD_FAILURE() << "no exception";
    } catch (const InvalidSimStateException& e) {
        // The closing quote and bracket are part of the search, so the answer must stand at the
        // end of the quotation. The web message is a fixed text without the answer.
        EXPECT_NE(std::string::npos, std::string(e.GetMessage()).find("WHATEVER')")) << e.GetMessage();
        EXPECT_EQ("Unknown SIM state", e.GetWebMessage());
    }
}

TEST_F(ModemSwitcherTest, ASwitcherNeedsAPowerControl) {
    EXPECT_THROW(ModemSwitcher(nullptr, kLog), UtilsCpp::InvalidArgumentException);
    ModemSwitcher switcher(&power, kLog);
    // Shutdown accepts a null modem: with no device to talk to, it must still leave the supply
    // off.
    EXPECT_NO_THROW(switcher.Shutdown(nullptr));
    EXPECT_EQ(0, board.level(ModemPowerBoard::kSupply));
}

} // namespace

} // namespace modem_switcher_test
