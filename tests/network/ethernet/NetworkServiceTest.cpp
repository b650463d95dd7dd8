#include "network/ethernet/NetworkService.h"

#include "EthernetBoard.h"
#include "foundation/base/Route.h"
#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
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

// The sandbox board of `make run` (scripts/run-board, laid out only) under the trace's board
// root, its ip and networking stand-ins in place of the board's programs.
class RunBoardNetwork {
public:
    RunBoardNetwork() {
        std::filesystem::create_directories(m_tmp.file("board"));
        std::filesystem::create_directory_symlink(m_trace.root().path(), m_tmp.file("board/root"));
        const tolmtest::ClientRun layout = tolmtest::RunClientProgram(
            RUN_BOARD_SCRIPT,
            {"--board", m_tmp.file("board"), "--tolmd", m_tmp.file("no-tolmd"), "--no-servers", "--layout-only"},
            "bash", 120000);
        EXPECT_EQ(layout.exitStatus, 0) << layout.output;
    }
    const tolmtest::SandboxRoot& root() const { return m_trace.root(); }
    std::string trace() const { return m_trace.current(); }

private:
    tolmtest::TraceSandbox m_trace;
    tolmtest::TempDir m_tmp;
};

// The gateway of the interface's default route in the board's table; empty without one.
std::string DefaultGateway(const std::string& ifName) {
    U_Route4 routes[16];
    unsigned count = 0;
    EXPECT_EQ(U_Route4GetTable(routes, 16, &count, ifName.c_str()), 0);
    for (unsigned i = 0; i < count; ++i) {
        if (routes[i].dest.s_addr == 0 && routes[i].prefixSz == 0) {
            char text[INET_ADDRSTRLEN] = {};
            return inet_ntop(AF_INET, &routes[i].gateway, text, sizeof text) != nullptr ? text : "?";
        }
    }
    return "";
}

// A user's Ethernet settings, one change after another, on the `make run` board: the service
// applies each and its check finds the board as set, without an assertion; the route table the
// check reads holds each interface's gateway, and no gateway once it is removed.
TEST(NetworkService, EachSettingsChangeOnTheRunBoardIsAppliedAndCheckedWithoutAnAssertion) {
    RunBoardNetwork board;
    struct Change {
        const char* what;
        const char* ip0;
        const char* gateway0;
        uint16_t metric0;
        const char* gateway1;
    };
    const Change changes[] = {
        {"the board's addresses, no gateway", "127.0.1.12", "", 65535, ""},
        {"a gateway on eth0", "127.0.1.12", "127.0.1.1", 65535, ""},
        {"the same gateway with a metric", "127.0.1.12", "127.0.1.1", 7, ""},
        {"another address and gateway", "127.0.1.13", "127.0.1.254", 1, ""},
        {"a gateway on each interface", "127.0.1.13", "127.0.1.254", 1, "127.0.2.1"},
        {"no gateway any more", "127.0.1.12", "", 65535, ""},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        auto params = Params();
        params["eth0"].config.ip = change.ip0;
        params["eth0"].config.netmask = "255.255.255.0";
        params["eth0"].config.gateway = change.gateway0;
        params["eth0"].metric = change.metric0;
        params["eth1"].config.ip = "127.0.2.12";
        params["eth1"].config.netmask = "255.255.255.0";
        params["eth1"].config.gateway = change.gateway1;
        tolmtest::AssertCapture asserts;
        EXPECT_NO_THROW(Ethernet2Mod::RestartServiceNetwork(params, true, false, false));
        EXPECT_EQ(asserts.count(), 0u) << (asserts.count() ? asserts.messages().front() : "");
        EXPECT_EQ(DefaultGateway("eth0"), change.gateway0);
        EXPECT_EQ(DefaultGateway("eth1"), change.gateway1);
        EXPECT_NO_THROW(Ethernet2Mod::CheckCurrentConfig(params));
    }
    EXPECT_EQ(board.trace().find("[ASSERT]"), std::string::npos) << board.trace();
}

// The routes the `make run` board's ip stand-in keeps, one command after another, as ip answers
// them on the board: each answer's status, and the routes of the table after it ("<if> <dest>/<prefix>
// via <gateway>", link routes left out).
TEST(NetworkService, TheRunBoardsIpStandInKeepsTheRouteTableAsTheKernelDoes) {
    RunBoardNetwork board;
    auto added = [] {
        std::vector<std::string> lines;
        U_Route4 routes[16];
        unsigned count = 0;
        EXPECT_EQ(U_Route4GetTable(routes, 16, &count, nullptr), 0);
        for (unsigned i = 0; i < count; ++i) {
            char dest[INET_ADDRSTRLEN] = {}, gateway[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &routes[i].dest, dest, sizeof dest);
            inet_ntop(AF_INET, &routes[i].gateway, gateway, sizeof gateway);
            if (routes[i].gateway.s_addr != 0)
                lines.push_back(std::string(routes[i].ifName) + " " + dest + "/" + std::to_string(routes[i].prefixSz) +
                                " via " + gateway);
        }
        return lines;
    };
    using Lines = std::vector<std::string>;
    struct Command {
        std::vector<std::string> args;
        int status;
        Lines routes;
    };
    const Command commands[] = {
        {{"route", "add", "10.0.0.0/8", "dev", "eth1", "via", "127.0.2.1", "metric", "3", "proto", "static"},
         0,
         {"eth1 10.0.0.0/8 via 127.0.2.1"}},
        {{"route", "add", "10.0.0.0/8", "dev", "eth1", "via", "127.0.2.1", "metric", "3"},
         2,
         {"eth1 10.0.0.0/8 via 127.0.2.1"}},
        {{"route", "add", "127.0.0.1/32", "dev", "eth0", "via", "127.0.1.1"},
         0,
         {"eth1 10.0.0.0/8 via 127.0.2.1", "eth0 127.0.0.1/32 via 127.0.1.1"}},
        {{"route", "add", "default", "dev", "eth9", "via", "127.0.1.1"},
         1,
         {"eth1 10.0.0.0/8 via 127.0.2.1", "eth0 127.0.0.1/32 via 127.0.1.1"}},
        {{"route", "del", "127.0.0.1/32", "dev", "eth0"}, 0, {"eth1 10.0.0.0/8 via 127.0.2.1"}},
        {{"route", "del", "127.0.0.1/32", "dev", "eth0"}, 2, {"eth1 10.0.0.0/8 via 127.0.2.1"}},
        // Down, an interface has no routes, and none can be added.
        {{"link", "set", "eth1", "down"}, 0, {}},
        {{"route", "add", "default", "dev", "eth1", "via", "127.0.2.1"}, 2, {}},
        {{"link", "set", "eth1", "up"}, 0, {}},
        {{"route", "add", "default", "dev", "eth1", "via", "127.0.2.1"}, 0, {"eth1 0.0.0.0/0 via 127.0.2.1"}},
        // Without an IPv4 address left neither.
        {{"-4", "addr", "flush", "dev", "eth1"}, 0, {}},
    };
    for (const Command& command : commands) {
        std::string text;
        for (const std::string& arg : command.args)
            text += " " + arg;
        SCOPED_TRACE("ip" + text);
        const tolmtest::ClientRun run =
            tolmtest::RunClientProgram(board.root().host("/sbin/ip"), command.args, "bash", 60000);
        EXPECT_EQ(run.exitStatus, command.status) << run.output;
        EXPECT_EQ(added(), command.routes);
    }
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
