// The modem page: the settings shown without their secrets, a set whose PIN mode follows the PIN
// code kept, the white list, refused values that store nothing, and the status refreshed by the
// modem module's four listeners.
#include "web/pages/ModemData.h"

#include "PagesBoard.h"
#include "devices/config/DeviceConfigFile.h"
#include "support/FakeModemLink.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace modem_data_test {

namespace {

using tolmtest::JsonOf;
using tolmtest::ReadWhole;

class ModemPage : public tolmtest::PagesBoard {
protected:
    void makePage() {
        page = std::make_shared<Modem::ModemData>(17);
        page->listen();
        registerPage(page);
        platform::DeviceConfigFile::getInstance()->registerModemConfigListener(page);
    }
    std::string setModem(const std::string& json) { return page->getOwner()->setRequest(page, JsonOf(json)); }
    static std::shared_ptr<platform::ModemConfig> stored() {
        return platform::DeviceConfigFile::getInstance()->getModemConfig();
    }
    static std::string shown() { return published("config.modem"); }
    static std::string status(const std::string& key) { return member("status.modem", key); }

    tolmtest::ScopedModemLink modem;
    std::shared_ptr<Modem::ModemData> page;
};

TEST_F(ModemPage, SecretsAreKeptAndNeverShown) {
    makePage();
    EXPECT_EQ(modem->listenerCounts(), (std::vector<size_t>{1, 1, 1, 1}));
    ASSERT_EQ(setModem(R"({"pinCode":"1234","password":"pw","apn":"internet","pinMode":"off"})"), "");
    EXPECT_EQ(stored()->m_pinMode, "manual");
    EXPECT_EQ(stored()->m_pinCode, "1234");
    EXPECT_EQ(member("config.modem", "pinMode"), "manual");
    // Neither secret carried: both kept, and the PIN mode follows the PIN kept.
    ASSERT_EQ(setModem(R"({"apn":"web","pinMode":"off"})"), "");
    EXPECT_EQ(stored()->m_pinCode, "1234");
    EXPECT_EQ(stored()->m_password, "pw");
    EXPECT_EQ(stored()->m_pinMode, "manual");
    ASSERT_EQ(setModem(R"({"pinCode":"","pinMode":"manual"})"), "");
    EXPECT_EQ(stored()->m_pinMode, "off");
    for (const char* secret : {"pinCode", "password", "1234", "\"pw\""})
        EXPECT_EQ(shown().find(secret), std::string::npos) << secret << " in " << shown();
    EXPECT_EQ(member("config.modem", "apn"), "web");
}

TEST_F(ModemPage, TheWhiteListIsStoredAndShown) {
    makePage();
    ASSERT_EQ(setModem(R"({"whiteList":["+33612345678"]})"), "");
    EXPECT_EQ(stored()->whiteListNumbers(), (std::vector<std::string>{"+33612345678"}));
    EXPECT_EQ(member("config.modem", "whiteList"), R"(["+33612345678"])");
    EXPECT_NE(ReadWhole("data/config/devices.json").find("+33612345678"), std::string::npos);
}

TEST_F(ModemPage, RefusedValuesStoreNothingAndTheStoredOnesAreShownAgain) {
    makePage();
    ASSERT_EQ(setModem(R"({"apn":"kept"})"), "");
    const std::string saved = ReadWhole("data/config/devices.json");
    EXPECT_EQ(setModem(R"({"apn":5})"), "apn non 'string'");
    for (const char* data : {R"({"pinCode":"12a4"})", R"({"apn":"a;b"})", R"({"whiteList":["0612;"]})",
                             R"({"authType":"MAGIC"})", R"({"dns0":"-x"})"})
        EXPECT_THROW(setModem(data), UtilsCpp::InvalidArgumentException) << data;
    EXPECT_EQ(ReadWhole("data/config/devices.json"), saved);
    EXPECT_EQ(member("config.modem", "apn"), "kept");
    {
        auto held = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        EXPECT_THROW(setModem(R"({"apn":"other"})"), UtilsCpp::TryAgainException);
    }
    EXPECT_EQ(stored()->m_apn, "kept");
    EXPECT_EQ(page->getOwner()->eraseRequest(page), "error:not implemented");
}

TEST_F(ModemPage, TheStatusFollowsTheModemModule) {
    Tolm2_RSI2Mod::ModemNetworkState network;
    network.rssi = 4;
    network.csq = "18,99";
    network.csqValue = -75;
    network.networkConnectionType = ModemManagerMod::NETWORK_4G;
    network.carrierName = "Carrier";
    Tolm2_RSI2Mod::ModemDeviceData device;
    device.model = "M1";
    device.imei = "3510";
    modem->setStates(network, {}, device);
    makePage();
    EXPECT_EQ(status("csq"), "18");
    EXPECT_EQ(status("dbm"), "-75");
    EXPECT_EQ(status("networkType"), "4G");
    EXPECT_EQ(status("model"), "M1");

    Tolm2_RSI2Mod::ModemConnectionState link;
    link.ipAddress = "10.1.2.3";
    modem->changeConnectionState(link);
    EXPECT_EQ(status("ip"), "10.1.2.3");
    EXPECT_EQ(status("dns"), "");
    link.dnsServers = {"8.8.8.8", "1.1.1.1"};
    modem->changeConnectionState(link);
    EXPECT_EQ(status("dns"), "8.8.8.8");
    network.csq = "";
    modem->changeNetworkState(network);
    EXPECT_EQ(status("csq"), "0");
    device.model = "M2";
    modem->changeModemDeviceData(device);
    EXPECT_EQ(status("model"), "M2");

    // Powered off: the radio values go, the identity and the link stay.
    modem->changeModemDeviceState(Tolm2_RSI2Mod::ModemDeviceState{});
    EXPECT_EQ(status("rssi"), "0");
    EXPECT_EQ(status("dbm"), "0");
    EXPECT_EQ(status("networkType"), "Unknown");
    EXPECT_EQ(status("carrierName"), "");
    EXPECT_EQ(status("model"), "M2");
    EXPECT_EQ(status("ip"), "10.1.2.3");

    // The module's listeners outlive the page: a change after it went reaches nothing.
    page.reset();
    modem->changeModemDeviceData(device);
}

TEST_F(ModemPage, TheStatusIsReadOnly) {
    makePage();
    startServer();
    EXPECT_EQ(run("status.modem", "", "{}").body, "Source not found");
    EXPECT_EQ(run("config.modem", "##x##", "{}").body, "error:not implemented");
}

} // namespace

} // namespace modem_data_test
