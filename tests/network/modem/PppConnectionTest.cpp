// The PPP procedures of the manager states with the PPP helper and a pppd stub under the sandbox
// root, the modem on the AT-modem simulator. The connected case runs in a network namespace of
// its own, where the stub brings "ppp0" up as a veth with an address and a default route and
// writes the resolver file as pppd does.
#include "network/modem/ModemDeviceTelitUE910.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManagerState.h"
#include "network/modem/ModemSimBoard.h"
#include "network/modem/PppdHelper.h"
#include "network/modem/PppdTestConf.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ppp_connection_test {

namespace {

using namespace ModemManagerMod;
namespace fs = std::filesystem;

// Runs the connection procedures directly on a state object, with no manager or task around them.
// The sandbox root is declared first, since the stub is built on it, and so outlives the other
// members.
class PppConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.host("/tmp"));
        fs::create_directories(root.host("/etc/ppp"));
        fs::create_directories(root.host("/var/run/ppp"));
        // The dial script template: $CPIN and $APN are placeholders, filled in from the data and
        // settings when a connection writes its own script to /tmp/dialer.chat.
        std::ofstream(root.host("/etc/ppp/gprs_connect.chat")) << "'' AT+CPIN=$CPIN\nOK AT+CGDCONT=1,\"IP\",\"$APN\"\n";
        tolmtest::InitPppdForTests(tolmtest::kModemLogModule);
        // Opened but not initialised, and data has no power control: these tests need a modem with
        // an open port, not a module start.
        data.modem = board.open<ModemDeviceTelitUE910>(tolmtest::kModemLogModule);
        data.connectionStateListeners.Add([this](const ConnectionState& s) { published.push_back(s); });
        // A complete set of PAP settings that the procedures accept; a test changes just the field
        // it is about.
        settings.apn = "orange.fr";
        settings.callNumber = "*99***1#";
        settings.login = "orange";
        settings.password = "secret";
        settings.authType = AuthType::pap;
    }
    // The monitor ends first, while data and its modem still exist. Then a pppd that is still
    // running is stopped and the helper released, before the sandbox goes. The results are ignored
    // because a test may have left no connection.
    void TearDown() override {
        state.TerminateMonitor(data);
        (void)PppdH_Disconnect();
        (void)PppdH_UnInit();
    }
    // The routes and interfaces the base library reads are those of the calling thread's namespace.
    void UseNamespaceNet() {
        fs::create_directories(root.host("/proc"));
        // /proc/net follows the process's main thread, whereas thread-self follows whichever
        // thread reads it, so the namespace a test thread has entered is the one seen.
        fs::create_symlink("/proc/thread-self/net", root.host("/proc/net"));
    }
    // A pppd that runs `body` (shell), the board root in $ROOT.
    void PppdRuns(const std::string& body) {
        // The script is complete and executable before the stub is pointed at it. Sbin is put on
        // PATH because the bodies call ip.
        const std::string script = root.host("/pppd.sh");
        std::ofstream(script) << "#!/bin/sh\nPATH=/usr/sbin:/sbin:$PATH\nROOT='" << root.path() << "'\n"
                              << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        pppd.PassTo(script);
    }

    tolmtest::SandboxRoot root;
    // Unless PppdRuns gives it a body, the stub ends at once with status 19, so a plain DoConnect
    // fails with a ConnectException. Several tests rely on this to look at the files written
    // before pppd started.
    tolmtest::ToolStub pppd{root, "/usr/sbin/pppd", 19};
    tolmtest::ModemSimBoard board{"telit-ue910"};
    ModemManagerData data{tolmtest::kModemLogModule,        TELIT_UE910, {"/dev/ttyUSB0", board.pty.slavePath(), true},
                          "/etc/ppp/modem_vs_atilabel.txt", "UTF-8",     nullptr};
    // Serves for its DoConnect, DoDisconnect and TerminateMonitor; it is not installed as a
    // manager's current state.
    ModemOffState state{DISCONNECT_UNKNOWN};
    ConnectionSettings settings;
    std::vector<ConnectionState> published;
};

TEST_F(PppConnectionTest, AConnectionRecordsTheLinkAndADisconnectionClearsIt) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace here";
    PppdRuns("ip link add ppp0 type veth peer name ppp0peer || exit 9\n"
             "ip addr add 10.64.1.2/24 dev ppp0\n"
             "ip link set ppp0peer up; ip link set ppp0 up\n"
             "ip route add default via 10.64.1.1 dev ppp0\n"
             "printf 'nameserver 10.0.0.53\\nnameserver 8.8.8.8;\\nnameserver 8.8.4.4\\n' "
             "> \"$ROOT/var/run/ppp/resolv.conf\"\n"
             "exec sleep 600");
    tolmtest::AssertCapture asserts; // the USB modem's monitor is not running here
    tolmtest::RunInNetNamespace([&](const std::string&) {
        UseNamespaceNet();
        state.DoConnect(data, settings);
        const ConnectionState link = CopyOf(data.connectionState);
        EXPECT_TRUE(link.isConnected);
        EXPECT_EQ(DISCONNECT_UNKNOWN, link.disconnectReason);
        EXPECT_EQ("10.64.1.2", link.ipAddress);
        EXPECT_EQ("255.255.255.0", link.netmask);
        EXPECT_EQ("10.64.1.1", link.gateway);
        EXPECT_EQ((std::vector<std::string>{"10.0.0.53", "8.8.4.4"}), link.dnsServers);
        ASSERT_EQ(1u, published.size());
        EXPECT_EQ(link, published[0]);
        // The settings are stored with the link, so that a later request can be compared with
        // them; the disconnection puts default settings back.
        EXPECT_TRUE(SameConnection(settings, CopyOf(data.connectionSettings)));

        state.DoDisconnect(DISCONNECT_USER_DEMAND, data);
        const ConnectionState closed = CopyOf(data.connectionState);
        EXPECT_FALSE(closed.isConnected);
        EXPECT_EQ(DISCONNECT_USER_DEMAND, closed.disconnectReason);
        EXPECT_TRUE(closed.ipAddress.empty() && closed.netmask.empty() && closed.gateway.empty());
        EXPECT_TRUE(closed.dnsServers.empty());
        // One signal for the link coming up and one for its end.
        EXPECT_EQ(2u, published.size());
        EXPECT_TRUE(SameConnection(ConnectionSettings(), CopyOf(data.connectionSettings)));
        EXPECT_EQ(PPPDH_STATE_IDLE, PppdH_GetState());
    });
}

TEST_F(PppConnectionTest, TheConnectedStateKeepsAnUnchangedLinkAndReconnectsForAnotherPassword) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace here";
    // The body runs twice in the same namespace, and the interface made by the first run outlives
    // its pppd. Without the deletion, the second "ip link add" would fail and the script would end
    // with status 9.
    PppdRuns("ip link del ppp0 2>/dev/null\n"
             "ip link add ppp0 type veth peer name ppp0peer || exit 9\n"
             "ip addr add 10.64.1.2/24 dev ppp0\n"
             "ip link set ppp0peer up; ip link set ppp0 up\n"
             "printf 'nameserver 10.0.0.53\\n' > \"$ROOT/var/run/ppp/resolv.conf\"\n"
             "exec sleep 600");
    tolmtest::AssertCapture asserts; // the USB modem's monitor is not running here
    tolmtest::RunInNetNamespace([&](const std::string&) {
        UseNamespaceNet();
        OnDemandConnectedState(settings).EnableState(data);
        ASSERT_TRUE(CopyOf(data.connectionState).isConnected);
        // The settings match those stored with the link, so this call neither starts pppd nor
        // signals anything: the counts stay at one.
        OnDemandConnectedState(settings).EnableState(data); // the running link's settings
        EXPECT_EQ(1u, pppd.Lines().size());
        EXPECT_EQ(1u, published.size());

        // Just the password differs, which shows that it takes part in the comparison of settings.
        ConnectionSettings other = settings;
        other.password = "another";
        OnDemandConnectedState(other).EnableState(data);
        EXPECT_EQ(2u, pppd.Lines().size());
        ASSERT_EQ(3u, published.size()); // up, down to reconnect, up again
        EXPECT_FALSE(published[1].isConnected);
        EXPECT_EQ(DISCONNECT_RECONNECTING, published[1].disconnectReason);
        EXPECT_TRUE(published[2].isConnected);
        EXPECT_EQ("another", CopyOf(data.connectionSettings).password);
        // Closes the link while still inside the namespace, where its interface lives.
        state.DoDisconnect(DISCONNECT_USER_DEMAND, data);
    });
}

TEST_F(PppConnectionTest, APppdEndingWithStatus19GivesAConnectExceptionToCheckTheConfig) {
    try {
        state.DoConnect(data, settings);
        ADD_FAILURE() << "no exception";
    } catch (const ConnectException& e) {
        EXPECT_EQ(PPPDH_ERR_PPPD_ENDED, e.GetCode());
        // Compared as a prefix, so the message may go on after the status.
        EXPECT_EQ(0, std::string(e.GetMessage()).rfind("pppd exit code = 19", 0)) << e.GetMessage();
        EXPECT_EQ("Check modem config", e.GetWebMessage());
    }
    EXPECT_FALSE(CopyOf(data.connectionState).isConnected);
    // A connection that never came up signals nothing, not even a disconnected state.
    EXPECT_TRUE(published.empty());
    // One line means one start: DoConnect does not retry by itself.
    EXPECT_EQ(1u, pppd.Lines().size());
}

TEST_F(PppConnectionTest, AConfiguredDnsIsInTheResolverFileBeforePppdStarts) {
    // Copies the resolver file at the moment pppd starts, then fails. The copy shows what was
    // there before pppd could have written anything; when there is no file, cp fails quietly and
    // no copy appears.
    PppdRuns("cp \"$ROOT/var/run/ppp/resolv.conf\" \"$ROOT/seen\" 2>/dev/null; exit 19");
    settings.usePeerDns = false;
    settings.dns = "9.9.9.9";
    EXPECT_THROW(state.DoConnect(data, settings), ConnectException);
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(root.host("/seen")).find("nameserver 9.9.9.9"));
    // With the peer's servers the old file is only removed.
    settings.usePeerDns = true;
    // The copy of the first run has to go, or the check below would find it and say nothing about
    // the second run.
    fs::remove(root.host("/seen"));
    EXPECT_THROW(state.DoConnect(data, settings), ConnectException);
    EXPECT_FALSE(fs::exists(root.host("/seen")));
}

TEST_F(PppConnectionTest, NothingStartsWithoutADialScriptOrWithRefusedSettings) {
    // Stands for the file of an earlier link. It must survive both refusals, which shows that the
    // checks come before the resolver file is touched.
    std::ofstream(root.host("/var/run/ppp/resolv.conf")) << "nameserver 1.1.1.1\n";
    fs::remove(root.host("/etc/ppp/gprs_connect.chat"));
    EXPECT_THROW(state.DoConnect(data, settings), UtilsCpp::FileNotFoundException);
    EXPECT_TRUE(fs::exists(root.host("/var/run/ppp/resolv.conf")));
    // The dial script is back, so the next refusal can come from the APN alone.
    std::ofstream(root.host("/etc/ppp/gprs_connect.chat")) << "'' AT\n";
    // In the template the APN stands between double quotes; this quote and line break would close
    // them and leave ATD123 on a line of its own.
    settings.apn = "orange.fr\"\nATD123";
    EXPECT_THROW(state.DoConnect(data, settings), UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(pppd.Lines().empty());
    EXPECT_TRUE(fs::exists(root.host("/var/run/ppp/resolv.conf")));
}

TEST_F(PppConnectionTest, AFailedPinIsNeverGivenToTheDialScript) {
    // The flag marks the PIN as refused. The default stub makes both attempts fail, but the dial
    // script is written before pppd starts and can be read afterwards.
    data.codePin = {"4711", true};
    EXPECT_THROW(state.DoConnect(data, settings), ConnectException);
    EXPECT_EQ(std::string::npos, tolmtest::TempDir::read(root.host("/tmp/dialer.chat")).find("4711"));
    data.codePin = {"4711", false};
    EXPECT_THROW(state.DoConnect(data, settings), ConnectException);
    // The same PIN without the flag is filled in, so its absence above is due to the flag and not
    // to a script that never holds a PIN.
    EXPECT_NE(std::string::npos, tolmtest::TempDir::read(root.host("/tmp/dialer.chat")).find("AT+CPIN=4711"));
}

// A login that reads as pppd options once split at its blanks reaches pppd as the one word it is.
TEST_F(PppConnectionTest, ALoginThatReadsAsOptionsIsOneUserWord) {
    // Split at its blanks, this would give the user name x followed by a connect option with a
    // program path.
    settings.login = "x connect /path/to/program";
    settings.password = "pass word";
    EXPECT_THROW(state.DoConnect(data, settings), ConnectException);
    ASSERT_EQ(1u, pppd.Lines().size());
    std::istringstream options(tolmtest::TempDir::read(root.host("/tmp/options.ppp")));
    std::vector<std::string> userLines;
    for (std::string line; std::getline(options, line);) {
        // No option line may begin with the login's "connect /"; the quoted user line is where
        // those words belong.
        EXPECT_NE(0u, line.rfind("connect /", 0)) << line;
        if (line.rfind("user", 0) == 0)
            userLines.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>{R"(user "x connect /path/to/program")"}, userLines);
    // The secrets file has a format of its own, with client, server and secret as separate words,
    // so both the login and the password need quotes to keep their blanks.
    EXPECT_EQ("\"x connect /path/to/program\"\t*\t\"pass word\"\n",
              tolmtest::TempDir::read(root.host("/etc/ppp/pap-secrets")));
}

TEST(PppDnsServers, OnlyDottedIpv4AddressesAreTaken) {
    tolmtest::TempDir dir;
    struct Case {
        std::string text;
        std::vector<std::string> servers;
    };
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "nameserver 10.0.0." + std::to_string(i % 250) + "\n";
    const Case cases[] = {
        {"nameserver 8.8.8.8\nnameserver 8.8.4.4\n", {"8.8.8.8", "8.8.4.4"}},
        {"nameserver 8.8.8.8; rm\n", {}},
        {"nameserver 8.8.8.8;rm\nnameserver 1.2.3.4.5\nnameserver ::1\nnameserver 300.1.1.1\n", {}},
        {"nameserver $(reboot)\nnameserver 9.9.9.9\n", {"9.9.9.9"}},
        {"# comment\n\noptions rotate\n", {}},
        {many, {"10.0.0.0", "10.0.0.1", "10.0.0.2"}},
        {std::string("nameserver 1.1.1.1\0x", 21), {"1.1.1.1"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.path() + "/resolv.conf";
        // Binary mode writes the null byte and line ends unchanged, and the temporary stream is
        // closed at the end of the statement, before the file is read.
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_EQ(c.servers, ReadPppDnsServers(path)) << c.text.substr(0, 60);
    }
    // A missing file gives an empty list, not an exception.
    EXPECT_TRUE(ReadPppDnsServers(dir.path() + "/missing").empty());
}

} // namespace

} // namespace ppp_connection_test
