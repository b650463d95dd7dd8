/*
 * Drives the Ethernet2 module through its life: Init, StartModule, then apply with changed
 * records. On the board, a change is validated, written to the interfaces file and brought into
 * force by a stop and a start of the networking script; the tests compare the file, the addresses
 * that ip reports, the logged script runs and the stored configuration. Start itself accounts for
 * the first two runs, so later counts begin at 2. Refused, failed, concurrent and disabled changes
 * each have a test that shows what stays as it was.
 */
#include "network/ethernet/Ethernet2.h"

#include "EthernetBoard.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ethernet2_test {

namespace {

using Ethernet2InNamespace = ethtest::InNamespace;

using Ethernet2Mod::Ethernet2;
using Ethernet2Mod::InterfaceConfig;

// Leaves the DNS list and the other fields at their defaults, so comparing with it also checks
// that the module has set nothing else there.
InterfaceConfig Config(const std::string& ip, const std::string& netmask, const std::string& gateway = "") {
    InterfaceConfig config;
    config.ip = ip;
    config.netmask = netmask;
    config.gateway = gateway;
    return config;
}

// Compared as a whole, blank lines included. The hardware addresses come from the board's MAC
// files, which hold 0011223344A0 and 0011223344a1: the writer adds the colons and turns the
// letters into capitals. There is no gateway line because the factory configuration has no
// gateway.
const char* kInterfacesAtFactory = "# The loopback interface\n"
                                   "auto lo\n"
                                   "iface lo inet loopback\n"
                                   "\n"
                                   "auto eth0\n"
                                   "iface eth0 inet static\n"
                                   "        address 192.168.1.12\n"
                                   "        netmask 255.255.255.0\n"
                                   "        broadcast +\n"
                                   "        hwaddress ether 00:11:22:33:44:A0\n"
                                   "\n"
                                   "auto eth1\n"
                                   "iface eth1 inet static\n"
                                   "        address 192.168.2.12\n"
                                   "        netmask 255.255.255.0\n"
                                   "        broadcast +\n"
                                   "        hwaddress ether 00:11:22:33:44:A1\n"
                                   "\n";

TEST(Ethernet2, LifecycleBeforeAndAfterInit) {
    Ethernet2 module;
    EXPECT_THROW(module.GetInterfaces(), UtilsCpp::NotInitializedException);
    EXPECT_THROW(module.GetInterfaceConfig("eth0"), UtilsCpp::NotInitializedException);
    EXPECT_THROW(module.StartModule(), UtilsCpp::NotInitializedException);
    // A second argument of 0 is refused, and the failed Init leaves the module uninitialised: the
    // next call still throws.
    EXPECT_THROW(module.Init(4, 0, false, false), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(module.GetInterfaces(), UtilsCpp::NotInitializedException);

    module.Init(4, 2, false, false);
    // Between Init and StartModule the list of interfaces is empty, yet the factory configuration
    // can already be read by name.
    EXPECT_TRUE(module.GetInterfaces().empty());
    EXPECT_EQ(Config("192.168.2.12", "255.255.255.0"), module.GetInterfaceConfig("eth1"));
    EXPECT_THROW(module.GetInterfaceConfig(""), UtilsCpp::InvalidArgumentException);
    auto unknown =
        tolmtest::Thrown<Ethernet2Mod::UnknownInterfaceException>([&] { module.GetInterfaceConfig("eth7"); });
    EXPECT_EQ(std::string("Unknown ethernet interface : eth7"), unknown.GetMessage());
    EXPECT_EQ(113001, unknown.GetCode());
}

TEST_F(Ethernet2InNamespace, StartWritesTheFactoryFileAndAppliesIt) {
    board.run([&] {
        Ethernet2 module;
        ethtest::Start(module);
        EXPECT_EQ((std::vector<std::string>{"eth0", "eth1"}), module.GetInterfaces());
        EXPECT_EQ(kInterfacesAtFactory, board.file("/etc/network/interfaces"));
        EXPECT_NE(std::string::npos, ethtest::EthernetBoard::IpOutput("-4 addr show eth0").find("192.168.1.12/24"));
        EXPECT_NE(std::string::npos, ethtest::EthernetBoard::IpOutput("-4 addr show eth1").find("192.168.2.12/24"));
        EXPECT_EQ((std::vector<std::string>{"stop", "start"}), board.scriptRuns());
        // The ARP policy: each interface answers for its own addresses only.
        auto sysctl = tolmtest::ToolStub(board.root(), "/sbin/sysctl").Lines();
        // The board's stub is a private member; a second one on the same root and path reads the
        // calls logged there.
        EXPECT_EQ((std::vector<std::string>{"-q -w net.ipv4.conf.all.arp_announce=2",
                                            "-q -w net.ipv4.conf.all.arp_ignore=1"}),
                  sysctl);

        // A record equal to the stored configuration runs nothing.
        auto record = std::make_shared<platform::NetworkConfig>(0);
        // The record is left at its defaults for index 0, which match the factory settings of
        // eth0.
        module.apply(record);
        EXPECT_EQ(2U, board.scriptRuns().size());

        // A new gateway on eth0: the whole file again, a restart of the service, the route.
        record->m_gateway = "192.168.1.1";
        module.apply(record);
        EXPECT_EQ((std::vector<std::string>{"stop", "start", "stop", "start"}), board.scriptRuns());
        std::string file = board.file("/etc/network/interfaces");
        // The gateway brings a metric line with it, and both stand between the netmask and the
        // broadcast. The script reads the file from top to bottom, so the address must be in place
        // before the default route that depends on it.
        EXPECT_NE(std::string::npos, file.find("        gateway 192.168.1.1\n        metric 1\n        broadcast +\n"));
        EXPECT_NE(std::string::npos, ethtest::EthernetBoard::IpOutput("-4 route show default").find("via 192.168.1.1"));
        EXPECT_EQ(Config("192.168.1.12", "255.255.255.0", "192.168.1.1"), module.GetInterfaceConfig("eth0"));
    });
}

TEST_F(Ethernet2InNamespace, InvalidRecordsNeverReachTheSystem) {
    board.run([&] {
        Ethernet2 module;
        ethtest::Start(module);
        std::string before = board.file("/etc/network/interfaces");
        // A number out of range, a leading blank, and a line break with a tail. Written as it is,
        // the last would add a line "auto evil" to the interfaces file.
        for (const char* ip : {"256.1.1.1", " 192.168.1.13", "192.168.1.13\nauto evil"}) {
            auto record = std::make_shared<platform::NetworkConfig>(0);
            record->m_ip = ip;
            EXPECT_THROW(module.apply(record), UtilsCpp::InvalidArgumentException) << ip;
        }
        auto record = std::make_shared<platform::NetworkConfig>(0);
        record->m_netmask = "255.0.255.0";
        EXPECT_THROW(module.apply(record), UtilsCpp::InvalidArgumentException);
        // Same file, same two runs and same stored configuration: validation comes before any of
        // the three is changed.
        EXPECT_EQ(before, board.file("/etc/network/interfaces"));
        EXPECT_EQ(2U, board.scriptRuns().size());
        EXPECT_EQ(Config("192.168.1.12", "255.255.255.0"), module.GetInterfaceConfig("eth0"));
    });
}

TEST_F(Ethernet2InNamespace, AFailedRunIsRolledBackToThePreviousConfiguration) {
    board.run([&] {
        Ethernet2 module;
        ethtest::Start(module);
        board.setScript(1);
        auto record = std::make_shared<platform::NetworkConfig>(0);
        record->m_ip = "192.168.1.20";
        // A rollback that succeeds does not hide the failure: apply still throws, with the address
        // found and the address wanted.
        auto e = tolmtest::Thrown<Ethernet2Mod::InvalidNetworkServiceStateException>([&] { module.apply(record); });
        EXPECT_EQ(std::string("Invalid state for net interface : address is 10.9.9.9 vs 192.168.1.20"), e.GetMessage());
        EXPECT_EQ(30020, e.GetCode());
        EXPECT_EQ(Config("192.168.1.12", "255.255.255.0"), module.GetInterfaceConfig("eth0"));
        EXPECT_EQ(kInterfacesAtFactory, board.file("/etc/network/interfaces"));
        EXPECT_NE(std::string::npos, ethtest::EthernetBoard::IpOutput("-4 addr show eth0").find("192.168.1.12/24"));
        std::string trace = board.trace();
        EXPECT_NE(std::string::npos, trace.find("Exception restarting interfaces : "));
        EXPECT_NE(std::string::npos, trace.find("Try to restore previous state..."));
        EXPECT_NE(std::string::npos, trace.find("... Restore previous state -> OK"));
        EXPECT_NE(std::string::npos, trace.find("Apply ethernet conf -> exception : "));
    });
}

TEST_F(Ethernet2InNamespace, AChangeThatMeetsARunningOneFailsWithoutTouchingAnything) {
    // A path on the host, because the script and the test both reach the file there.
    std::string release = board.root().host("/stub-logs/release");
    board.run([&] {
        Ethernet2 module;
        ethtest::Start(module);
        // The next stop waits until the other thread has met the change.
        board.setScript(0, "[ \"$1\" = stop ] && while [ ! -e '" + release + "' ]; do sleep 0.1; done\n");
        std::thread other([&] {
            // The script logs a run before it begins to wait, so a third line means that the
            // change below is in its stop. If the line never comes, the expectation fails but the
            // thread goes on and still writes the release file, so the script is not left waiting
            // for it.
            EXPECT_TRUE(tolmtest::WaitFor([&] { return board.scriptRuns().size() == 3; }, 60000));
            // Even a read is refused while a change runs; it does not wait for the end.
            EXPECT_THROW(module.GetInterfaceConfig("eth0"), Ethernet2Mod::ConcurrentOperationRunningException);
            auto second = std::make_shared<platform::NetworkConfig>(1);
            second->m_ip = "192.168.2.30";
            auto e = tolmtest::Thrown<Ethernet2Mod::ConcurrentOperationRunningException>([&] { module.apply(second); });
            EXPECT_EQ(30041, e.GetCode());
            // Written after both refusals have been seen. Any earlier, the change could finish
            // first and the second one would be accepted.
            std::ofstream(release) << "go";
        });
        auto record = std::make_shared<platform::NetworkConfig>(0);
        record->m_ip = "192.168.1.30";
        module.apply(record);
        // Joined before the results are read, and before `other` goes out of scope: destroying a
        // thread that can still be joined ends the program.
        other.join();
        EXPECT_EQ("192.168.1.30", module.GetInterfaceConfig("eth0").ip);
        EXPECT_EQ("192.168.2.12", module.GetInterfaceConfig("eth1").ip);
        // Two runs from Start and two from the change on eth0; the refused change on eth1 added
        // none.
        EXPECT_EQ(4U, board.scriptRuns().size());
    });
}

TEST_F(Ethernet2InNamespace, DisablingOptionsKeepTheSystemAsItIs) {
    board.run([&] {
        Ethernet2 first;
        // The third argument turns off only the configuration at startup, the fourth any run of
        // the service.
        first.Init(4, 2, true, false);
        first.StartModule();
        EXPECT_FALSE(std::filesystem::exists(board.root().host("/etc/network/interfaces")));
        EXPECT_NE(std::string::npos, board.trace().find("No network service first start !"));
        Ethernet2 all;
        all.Init(4, 2, false, true);
        all.StartModule();
        auto record = std::make_shared<platform::NetworkConfig>(1);
        record->m_ip = "192.168.2.13";
        all.apply(record);
        EXPECT_FALSE(std::filesystem::exists(board.root().host("/etc/network/interfaces")));
        // Covers both modules, since they share the board and its log.
        EXPECT_TRUE(board.scriptRuns().empty());
        EXPECT_NE(std::string::npos, board.trace().find("No network service restart !"));
        // The change is still stored: only the file and the service are left out.
        EXPECT_EQ("192.168.2.13", all.GetInterfaceConfig("eth1").ip);
    });
}

} // namespace

} // namespace ethernet2_test
