// The vendor devices against the simulator's tables of their replies.
#include "network/modem/ModemDeviceCinterion.h"
#include "network/modem/ModemDeviceDefault.h"
#include "network/modem/ModemDeviceQuectel.h"
#include "network/modem/ModemDeviceSierraHL8.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemSimBoard.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

namespace vendor_devices_test {

using namespace ModemManagerMod;

namespace {

TEST(CinterionEU3Test, CidIsTheIccidWithItsPairsSwapped) {
    const std::pair<const char*, const char*> cases[] = {
        {"144,0,\"981032547698103254F7\"", "8901234567890123457"},
        {"144,0,\"9810325476981032547698\"", "8901234567890123456789"},
        {"144,0,\"981\"", ""},
        {"144,0", ""},
    };
    for (const auto& [answer, cid] : cases)
        EXPECT_EQ(cid, ModemDeviceCinterionEU3::CidFromCrsm(answer)) << answer;
}

TEST(CinterionEU3Test, PortModeIsSetOnlyWhenDifferent) {
    for (bool usb : {true, false}) {
        tolmtest::ModemSimBoard board;
        auto modem = board.open<ModemDeviceCinterionEU3>(tolmtest::kModemLogModule, usb);
        const char* command = usb ? "AT^SDPORT=3" : "AT^SDPORT=2";
        board.sim.setReply("AT^SDPORT?", usb ? "\r\n^SDPORT: 2\r\n\r\nOK\r\n" : "\r\n^SDPORT: 3\r\n\r\nOK\r\n");
        modem->Init();
        EXPECT_EQ(1u, board.sim.count(command));
        board.sim.setReply("AT^SDPORT?", usb ? "\r\n^SDPORT: 3\r\n\r\nOK\r\n" : "\r\n^SDPORT: 2\r\n\r\nOK\r\n");
        modem->Init();
        EXPECT_EQ(1u, board.sim.count(command));
    }
}

TEST(QuectelTest, NetworkInformation) {
    const std::pair<const char*, NetworkConnectionType> cases[] = {{"GSM", NETWORK_2G},
                                                                   {"EDGE", NETWORK_2G},
                                                                   {"HSPA+", NETWORK_3G},
                                                                   {"FDD LTE", NETWORK_4G},
                                                                   {"TDD LTE", NETWORK_4G}};
    for (const auto& [act, type] : cases)
        EXPECT_EQ(type, ModemDeviceQuectelEG912Y::ConnectionTypeFromQnwinfo(act)) << act;
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(NETWORK_UNKNOWN, ModemDeviceQuectelEG912Y::ConnectionTypeFromQnwinfo("NR5G"));
    EXPECT_TRUE(asserts.contains("Unknown connection type in NR5G"));

    tolmtest::ModemSimBoard board("quectel-eg912y");
    auto modem = board.open<ModemDeviceQuectelEG912Y>("orange.fr", "", tolmtest::kModemLogModule);
    auto [type, name] = modem->GetNetworkConnectionType();
    EXPECT_EQ(NETWORK_4G, type);
    EXPECT_EQ("Orange F", name);
    std::tie(type, name) = modem->GetNetworkConnectionType();
    EXPECT_EQ(1u, board.sim.count("AT+COPN")); // the same operator code: the name is kept
    for (const char* reply : {"\r\n+QNWINFO: No Service\r\n\r\nOK\r\n", "\r\n+QNWINFO: \"NO SERVICE\"\r\n\r\nOK\r\n"}) {
        board.sim.setReply("AT+QNWINFO", reply);
        std::tie(type, name) = modem->GetNetworkConnectionType();
        EXPECT_EQ(NETWORK_UNKNOWN, type);
        EXPECT_EQ("", name);
    }
}

TEST(QuectelTest, AnApnChangeNeedsARestart) {
    tolmtest::ModemSimBoard board("quectel-eg912y");
    auto modem = board.open<ModemDeviceQuectelEG912Y>("orange.fr", "", tolmtest::kModemLogModule);
    EXPECT_NO_THROW(modem->PrepareConnection("orange.fr"));
    try {
        modem->PrepareConnection("free");
        FAIL();
    } catch (const ModemNotRecoverableException& e) {
        EXPECT_STREQ("Modem reboot needed to change APN", e.GetMessage());
    }
    EXPECT_EQ(AuthType::EOL, modem->GetAuthType(AuthType::pap));
    EXPECT_STREQ("/etc/ppp/gprs_connect_EG912Y.chat", modem->GetConnectionScript());
}

TEST(QuectelTest, InitWritesTheApnOnlyWhenItDiffers) {
    tolmtest::ModemSimBoard board("quectel-eg912y");
    auto modem = board.open<ModemDeviceQuectelEG912Y>("orange.fr", "", tolmtest::kModemLogModule);
    board.sim.setReply("AT+CGDCONT?", "\r\n+CGDCONT: 1,\"IP\",\"orange.fr\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n");
    modem->Init();
    EXPECT_EQ(0u, board.sim.count("AT+CFUN=0"));
    EXPECT_EQ(0u, board.sim.count("AT+QINDCFG=\"all\",0,1"));
    board.sim.setReply("AT+CGDCONT?", "\r\n+CGDCONT: 1,\"IP\",\"free\",\"0.0.0.0\",0,0\r\n\r\nOK\r\n");
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("AT+CFUN=0"));
    EXPECT_EQ(1u, board.sim.count("AT+CGDCONT=1,\"IP\",\"orange.fr\""));
    EXPECT_EQ(1u, board.sim.count("AT+CFUN=1"));
}

TEST(QuectelTest, TheFirstPinReadWaitsForTheSim) {
    tolmtest::ModemSimBoard board("quectel-eg912y");
    auto modem = board.open<ModemDeviceQuectelEG912Y>("orange.fr", "", tolmtest::kModemLogModule);
    board.sim.queueReplies("AT+CPIN?", {"\r\n+CME ERROR: 10\r\n"});
    EXPECT_EQ(CODE_PIN_OK, modem->GetCodePinState(nullptr));
    EXPECT_EQ(2u, board.sim.count("AT+CPIN?"));
    board.sim.queueReplies("AT+CPIN?", {"\r\n+CME ERROR: 10\r\n"});
    EXPECT_EQ(CODE_PIN_SIM_NOT_INSERTED, modem->GetCodePinState(nullptr));
    EXPECT_EQ(3u, board.sim.count("AT+CPIN?"));
}

TEST(QuectelTest, NeighbourCellsOfLteOnly) {
    tolmtest::ModemSimBoard board("quectel-eg915u");
    auto modem = board.open<ModemDeviceQuectelEG915U>("orange.fr", "", tolmtest::kModemLogModule);
    std::vector<NeighbourCell> cells = modem->ScanNeighbourCells();
    ASSERT_EQ(1u, cells.size());
    EXPECT_EQ(-95, cells[0].dbm);
    EXPECT_EQ(-12, cells[0].quality);
    EXPECT_EQ(1, cells[0].level);
    EXPECT_EQ(NETWORK_4G, cells[0].connectionType);
    EXPECT_EQ("SFR", cells[0].operatorName);
    EXPECT_THROW(ModemDeviceQuectelEG915U::ParseNeighbourCells("+QCELLINFO: \"neighbourcell\",\"LTE\",208,10,1"),
                 UtilsCpp::DataNotFoundException);
    EXPECT_TRUE(ModemDeviceQuectelEG915U::ParseNeighbourCells("\r\nOK\r\n").empty());
    board.sim.setReply("AT+CIND?", "\r\n+CIND: 0,0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(4, modem->GetRSSI()); // from +CSQ: 20,99
}

TEST(SierraHL8Test, FlowControlIsSwitchedOffOnlyWhenOn) {
    tolmtest::ModemSimBoard board("sierra-hl8");
    auto modem = board.open<ModemDeviceSierraHL8>(tolmtest::kModemLogModule);
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("AT&K0"));
    board.sim.setReply("AT&V0", "\r\nACTIVE PROFILE:\r\nE0 Q0 V1 &K0\r\n\r\nSTORED PROFILE 0:\r\nE1 &K3\r\n\r\nOK\r\n");
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("AT&K0"));
    board.sim.setReply("AT+CIND?", "\r\n+CIND: 0,4,1\r\n\r\nOK\r\n");
    EXPECT_EQ(4, modem->GetRSSI());
}

TEST(DefaultDeviceTest, EverythingIsNeutral) {
    tolmtest::ModemSimBoard board;
    auto modem = board.open<ModemDeviceDefault>(tolmtest::kModemLogModule);
    modem->Init();
    EXPECT_EQ(1u, board.sim.count("AT+CMEE=1"));
    EXPECT_EQ(nullptr, modem->GetConnectionScript());
    EXPECT_EQ(REGISTRATION_UNKNOWN, modem->GetRegistrationState());
    EXPECT_TRUE(modem->ScanNeighbourCells().empty());
    EXPECT_EQ(AuthType::both, modem->GetAuthType(AuthType::both));
}

TEST(CinterionTest, SignalFromSindAndBgs2Refusals) {
    tolmtest::ModemSimBoard board("cinterion-bgs2");
    auto modem = board.open<ModemDeviceCinterionBGS2>(tolmtest::kModemLogModule);
    EXPECT_EQ(4, modem->GetRSSI());
    EXPECT_EQ("89330123456789012345", modem->GetCID());
    board.sim.setReply("AT+CLIP=1", "\r\n+CME ERROR: 4\r\n");
    try {
        modem->InitNeedingCodePin();
        FAIL();
    } catch (const AtCommandException& e) {
        EXPECT_EQ(4, e.GetCode());
        EXPECT_STREQ("Erreur sur commande AT+CLIP=1", e.GetMessage());
    }
}

} // namespace

} // namespace vendor_devices_test
