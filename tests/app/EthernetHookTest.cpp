#include "app/EthernetHook.h"

#include "discovery/EthernetInterfaces.h"
#include "foundation/utils/Exceptions.h"
#include "settings/NetworkConfig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>

namespace ethernet_hook_test {

namespace {

// The shell's installation reaches the Ethernet module: its checks refuse a bad record with the
// module's own messages, the discovery sees no interface before the module's init and refuses a
// name it does not manage.
TEST(EthernetHook, InstallsTheModuleAsTheChecksAndTheDiscoveryView) {
    Tolm2Fw::ModuleHooks previous = Tolm2Fw::moduleHooks();
    Tolm2Fw::installEthernetHook();
    auto hooks = Tolm2Fw::moduleHooks();
    EXPECT_TRUE(hooks.ethernet.init && hooks.ethernet.startModule && hooks.ethernet.registerNetworkSettings &&
                hooks.ethernet.stopModule && hooks.ethernet.releaseInstance);

    platform::NetworkConfig record(0);
    record.m_gateway = "192.168.2.1";
    auto plain = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { record.checkConfigValid(false); });
    EXPECT_EQ(std::string("Incoherent network configuration : ip 192.168.1.12, gateway 192.168.2.1, netmask "
                          "255.255.255.0"),
              plain.GetMessage());
    EXPECT_EQ("IP and gateway are not on the same network", plain.GetWebMessage());
    auto rest = tolmtest::Thrown<UtilsCpp::RestException>([&] { record.checkConfigValid(true); });
    EXPECT_EQ((std::vector<std::string>{"ip", "netmask", "gateway"}), rest.GetAttributes());
    platform::NetworkConfig other(1);
    other.m_ip = "192.168.1.12";
    record.m_gateway.clear();
    EXPECT_NO_THROW(record.checkConfigValid(false));
    auto same = tolmtest::Thrown<UtilsCpp::RestException>([&] { record.checkConfigCompatibility(other, true); });
    EXPECT_EQ(std::string("IP is already used for the other interface"), same.GetMessage());

    auto interfaces = Scan::EthernetInterfaces::getInstance();
    EXPECT_TRUE(interfaces->GetInterfaces().empty());
    EXPECT_THROW(interfaces->GetInterfaceConfig("eth9"), UtilsCpp::InvalidArgumentException);

    Scan::EthernetInterfaces::install(nullptr);
    platform::NetworkConfig::setConfigChecker(nullptr);
    Tolm2Fw::installModuleHooks(previous);
}

} // namespace

} // namespace ethernet_hook_test
