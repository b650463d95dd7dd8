// The generic 3GPP device: answer readers on tables of real replies, and the queries against the
// AT-modem simulator.
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemSimBoard.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace modem_device_gprs_test {

using namespace ModemManagerMod;

namespace {

TEST(GprsRepliesTest, SignalFromCsq) {
    const std::pair<const char*, int> dbm[] = {{"31,99", -51}, {"99,99", 0}, {"150,0", -66}, {"0,0", -113},
                                               {"191,0", -25}, {"199,0", 0}, {"abc", 0},     {"", 0}};
    for (const auto& [csq, value] : dbm)
        EXPECT_EQ(value, ModemDeviceGPRS::GetDbmFromCsq(csq)) << csq;
    const std::pair<const char*, int> levels[] = {{"99,99", 0}, {"24,0", 4}, {"4,0", 0},  {"5,0", 1},
                                                  {"25,0", 5},  {"31,0", 5}, {"40,0", 4}, {"x", 0}};
    for (const auto& [csq, level] : levels)
        EXPECT_EQ(level, ModemDeviceGPRS::GetRssiFromCsq(csq)) << csq;
    const std::pair<int, int> fromDbm[] = {{-63, 5}, {-64, 4}, {-73, 4}, {-74, 3}, {-93, 2}, {-103, 1}, {-104, 0}};
    for (const auto& [value, level] : fromDbm)
        EXPECT_EQ(level, ModemDeviceGPRS::GetRssiFromDbm(static_cast<int16_t>(value))) << value;
}

TEST(GprsRepliesTest, RegistrationFromCreg) {
    const std::pair<const char*, RegistrationState> cases[] = {
        {"+CREG: 0,5", REGISTRATION_ROAMING}, {"+CREG: 0,1", REGISTRATION_REGISTERED},
        {"+CREG: 0,9", REGISTRATION_UNKNOWN}, {"+CREG: 0", REGISTRATION_UNKNOWN},
        {"+CREG: 0,x", REGISTRATION_UNKNOWN}, {"+CREG: 2,1,\"1A2B\",\"00C3F4\"", REGISTRATION_REGISTERED}};
    for (const auto& [line, state] : cases)
        EXPECT_EQ(state, ModemDeviceGPRS::RegistrationFromCreg(line)) << line;
}

TEST(GprsRepliesTest, AccessTechnologyAndOperatorList) {
    const std::pair<const char*, NetworkConnectionType> cases[] = {
        {"0", NETWORK_2G}, {"2", NETWORK_3G},      {"3", NETWORK_2G},      {"7", NETWORK_4G},
        {"8", NETWORK_3G}, {"1", NETWORK_UNKNOWN}, {"9", NETWORK_UNKNOWN}, {"", NETWORK_UNKNOWN}};
    for (const auto& [act, type] : cases)
        EXPECT_EQ(type, ModemDeviceGPRS::ConnectionTypeFromAct(act)) << act;
    const std::string listing = "+COPN: \"20801\",\"Orange F\"\r\n+COPN: \"20810\",\"SFR\"\r\n";
    EXPECT_EQ("SFR", ModemDeviceGPRS::FindOperatorName(listing, "20810"));
    EXPECT_EQ("", ModemDeviceGPRS::FindOperatorName(listing, "20899"));
    EXPECT_EQ(0, ModemDeviceGPRS::GetOperatorSelectionMode("0,0,\"Orange\",7"));
    EXPECT_EQ(255, ModemDeviceGPRS::GetOperatorSelectionMode("x"));
}

class ModemDeviceGPRSTest : public ::testing::Test {
protected:
    tolmtest::ModemSimBoard board;
    std::unique_ptr<ModemDeviceTelitUE910> modem = board.open<ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
};

TEST_F(ModemDeviceGPRSTest, OperatorAndTechnologyFromCops) {
    board.sim.setReply("AT+COPS?", "\r\n+COPS: 0,0,\"Orange\",7\r\n\r\nOK\r\n");
    uint8_t mode = 9;
    auto [type, name] = modem->GetNetworkConnectionTypeAndSelectionModeFromCops(&mode);
    EXPECT_EQ(NETWORK_4G, type);
    EXPECT_EQ("Orange", name);
    EXPECT_EQ(0, mode);
    board.sim.setReply("AT+COPS?", "\r\n+COPS: 0\r\n\r\nOK\r\n");
    std::tie(type, name) = modem->GetNetworkConnectionTypeAndSelectionModeFromCops(&mode);
    EXPECT_EQ(NETWORK_UNKNOWN, type);
    EXPECT_EQ("", name);
    EXPECT_EQ(0, mode);
    board.sim.setReply("AT+COPS?", "\r\nERROR\r\n");
    std::tie(type, name) = modem->GetNetworkConnectionTypeAndSelectionModeFromCops(&mode);
    EXPECT_EQ(255, mode);
}

TEST_F(ModemDeviceGPRSTest, RegistrationChangesAreLoggedOnce) {
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    board.sim.setReply("AT+CREG?", "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
    EXPECT_EQ(REGISTRATION_ROAMING, modem->GetRegistrationState());
    EXPECT_EQ(REGISTRATION_ROAMING, modem->GetRegistrationState());
    size_t logged = 0;
    for (const auto& line : log.lines())
        logged += line.text.find("Registration state is now 'roaming'") != std::string::npos;
    EXPECT_EQ(1u, logged);
}

TEST_F(ModemDeviceGPRSTest, QueriesGiveNeutralValuesOnFailure) {
    EXPECT_EQ(0, modem->GetRSSI(0xFFFF)); // "+CIND: 0,3,1,0,0,0,1,0": the last field
    board.sim.setReply("AT+CIND?", "\r\n+CIND: 5,3\r\n\r\nOK\r\n");
    EXPECT_EQ(3, modem->GetRSSI(0xFFFF));
    EXPECT_EQ(0, modem->GetRSSI(0)); // the first field still holds the prefix
    EXPECT_EQ(3, modem->GetRSSI(1));
    EXPECT_EQ(0, modem->GetRSSI(7));
    int16_t dbm = 1;
    EXPECT_EQ("20,99", modem->GetCSQ(&dbm));
    EXPECT_EQ(-73, dbm);
    EXPECT_EQ("+33689004000", modem->GetSmsCenterAddress());
    EXPECT_EQ("+CCID: 89330123456789012345",
              ModemDeviceGPRS::ExtractExpectedResponse("\r\n+CCID: 89330123456789012345\r\n", "+CCID: ", false));
    for (const char* command : {"AT+CSQ", "AT+CIND?", "AT+CSCA?", "AT+CGSN", "AT+CIMI"})
        board.sim.setReply(command, "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ("", modem->GetCSQ(&dbm));
    EXPECT_EQ(0, modem->GetRSSI(0xFFFF));
    EXPECT_EQ("", modem->GetSmsCenterAddress());
    EXPECT_EQ("", modem->GetIMEI());
    EXPECT_EQ("", modem->GetIMSI());
}

TEST_F(ModemDeviceGPRSTest, PinStates) {
    const std::pair<const char*, CodePinState> cases[] = {{"\r\n+CPIN: READY\r\n\r\nOK\r\n", CODE_PIN_OK},
                                                          {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", CODE_PIN_NEEDED},
                                                          {"\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", CODE_PUK_NEEDED},
                                                          {"\r\n+CME ERROR: 10\r\n", CODE_PIN_SIM_NOT_INSERTED},
                                                          {"\r\n+CPIN: PH-SIM PIN\r\n\r\nOK\r\n", CODE_PIN_UNKNOWN}};
    for (const auto& [reply, state] : cases) {
        board.sim.setReply("AT+CPIN?", reply);
        EXPECT_EQ(state, modem->GetCodePinState(nullptr)) << reply;
    }
}

TEST_F(ModemDeviceGPRSTest, SmsStorageIsSetOnlyWhenNotMe) {
    modem->InitNeedingCodePin();
    EXPECT_EQ(0u, board.sim.count("AT+CPMS=\"ME\",\"ME\",\"ME\""));
    EXPECT_EQ(1u, board.sim.count("AT+CLIP=1"));
    EXPECT_EQ(1u, board.sim.count("AT+CRC=1"));
    board.sim.setReply("AT+CPMS?", "\r\n+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20\r\n\r\nOK\r\n");
    modem->InitNeedingCodePin();
    EXPECT_EQ(1u, board.sim.count("AT+CPMS=\"ME\",\"ME\",\"ME\""));
    EXPECT_EQ(1u, board.sim.count("AT+CLIP=1")); // already active the second time
}

TEST_F(ModemDeviceGPRSTest, AuthTypesAndOperatorNames) {
    tolmtest::LogCapture log(tolmtest::kModemLogModule);
    EXPECT_EQ(AuthType::chap, modem->GetAuthType(AuthType::both));
    EXPECT_TRUE(log.contains("Modem has no auth type BOTH -> use CHAP"));
    EXPECT_EQ(AuthType::pap, modem->GetAuthType(AuthType::pap));
    EXPECT_EQ("SFR", modem->GetOperatorNameFromNum("20810"));
    EXPECT_EQ("Operator 20899", modem->GetOperatorNameFromNum("20899"));
    EXPECT_TRUE(modem->ScanNeighbourCells().empty());
    EXPECT_STREQ("/etc/ppp/gprs_connect.chat", modem->GetConnectionScript());
    EXPECT_EQ(nullptr, modem->GetSpecificConnectionOptions());
}

TEST_F(ModemDeviceGPRSTest, InitSetsNumericErrorsAndEchoOff) {
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("ATE0"));
    EXPECT_EQ(1u, board.sim.count("AT+CMEE=1"));
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("AT+CMEE=1"));
}

} // namespace

} // namespace modem_device_gprs_test
