// The modem settings record read as connection settings and mode, and the DNS ping of the running
// link from a loopback address (a documentation address as the server nobody answers).
#include "network/modem/ModemConnectionSettings.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemManager.h"
#include "network/modem/NullPowerControl.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace modem_connection_settings_test {

namespace {

using namespace ModemManagerMod;
using ModemMod::ModemConfigToConnectionSettings;
constexpr int kLog = 5;

platform::ModemConfig Config(const std::string& apn, const std::string& login, const std::string& password) {
    platform::ModemConfig config;
    config.m_apn = apn;
    config.m_login = login;
    config.m_password = password;
    return config;
}

TEST(ModemConnectionSettingsTest, TheApnLoginAndPasswordGiveTheMode) {
    struct Case {
        const char *apn, *login, *password, *mode;
    };
    const Case cases[] = {
        {"internet", "", "", "alwayson"}, {"off", "off", "off", "off"}, {"Off", "off", "off", "alwayson"},
        {"off", "off", "", "alwayson"},   {"", "off", "", "alwaysoff"}, {"", "", "", "alwaysoff"},
    };
    for (const Case& c : cases) {
        const ConnectionSettings settings = ModemConfigToConnectionSettings(Config(c.apn, c.login, c.password), true);
        EXPECT_EQ(c.mode, settings.strMode) << c.apn << "/" << c.login << "/" << c.password;
    }
}

TEST(ModemConnectionSettingsTest, TheRecordsFieldsAreCarriedOver) {
    platform::ModemConfig config = Config("internet", "user", "secret");
    config.m_authType = "CHAP";
    config.m_pinMode = "manual";
    config.m_pinCode = "1234";
    config.m_dns0 = "9.9.9.9";
    config.m_smsServer = "+33609001390";
    config.m_useAsMainConnection = false;
    config.setWhiteList({"+33612345678"});
    const ConnectionSettings s = ModemConfigToConnectionSettings(config, true);
    EXPECT_EQ(AuthType::chap, s.authType);
    EXPECT_EQ("*99***1#", s.callNumber);
    EXPECT_EQ("user", s.login);
    EXPECT_EQ("secret", s.password);
    EXPECT_EQ("1234", s.pinCode);
    EXPECT_FALSE(s.usePeerDns);
    EXPECT_EQ("9.9.9.9", s.dns);
    EXPECT_EQ("+33609001390", s.smsServer);
    EXPECT_FALSE(s.useAsMainConnection);
    EXPECT_EQ(60, s.disconnectDelayS);
    EXPECT_EQ(300, s.autoconnectIntervalS);
    EXPECT_EQ((std::vector<std::string>{"+33612345678"}), s.allowedNumbers);
    EXPECT_TRUE(ModemConfigToConnectionSettings(Config("internet", "", ""), true).usePeerDns);
}

TEST(ModemConnectionSettingsTest, TextsOfAuthenticationAndMode) {
    EXPECT_EQ(AuthType::none, ModemConfigToConnectionSettings(Config("a", "", ""), true).authType); // "None"
    const std::pair<const char*, AuthType> auths[] = {{"none", AuthType::none}, {"pap", AuthType::pap},
                                                      {"chap", AuthType::chap}, {"both", AuthType::both},
                                                      {"", AuthType::both},     {"mschap", AuthType::both}};
    for (const auto& [text, type] : auths)
        EXPECT_EQ(type, ModemMod::ZxbStringToAuthType(text)) << text;
    const std::tuple<const char*, Mode, bool> modes[] = {{"off", OFF, false},
                                                         {"ondemand", ON_DEMAND, false},
                                                         {"alwaysoff", ALWAYS_OFF, false},
                                                         {"alwayson", ON_DEMAND, true},
                                                         {"", OFF, false},
                                                         {"AlwaysOn", OFF, false}};
    for (const auto& [text, mode, permanent] : modes)
        EXPECT_EQ(std::make_pair(mode, permanent), ModemMod::ZxbStringToMode(text)) << text;
}

TEST(ModemConnectionSettingsTest, DelaysOutOfRangeAreClampedNotWrapped) {
    platform::ModemConfig config = Config("internet", "", "");
    config.m_delay = 70000;
    config.m_autoconnectInterval = -5;
    tolmtest::LogCapture log(kLog);
    const ConnectionSettings s = ModemConfigToConnectionSettings(config, true, kLog);
    EXPECT_EQ(65535, s.disconnectDelayS);
    EXPECT_EQ(0, s.autoconnectIntervalS);
    EXPECT_TRUE(log.contains("\"delay\" 70000 out of range"));
}

TEST(ModemConnectionSettingsTest, UnusablePinSettingsAreRefusedWhenChecked) {
    platform::ModemConfig config = Config("internet", "", "");
    config.m_pinMode = "auto";
    try {
        (void)ModemConfigToConnectionSettings(config, true);
        FAIL() << "accepted";
    } catch (const UtilsCpp::InvalidArgumentException& e) {
        EXPECT_STREQ("Unknown PIN mode : auto", e.GetMessage());
    }
    EXPECT_EQ("auto", ModemConfigToConnectionSettings(config, false).pinMode);
    config.m_pinMode = "manual";
    EXPECT_THROW((void)ModemConfigToConnectionSettings(config, true), UtilsCpp::InvalidArgumentException);
}

TEST(ModemDnsCheckTest, TheLinksServersArePingedFromItsAddress) {
    tolmtest::SandboxRoot root;
    tolmtest::LinkIntoSandbox(root, "/bin/ping", "/usr/bin/ping");
    {
        tolmtest::NullPowerControl power;
        ModemManager manager(SIERRA_HL8, {"/dev/null-at", "/dev/null-ppp", true}, "/etc/ppp/modem_vs_atilabel.txt",
                             "UTF-8", "", "", &power, kLog);
        auto setLink = [&](const std::string& address, std::vector<std::string> servers) {
            std::lock_guard<std::recursive_timed_mutex> lock(manager.GetData().connectionState.mutex);
            manager.GetData().connectionState.value.ipAddress = address;
            manager.GetData().connectionState.value.dnsServers = std::move(servers);
        };
        tolmtest::LogCapture log(kLog);
        setLink("127.0.0.1", {});
        EXPECT_EQ(0, ModemMod::CheckConnectionPingingDNS(manager, kLog, 2));
        EXPECT_TRUE(log.contains("No DNS available to test modem connection -> interrupted\n"));

        setLink("127.0.0.1", {"192.0.2.1", "127.0.0.1"}); // nobody answers the first
        EXPECT_EQ(0, ModemMod::CheckConnectionPingingDNS(manager, kLog, 2));
        EXPECT_TRUE(log.contains("Ping of DNS 192.0.2.1 failed ("));

        setLink("127.0.0.1", {"192.0.2.1"});
        EXPECT_EQ(ModemMod::kDnsCheckFailed, ModemMod::CheckConnectionPingingDNS(manager, kLog, 2));
        setLink("", {"127.0.0.1"}); // a link without address cannot be tested from it
        EXPECT_EQ(ModemMod::kDnsCheckFailed, ModemMod::CheckConnectionPingingDNS(manager, kLog, 2));
    }
}

} // namespace

} // namespace modem_connection_settings_test
