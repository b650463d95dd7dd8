// The AT channel against the AT-modem simulator on a pty.
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemSimBoard.h"

#include <gtest/gtest.h>

namespace modem_device_test {

using ModemManagerMod::ModemDevice;
using ModemManagerMod::ModemDeviceTelitUE910;

namespace {

class ModemDeviceTest : public ::testing::Test {
protected:
    tolmtest::ModemSimBoard board;
    std::unique_ptr<ModemDeviceTelitUE910> modem = board.open<ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
    ModemDevice::AtCommandResult result;
};

TEST_F(ModemDeviceTest, AnOkAnswerEndsTheCommand) {
    std::string answer = modem->SendAtCommand("AT\r", 255, 5000, result, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(EWDEF, result.error);
    EXPECT_NE(std::string::npos, answer.find("OK\r\n"));
}

TEST_F(ModemDeviceTest, ModemErrorsGiveTheirNumber) {
    const std::pair<const char*, int> cases[] = {{"\r\n+CME ERROR: 10\r\n", 10},
                                                 {"\r\n+CMS ERROR: 500\r\n", 500},
                                                 {"\r\nERROR\r\n", EWDEF},
                                                 {"\r\n+CME ERROR:\r\n", EWDEF}};
    for (const auto& [reply, error] : cases) {
        board.sim.setReply("AT+CIMI", reply);
        modem->SendAtCommand("AT+CIMI\r", 255, 5000, result, false);
        EXPECT_FALSE(result.success) << reply;
        EXPECT_EQ(error, result.error) << reply;
    }
}

TEST_F(ModemDeviceTest, SilenceGivesATimeOut) {
    board.sim.setReply("AT+CIMI", "");
    std::string answer = modem->SendAtCommand("AT+CIMI\r", 255, 300, result, true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(EWTIMEDOUT, result.error);
}

TEST_F(ModemDeviceTest, AnAnswerFillingTheSpaceGivesBufferTooShort) {
    board.sim.setReply("AT+CIMI", std::string(8192, 'x'));
    modem->SendAtCommand("AT+CIMI\r", 127, 5000, result, true);
    EXPECT_EQ(EWBUF2SHORT, result.error);
    // Noise without line ends leaves the device usable (room for what is still on its way).
    modem->SendAtCommand("AT\r", 32767, 5000, result, true);
    EXPECT_TRUE(result.success);
}

TEST_F(ModemDeviceTest, SimBusyIsSentAgainUntilItSucceeds) {
    board.sim.queueReplies("AT+CPIN?", {"\r\n+CME ERROR: 14\r\n", "\r\n+CME ERROR: 14\r\n"});
    modem->SendAtCommand("AT+CPIN?\r", 255, 8000, result, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(3u, board.sim.count("AT+CPIN?"));
}

TEST_F(ModemDeviceTest, SimBusyThenSilenceKeepsTheBusyAnswer) {
    board.sim.queueReplies("AT+CPIN?", {"\r\n+CME ERROR: 14\r\n"});
    board.sim.setReply("AT+CPIN?", "");
    modem->SendAtCommand("AT+CPIN?\r", 255, 1500, result, true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(14, result.error);
}

TEST_F(ModemDeviceTest, AFinalResultSplitAcrossTwoBurstsIsSeen) {
    board.sim.setGapMs(150);
    board.sim.setReply("AT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nO\x01K\r\n");
    std::string csq =
        modem->SendAtCommandAndCleanResponseManagingPrefix("AT+CSQ\r", 255, 5000, result, "+CSQ: ", true, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ("15,99", csq);
    board.sim.setReply("AT+CIMI", "\r\n+CME ERR\x01OR: 1\x01"
                                  "0\r\n");
    modem->SendAtCommand("AT+CIMI\r", 255, 5000, result, false);
    EXPECT_EQ(10, result.error);
}

TEST_F(ModemDeviceTest, AConfigurationAlreadyActiveIsNotSent) {
    board.sim.setReply("AT+CMEE?", "\r\n+CMEE: 1\r\n\r\nOK\r\n");
    EXPECT_FALSE(modem->SendAtCommandConfig("AT+CMEE=1\r", 2000, result, false));
    EXPECT_EQ(0u, board.sim.count("AT+CMEE=1"));

    board.sim.setReply("AT+CMEE?", "\r\n+CMEE: 0\r\n\r\nOK\r\n");
    EXPECT_TRUE(modem->IsAtCommandConfigNeeded("AT+CMEE=1\r", 2000, result, false));
    EXPECT_EQ(0u, board.sim.count("AT+CMEE=1"));
    EXPECT_TRUE(modem->SendAtCommandConfig("AT+CMEE=1\r", 2000, result, false));
    EXPECT_EQ(1u, board.sim.count("AT+CMEE=1"));

    board.sim.setReply("AT+CLIP?", "\r\n+CLIP: 1,1\r\n\r\nOK\r\n");
    EXPECT_FALSE(modem->SendAtCommandConfig("AT+CLIP=1\r", 2000, result, true));
    EXPECT_TRUE(modem->IsAtCommandConfigNeeded("AT+CLIP=1\r", 2000, result, false));
}

TEST_F(ModemDeviceTest, MalformedArgumentsAreRefused) {
    EXPECT_THROW(modem->SendAtCommand("", 255, 100, result, true), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendAtCommand("AT\r", 0, 100, result, true), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->GetResponse(0, 100, result, {}, "x", true), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->TestInterfaceAt(0, 100), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendAtCommandConfig("AT+CMEE\r", 100, result, false), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendAtCommandConfig("XT+CMEE=1\r", 100, result, false), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(modem->SendAtCommandConfig("AT+X=1\r", 100, result, "AT+X?\r", "+X1", false),
                 UtilsCpp::InvalidArgumentException);
}

TEST_F(ModemDeviceTest, IdentificationQueriesAreCleaned) {
    EXPECT_EQ("Generic", modem->GetCompany());
    EXPECT_EQ("G1", modem->GetModel());
    EXPECT_EQ("1.0", modem->GetFirmware());
    board.sim.setReply("AT+CGMR", "");
    EXPECT_EQ("", modem->GetFirmware());
    EXPECT_TRUE(modem->TestInterfaceAt(2, 1000));
}

TEST_F(ModemDeviceTest, BinaryNoiseBeforeTheAnswerIsPurged) {
    modem->SetDebugAtCommands(true);
    board.sim.sendUnsolicited(std::string("\x00\xff\x13garbage\x02", 12));
    EXPECT_TRUE(board.pty.waitSlaveReadable(10000));
    modem->SendAtCommand("AT\r", 255, 5000, result, false);
    EXPECT_TRUE(result.success);
}

TEST_F(ModemDeviceTest, APortClosedUnderACommandThrowsIOException) {
    board.sim.stop();
    board.pty.closeMaster();
    EXPECT_THROW(modem->SendAtCommand("AT\r", 255, 500, result, true), UtilsCpp::IOException);
}

} // namespace

} // namespace modem_device_test
