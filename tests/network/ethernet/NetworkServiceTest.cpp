#include "network/ethernet/NetworkService.h"

#include "EthernetBoard.h"
#include "support/AssertCapture.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace network_service_test {

namespace {

using NetworkServiceInNamespace = ethtest::InNamespace;

using Ethernet2Mod::InterfaceParams;

std::map<std::string, InterfaceParams> Params(std::vector<std::string> dns0 = {}, std::vector<std::string> dns1 = {}) {
    auto params = Ethernet2Mod::FactoryParams();
    params["eth0"].config.dns = std::move(dns0);
    params["eth1"].config.dns = std::move(dns1);
    return params;
}

// A process of its own, waited for at the end of the test whatever happens to it.
class Child {
public:
    explicit Child(const std::string& program) {
        std::string arg0 = program;
        char seconds[] = "120";
        char* argv[] = {arg0.data(), seconds, nullptr};
        EXPECT_EQ(0, posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ));
    }
    ~Child() {
        if (!m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // The signal that ended it, once it has ended (0 while it runs, after a minute at most).
    int endedBy() {
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    bool running() const { return kill(m_pid, 0) == 0; }

private:
    pid_t m_pid = 0;
    bool m_reaped = false;
};

TEST_F(NetworkServiceInNamespace, TheFourthDnsServerIsIgnoredAndTheResolverFileReplaced) {
    std::ofstream(board.root().host("/etc/resolv.conf")) << "nameserver 9.9.9.9\n";
    board.run([&] {
        Ethernet2Mod::RestartServiceNetwork(Params({"8.8.8.8", "8.8.4.4"}, {"1.1.1.1", "1.0.0.1"}), true, false, false);
    });
    EXPECT_EQ("nameserver 8.8.8.8\nnameserver 8.8.4.4\nnameserver 1.1.1.1\n", board.file("/etc/resolv.conf"));
    std::string trace = board.trace();
    EXPECT_NE(std::string::npos, trace.find("Too many DNS or invalid DNS : 1.0.0.1 -> ignored"));
    EXPECT_NE(std::string::npos, trace.find("resolvconfx not found -> replace /etc/resolv.conf"));
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(board.root().host("/tmp")))
        ADD_FAILURE() << "left: " << entry.path();
}

TEST_F(NetworkServiceInNamespace, TheResolverProgramGetsTheServersOrIsToldThereAreNone) {
    tolmtest::ToolStub resolvconfx(board.root(), "/APP/resolvconfx");
    std::ofstream(board.root().host("/etc/resolv.conf")) << "nameserver 9.9.9.9\n";
    board.run([&] {
        // The first run drops the old file before the program writes its own.
        Ethernet2Mod::RestartServiceNetwork(Params({"8.8.8.8"}), false, false, false);
        EXPECT_FALSE(std::filesystem::exists(board.root().host("/etc/resolv.conf")));
        auto calls = resolvconfx.Calls();
        ASSERT_EQ(1U, calls.size());
        ASSERT_EQ(3U, calls[0].size());
        EXPECT_EQ("--last", calls[0][0]);
        EXPECT_EQ("Ethernet2", calls[0][1]);
        EXPECT_EQ(0U, calls[0][2].rfind("/tmp/", 0)) << calls[0][2]; // a board path
        // A later run keeps the file; without a server the program is told to drop the entry.
        std::ofstream(board.root().host("/etc/resolv.conf")) << "nameserver 9.9.9.9\n";
        resolvconfx.Clear();
        Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false);
        EXPECT_TRUE(std::filesystem::exists(board.root().host("/etc/resolv.conf")));
        EXPECT_EQ((std::vector<std::string>{"-d Ethernet2"}), resolvconfx.Lines());
        // A failing program is the run's error, with its exit status in the code.
        resolvconfx.FailWhen("-d", 3);
        auto e = tolmtest::Thrown<Ethernet2Mod::NetworkServiceException>(
            [&] { Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false); });
        EXPECT_EQ(86003, e.GetCode());
        EXPECT_EQ(std::string("Error running resolvconfx"), e.GetMessage());
    });
}

TEST_F(NetworkServiceInNamespace, AFailedStopTurnsTheStartIntoARestart) {
    board.setScript(0, "[ \"$1\" = stop ] && exit 5\n[ \"$1\" = restart ] && set -- start\n");
    board.run([&] {
        Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false);
        EXPECT_NE(std::string::npos, ethtest::EthernetBoard::IpOutput("-4 addr show eth1").find("192.168.2.12/24"));
    });
    EXPECT_EQ((std::vector<std::string>{"stop", "restart"}), board.scriptRuns());
    EXPECT_NE(std::string::npos, board.trace().find(" ms with error 5"));
}

TEST_F(NetworkServiceInNamespace, AHungScriptIsStoppedAndFailsTheRun) {
    tolmtest::ToolStub script(board.root(), "/etc/init.d/networking");
    script.Hang();
    uint32_t previous = Ethernet2Mod::SetProgramTimeoutMs(1000);
    board.run([&] {
        EXPECT_THROW(Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false), UtilsCpp::TimeoutException);
    });
    Ethernet2Mod::SetProgramTimeoutMs(previous);
    EXPECT_EQ((std::vector<std::string>{"stop"}), script.Lines());
}

// The error reaches web clients: it names the file as the board does, never the host's path of it.
TEST_F(NetworkServiceInNamespace, AnInterfacesFileThatCannotBeReplacedIsNamedAsTheBoardNamesIt) {
    std::filesystem::remove_all(board.root().host("/etc/network"));
    board.run([&] {
        auto e = tolmtest::Thrown<UtilsCpp::FileSystemException>(
            [&] { Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false); });
        EXPECT_EQ(std::string("Cannot replace /etc/network/interfaces"), e.GetMessage());
        EXPECT_EQ(std::string::npos, std::string(e.what()).find(board.root().host("/"))) << e.what();
    });
    EXPECT_TRUE(board.scriptRuns().empty()) << "nothing is restarted on a file that was not written";
}

// A machine without the board's interfaces (a development machine standing in for the board, its
// networking script a stub): the settings are written and the restart succeeds; the interfaces
// that are not there are not checked, and that is no fault.
TEST_F(NetworkServiceInNamespace, InterfacesThisMachineDoesNotHaveAreNotChecked) {
    tolmtest::ToolStub script(board.root(), "/etc/init.d/networking");
    tolmtest::RunInNetNamespace(
        [&](const std::string&) {
            tolmtest::AssertCapture asserts;
            Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false);
            EXPECT_EQ(asserts.count(), 0u) << (asserts.count() ? asserts.messages().front() : "");
        },
        true);
    EXPECT_EQ((std::vector<std::string>{"stop", "start"}), script.Lines());
    EXPECT_NE(std::string::npos, board.file("/etc/network/interfaces").find("iface eth0"));
    const std::string trace = board.trace();
    EXPECT_NE(std::string::npos, trace.find("No interface eth0 on this machine -> its state is not checked")) << trace;
    EXPECT_NE(std::string::npos, trace.find("No interface eth1 on this machine")) << trace;
}

TEST(NetworkService, MissingOrMalformedMacFilesGiveNoHardwareLine) {
    ethtest::EthernetBoard board;
    std::filesystem::remove(board.root().host("/etc/mac_addr_eth0"));
    board.writeMac("eth1", "00112233445G");
    U_DnsConf dns{};
    std::vector<std::string> stopList;
    std::ostringstream out;
    auto params = Params();
    params["eth1"].config.gateway = "192.168.2.1";
    Ethernet2Mod::WriteConfigs(dns, stopList, out, params);
    EXPECT_EQ(std::string::npos, out.str().find("hwaddress"));
    EXPECT_NE(std::string::npos, out.str().find("        gateway 192.168.2.1\n        metric 2\n"));
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth1"}), stopList);
    // Nothing but names and addresses reaches the file.
    params["eth1"].config.gateway = "192.168.2.1\n        up reboot";
    EXPECT_THROW(Ethernet2Mod::WriteConfigs(dns, stopList, out, params), UtilsCpp::InvalidArgumentException);
    params = Params();
    params["eth1"].ifName = params["eth1; reboot"].ifName = "eth1; reboot";
    params["eth1; reboot"].config = params["eth1"].config;
    EXPECT_THROW(Ethernet2Mod::WriteConfigs(dns, stopList, out, params), UtilsCpp::InvalidArgumentException);
}

TEST_F(NetworkServiceInNamespace, OnlyARunningDhcpClientIsSignalled) {
    // The DHCP client: a sleep under the client's name.
    std::string client = board.root().host("/sbin/udhcpc");
    std::filesystem::copy_file("/bin/sleep", client);
    std::filesystem::permissions(client, std::filesystem::perms::owner_all);
    Child udhcpc(client);
    Child other("/bin/sleep");
    std::ofstream(board.root().host("/var/run/udhcpc.eth0.pid")) << udhcpc.pid() << "\n";
    std::ofstream(board.root().host("/var/run/udhcpc.eth1.pid")) << other.pid() << "\n";
    // Let both become what they run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    board.run([&] { Ethernet2Mod::RestartServiceNetwork(Params(), true, false, false); });
    EXPECT_EQ(SIGTERM, udhcpc.endedBy());
    EXPECT_TRUE(other.running());
    EXPECT_TRUE(std::filesystem::exists(board.root().host("/var/run/udhcpc.eth0.pid")));
    EXPECT_FALSE(std::filesystem::exists(board.root().host("/var/run/udhcpc.eth1.pid")));
    EXPECT_NE(std::string::npos, board.trace().find("Terminate udhcpc for interface eth0"));
}

TEST(NetworkService, PidFileTexts) {
    using Ethernet2Mod::ParsePidFileText;
    EXPECT_EQ(1234, ParsePidFileText("1234\n"));
    EXPECT_EQ(7, ParsePidFileText(" 7 \r\n"));
    for (const char* bad : {"", "\n", "0", "-5", "12a", "1 2", "9999999999", "0x10"})
        EXPECT_FALSE(ParsePidFileText(bad).has_value()) << bad;
}

} // namespace

} // namespace network_service_test
