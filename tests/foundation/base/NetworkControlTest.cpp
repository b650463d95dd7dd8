/*
 * Checks the calls that change and read the network configuration, by the commands they hand to
 * the system tools and by what they read back. One group of tests puts recording stubs for ip,
 * sysctl, iptables or ping into a sandbox root and compares exact command lines, and the status
 * that a tool's exit status turns into. Others run the real ip tool in a network namespace, or lay
 * out files and interface records in the sandbox, so that the reading calls have known interfaces
 * to report. The sandbox root has to exist before the stubs, which are placed in it.
 */
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Network.h"

#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include "support/AddrText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace network_control_test {

namespace {

using tolmtest::AssertCapture;
using tolmtest::LinkIntoSandbox;
using tolmtest::SandboxRoot;
using tolmtest::ToolStub;

using tolmtest::A4;
using tolmtest::A6;
using tolmtest::Text;

// The interface has two IPv4 addresses, in their order with their prefixes; room for one is too
// small, and takes the first.
void ExpectTwoIn4Addrs(const char* ifName, const char* first, unsigned firstPrefix, const char* second,
                       unsigned secondPrefix) {
    // Room for four is more than the two addresses expected, so a surplus address would show in
    // the count instead of being cut off.
    U_NetIfIn4Addr addrs[4];
    unsigned count = 0;
    ASSERT_EQ(U_NetIfGetIn4Addrs(ifName, addrs, 4, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(Text(addrs[0].addr), first);
    EXPECT_EQ(addrs[0].prefixSz, firstPrefix);
    EXPECT_EQ(Text(addrs[1].addr), second);
    EXPECT_EQ(addrs[1].prefixSz, secondPrefix);
    // Cleared so that the address checked last must come from the second call and cannot be left
    // over from the first.
    memset(addrs, 0, sizeof addrs);
    // Too little room is an error that still delivers: count is the number of entries filled, here
    // 1, and not the number that would be needed, 2.
    EXPECT_EQ(U_NetIfGetIn4Addrs(ifName, addrs, 1, &count), EWBUF2SHORT);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Text(addrs[0].addr), first);
}

// Names that must never reach a command line.
const char* const kBadIfNames[] = {"", "eth0 up", "-eth0", "all", "default", "abcdefghijklmnop", "eth0;reboot", "a/b"};

// ---- commands of the ip tool ------------------------------------------------------------------------

TEST(NetworkControlTest, IpCommandsHaveOneArgumentPerValue) {
    SandboxRoot root;
    ToolStub ip(root, "/sbin/ip");
    ToolStub sysctl(root, "/sbin/sysctl");
    in_addr a4 = A4("192.168.10.5");
    in6_addr a6 = A6("2001:db8::5");
    // One row is a call with the lines that ip and sysctl must record for it; an empty list means
    // that the tool must not run at all. The lambdas capture by reference, so the addresses have
    // to be declared before the table and outlive it.
    struct Case {
        const char* what;
        std::function<int()> call;
        // The MTU goes through ip and the other IPv6 parameters through sysctl. An MTU of 0 or -1
        // and a hop limit of 0 mean "leave as it is", so the row with -1, 0 and false expects no
        // command from either tool.
        std::vector<std::string> ipLines;
        // In a sysctl key the dot separates the parts, so the dot in a vlan's name has to be
        // written as a slash: eth0.100 becomes net.ipv6.conf.eth0/100.hop_limit. Left as a dot,
        // the key would be read as one level deeper.
        std::vector<std::string> sysctlLines;
    } cases[] = {
        {"add v4", [&] { return U_NetIfAddIn4Addr("eth0", &a4, 24); }, {"-4 addr add 192.168.10.5/24 dev eth0"}, {}},
        {"del v4", [&] { return U_NetIfDelIn4Addr("eth0", &a4, 24); }, {"-4 addr del 192.168.10.5/24 dev eth0"}, {}},
        {"add v6", [&] { return U_NetIfAddIn6Addr("eth1", &a6, 64); }, {"-6 addr add 2001:db8::5/64 dev eth1"}, {}},
        {"del v6", [&] { return U_NetIfDelIn6Addr("eth1", &a6, 64); }, {"-6 addr del 2001:db8::5/64 dev eth1"}, {}},
        {"flush", [&] { return U_NetIfDelAll4Addrs("eth0"); }, {"-4 addr flush dev eth0"}, {}},
        {"up", [&] { return U_NetIfSetState("eth0", true); }, {"link set eth0 up"}, {}},
        {"down", [&] { return U_NetIfSetState("nosuchif7", false); }, {"link set nosuchif7 down"}, {}},
        {"ip6 params",
         [&] { return U_NetIfSetParamsIp6("eth0", 1280, 64, true); },
         {"link set eth0 mtu 1280"},
         {"-q -w net.ipv6.conf.eth0.hop_limit=64", "-q -w net.ipv6.conf.eth0.router_solicitations=0",
          "-q -w net.ipv6.conf.eth0.accept_ra=0"}},
        {"ip6 params of a vlan",
         [&] { return U_NetIfSetParamsIp6("eth0.100", 0, 255, false); },
         {},
         {"-q -w net.ipv6.conf.eth0/100.hop_limit=255"}},
        {"ip6 params, nothing asked", [&] { return U_NetIfSetParamsIp6("eth0", -1, 0, false); }, {}, {}},
        {"tunnel",
         [&] {
             // The remote address comes before the local one in the call and in the command. Both
             // are pointers to in6_addr, so the compiler would not notice a swap; the two
             // different addresses make it visible in the recorded line.
             in6_addr remote = A6("2001:db8::2"), local = A6("2001:db8::1");
             return U_NetIfCreateTunnelIp6("tnl7", &remote, &local, "eth0");
         },
         {"-6 tunnel add tnl7 mode any remote 2001:db8::2 local 2001:db8::1 dev eth0"},
         {}},
        {"tunnel del", [&] { return U_NetIfDestroyTunnel("lo"); }, {"tunnel del lo"}, {}},
    };
    // The tunnel rows lean on the interfaces that are really there: deletion uses "lo" because a
    // name without an interface is refused, and tnl7 must not exist because creation refuses a
    // name in use. The "down" row shows that setting a state does not look for the interface
    // first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stubs keep recording from call to call, so both are emptied for each row; otherwise
        // the lines of earlier rows would be part of the comparison.
        ip.Clear();
        sysctl.Clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(ip.Lines(), c.ipLines);
        EXPECT_EQ(sysctl.Lines(), c.sysctlLines);
    }
    ip.Clear();
    ASSERT_EQ(U_NetIfAddIn4Addr("eth0.10", &a4, 16), 0);
    std::vector<std::string> expected = {"-4", "addr", "add", "192.168.10.5/16", "dev", "eth0.10"};
    EXPECT_EQ(ip.Calls().at(0), expected);
}

TEST(NetworkControlTest, IpCommandFailuresAndRefusals) {
    SandboxRoot root;
    ToolStub ip(root, "/sbin/ip");
    ToolStub sysctl(root, "/sbin/sysctl");
    in_addr a4 = A4("192.168.10.5");
    in6_addr a6 = A6("2001:db8::5");

    // Linux interface names have at most 15 characters, and "abcdefghijklmnop" has 16. "all" and
    // "default" are refused because sysctl has entries of those names that do not stand for one
    // interface, and a leading dash would be read by a tool as an option.
    for (const char* bad : kBadIfNames) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(U_NetIfAddIn4Addr(bad, &a4, 24), EWINVAL);
        EXPECT_EQ(U_NetIfDelIn6Addr(bad, &a6, 64), EWINVAL);
        EXPECT_EQ(U_NetIfDelAll4Addrs(bad), EWINVAL);
        EXPECT_EQ(U_NetIfSetState(bad, true), EWINVAL);
        EXPECT_EQ(U_NetIfSetParamsIp6(bad, 1280, 64, true), EWINVAL);
        EXPECT_EQ(U_NetIfCreateTunnelIp6(bad, &a6, &a6, "eth0"), EWINVAL);
        EXPECT_EQ(U_NetIfCreateTunnelIp6("tnl7", &a6, &a6, bad), EWINVAL);
        EXPECT_EQ(U_NetIfDestroyTunnel(bad), EWINVAL);
        EXPECT_EQ(U_NetIfOpenVirtualOne(bad, nullptr), EWINVAL);
    }
    EXPECT_EQ(U_NetIfAddIn4Addr(nullptr, &a4, 24), EWINVAL);
    EXPECT_EQ(U_NetIfAddIn4Addr("eth0", nullptr, 24), EWINVAL);
    // The prefixes are one past the end of their ranges: 32 is the longest for IPv4 and 128 for
    // IPv6.
    EXPECT_EQ(U_NetIfAddIn4Addr("eth0", &a4, 33), EWINVAL);
    EXPECT_EQ(U_NetIfAddIn6Addr("eth0", &a6, 129), EWINVAL);
    EXPECT_EQ(U_NetIfCreateTunnelIp6("tnl7", nullptr, &a6, "eth0"), EWINVAL);
    // An interface of that name exists already, or does not exist.
    EXPECT_EQ(U_NetIfCreateTunnelIp6("lo", &a6, &a6, "eth0"), EWALREADY);
    EXPECT_EQ(U_NetIfDestroyTunnel("nosuchtnl7"), EWNOTINIT);
    // Checked once after all the refusals: a single tool started by one of them would leave a call
    // here.
    EXPECT_TRUE(ip.Calls().empty());
    EXPECT_TRUE(sysctl.Calls().empty());

    // Exit statuses in their bands; the steps of the IPv6 parameters all run, the first failure
    // is the result.
    ip.SetStatus(2);
    // The exit status is added to the base of the tool's band, so the result tells both which tool
    // failed and how.
    EXPECT_EQ(U_NetIfAddIn4Addr("eth0", &a4, 24), U_ERR_BAND_IP + 2);
    EXPECT_EQ(U_NetIfSetState("eth0", true), U_ERR_BAND_IP + 2);
    // Now two steps fail: ip with 2 on the MTU, and sysctl with 255 on accept_ra, the last of its
    // three lines. The result is that of ip, the earlier one, while the three recorded sysctl
    // lines show that the work went on after it.
    sysctl.FailWhen("accept_ra", 255);
    EXPECT_EQ(U_NetIfSetParamsIp6("eth0", 1280, 64, true), U_ERR_BAND_IP + 2);
    EXPECT_EQ(sysctl.Lines().size(), 3u);
    // With ip succeeding again, accept_ra is the first failure, and its status comes through. 255
    // is the highest exit status a process can have, so this is also the top of the band.
    ip.SetStatus(0);
    EXPECT_EQ(U_NetIfSetParamsIp6("eth0", 1280, 64, true), U_ERR_BAND_SYSCTL + 255);
}

TEST(NetworkControlTest, KernelSwitches) {
    SandboxRoot root;
    ToolStub sysctl(root, "/sbin/sysctl");
    struct Case {
        std::function<int()> call;
        std::vector<std::string> lines;
    } cases[] = {
        {[] { return U_SetSystemRoutingIp4(true); }, {"-q -w net.ipv4.ip_forward=1"}},
        {[] { return U_SetSystemRoutingIp4(false); }, {"-q -w net.ipv4.ip_forward=0"}},
        {[] { return U_SetSystemRoutingIp6(true); }, {"-q -w net.ipv6.conf.all.forwarding=1"}},
        {[] { return U_SetSystemRoutingIp6(false); }, {"-q -w net.ipv6.conf.all.forwarding=0"}},
        {[] { return U_SetSystemRespondingArpOnAnyInterface(false); },
         {"-q -w net.ipv4.conf.all.arp_announce=2", "-q -w net.ipv4.conf.all.arp_ignore=1"}},
        {[] { return U_SetSystemRespondingArpOnAnyInterface(true); },
         {"-q -w net.ipv4.conf.all.arp_announce=0", "-q -w net.ipv4.conf.all.arp_ignore=0"}},
    };
    // The comparison includes the order of the lines: arp_announce is written before arp_ignore in
    // both directions. Taking the trace from the first line requires that no row has an empty
    // list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[0]);
        sysctl.Clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(sysctl.Lines(), c.lines);
    }
    // The second ARP switch only after the first succeeded.
    sysctl.Clear();
    sysctl.FailWhen("arp_announce", 1);
    EXPECT_EQ(U_SetSystemRespondingArpOnAnyInterface(false), U_ERR_BAND_SYSCTL + 1);
    // The failing arp_announce call is itself recorded, so one line means that arp_ignore was not
    // tried. This differs from the IPv6 parameters, whose steps go on after a failure.
    EXPECT_EQ(sysctl.Lines().size(), 1u);
}

// ---- packet filter ------------------------------------------------------------------------------------

TEST(NetworkControlTest, PacketFilterRules) {
    SandboxRoot root;
    ToolStub iptables(root, "/usr/sbin/iptables");

    // A null source and an empty one both mean "any source", so the first two rules come out alike
    // and have no -s.
    EXPECT_EQ(U_Nat4AddRule("ppp0", nullptr), 0);
    EXPECT_EQ(U_Nat4AddRule("ppp0", ""), 0);
    EXPECT_EQ(U_Nat4AddRule("ppp0", "192.168.1.0/24"), 0);
    // One call appends three rules, and their order matters: iptables applies the first rule that
    // matches, so the two ACCEPT rules must stand before the DROP, which matches all other
    // forwarded packets.
    EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces("eth0", "ppp0"), 0);
    // Flushing with -F and no chain name empties all chains of that table, so rules that were not
    // added through these calls go as well. The other table is left alone, which is why there are
    // two delete calls.
    EXPECT_EQ(U_Nat4DelAllRules(), 0);
    EXPECT_EQ(U_PacketFilter4DelAllRules(), 0);
    std::vector<std::string> expected = {
        "-t nat -A POSTROUTING -o ppp0 -j MASQUERADE",
        "-t nat -A POSTROUTING -o ppp0 -j MASQUERADE",
        "-t nat -A POSTROUTING -o ppp0 -s 192.168.1.0/24 -j MASQUERADE",
        "-t filter -A FORWARD -i eth0 -j ACCEPT",
        "-t filter -A FORWARD -i ppp0 -j ACCEPT",
        "-t filter -A FORWARD -j DROP",
        "-t nat -F",
        "-t filter -F",
    };
    EXPECT_EQ(iptables.Lines(), expected);

    // The first failing rule ends the restriction.
    iptables.Clear();
    // The failure is tied to the text "-i eth0". With eth0 given first it hits the first rule and
    // one line is recorded; with the names swapped below it hits the second, so two are. The DROP
    // rule is reached in neither case.
    iptables.FailWhen("-i eth0", 1);
    EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces("eth0", "ppp0"), U_ERR_BAND_IPTABLES + 1);
    EXPECT_EQ(iptables.Lines().size(), 1u);
    iptables.Clear();
    EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces("ppp0", "eth0"), U_ERR_BAND_IPTABLES + 1);
    EXPECT_EQ(iptables.Lines().size(), 2u);

    // Refused before anything runs.
    iptables.Clear();
    for (const char* bad : kBadIfNames) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(U_Nat4AddRule(bad, nullptr), EWINVAL);
        EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces(bad, "eth0"), EWINVAL);
        EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces("eth0", bad), EWINVAL);
    }
    EXPECT_EQ(U_Nat4AddRule(nullptr, nullptr), EWINVAL);
    EXPECT_EQ(U_PacketFilter4AddRestrictionToInterfaces(nullptr, "eth0"), EWINVAL);
    // Each source misses the form "address/prefix" in its own way: further arguments, a bare
    // option, a prefix above 32, a host name, an empty prefix, an IPv6 address and a second
    // prefix.
    for (const char* source :
         {"10.0.0.0/8 -j ACCEPT", "-s", "10.0.0.0/33", "host.example", "10.0.0.0/", "::1", "10.0.0.0/8/8"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(U_Nat4AddRule("ppp0", source), EWINVAL);
    }
    EXPECT_TRUE(iptables.Calls().empty());
}

TEST(NetworkControlTest, PacketFilterAvailability) {
    SandboxRoot root;
    ToolStub iptables(root, "/usr/sbin/iptables");
    AssertCapture asserts;
    // Whether a table is available is found out by listing it, which changes no rule; exit status
    // 0 means yes.
    EXPECT_TRUE(U_Nat4IsAvailable());
    EXPECT_TRUE(U_PacketFilter4IsAvailable());
    std::vector<std::string> expected = {"-t nat -L -n -v", "-t filter -L -n -v"};
    EXPECT_EQ(iptables.Lines(), expected);
    EXPECT_EQ(asserts.count(), 0u);

    iptables.SetStatus(3); // no such table: an answer, not a fault
    EXPECT_FALSE(U_Nat4IsAvailable());
    EXPECT_EQ(asserts.count(), 0u);
    // This status gives false as well, but it is not the plain answer "no such table", so the call
    // also raises an assertion and the count goes from 0 to 1.
    iptables.SetStatus(4);
    EXPECT_FALSE(U_PacketFilter4IsAvailable());
    EXPECT_EQ(asserts.count(), 1u);
}

// ---- reachability -------------------------------------------------------------------------------------

TEST(NetworkControlTest, PingCommandsAndResults) {
    SandboxRoot root;
    ToolStub ping(root, "/bin/ping");
    ToolStub ping6(root, "/bin/ping6");
    in_addr dest = A4("10.0.0.1"), src = A4("10.0.0.2");
    in6_addr dest6 = A6("2001:db8::1"), ll6 = A6("fe80::1");
    int elapsed = -1;

    // A null source and a size of 0 leave out -I and -s. The fourth argument is the limit in
    // seconds, passed on as -W.
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 5, &elapsed), 0);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(U_Ping(&dest, &src, 1200, 15, &elapsed), 0);
    std::vector<std::string> expected = {"-n -q -c 1 -W 5 10.0.0.1", "-n -q -c 1 -W 15 -I 10.0.0.2 10.0.0.1 -s 1200"};
    EXPECT_EQ(ping.Lines(), expected);

    EXPECT_EQ(U_Ping6(&dest6, nullptr, 0, 20, &elapsed), 0);
    // A link-local address such as fe80::1 can exist on every link, so the interface is attached
    // to it as a zone, fe80::1%eth0, and is not given as an option of its own.
    EXPECT_EQ(U_Ping6(&ll6, "eth0", 100, 5, &elapsed), 0);
    sockaddr_in6 scoped{};
    scoped.sin6_family = AF_INET6;
    scoped.sin6_addr = ll6;
    // The index has to be a real one, because the call turns it back into a name for the command:
    // the index of "lo" becomes the zone %lo.
    scoped.sin6_scope_id = if_nametoindex("lo");
    ASSERT_NE(scoped.sin6_scope_id, 0u);
    EXPECT_EQ(U_Ping6_2(&scoped, 0, 5, &elapsed), 0);
    // Index 0 stands for no interface, so the address goes out without a zone and the call still
    // succeeds.
    scoped.sin6_scope_id = 0;
    EXPECT_EQ(U_Ping6_2(&scoped, 0, 5, &elapsed), 0);
    expected = {"-n -q -c 1 -W 20 2001:db8::1", "-n -q -c 1 -W 5 fe80::1%eth0 -s 100", "-n -q -c 1 -W 5 fe80::1%lo",
                "-n -q -c 1 -W 5 fe80::1"};
    EXPECT_EQ(ping6.Lines(), expected);

    // Status 1 is no answer; others are in each tool's band.
    ping.SetStatus(1);
    ping6.SetStatus(1);
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 5, &elapsed), EWTIMEDOUT);
    EXPECT_EQ(U_Ping6(&dest6, nullptr, 0, 5, &elapsed), EWTIMEDOUT);
    ping.SetStatus(2);
    ping6.SetStatus(2);
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 5, &elapsed), U_ERR_BAND_PING + 2);
    EXPECT_EQ(U_Ping6(&dest6, nullptr, 0, 5, &elapsed), U_ERR_BAND_PING6 + 2);

    // The elapsed time is the tool's, also when it failed.
    ping.SetStatus(1);
    // The stub now sleeps for half a second before it ends, so about 500 ms are expected; the
    // bound of 450 leaves some room in the measurement.
    ping.SleepFirst("0.5");
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 1, &elapsed), EWTIMEDOUT);
    EXPECT_GE(elapsed, 450);
    std::filesystem::remove(root.host("/bin/ping"));
    // Set to a value the check below rejects, so that the check proves the time is written even
    // when there is no program to run.
    elapsed = -1;
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 1, &elapsed), U_ERR_BAND_PING + 2); // the missing program's status
    EXPECT_GE(elapsed, 0);
}

TEST(NetworkControlTest, PingRefusals) {
    SandboxRoot root;
    ToolStub ping6(root, "/bin/ping6");
    in_addr dest = A4("10.0.0.1");
    in6_addr dest6 = A6("2001:db8::1");
    int elapsed = 0;
    EXPECT_EQ(U_Ping(nullptr, nullptr, 0, 5, &elapsed), EWINVAL);
    // A limit of 0 seconds is refused and does not mean "no limit". The pointer for the elapsed
    // time is required too, as the next line shows.
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 0, &elapsed), EWINVAL);
    EXPECT_EQ(U_Ping(&dest, nullptr, 0, 5, nullptr), EWINVAL);
    EXPECT_EQ(U_Ping6(nullptr, nullptr, 0, 5, &elapsed), EWINVAL);
    EXPECT_EQ(U_Ping6(&dest6, nullptr, 0, 0, &elapsed), EWINVAL);
    EXPECT_EQ(U_Ping6_2(nullptr, 0, 5, &elapsed), EWINVAL);
    for (const char* bad : kBadIfNames) {
        if (bad[0] == '\0')
            continue; // no interface at all
        SCOPED_TRACE(bad);
        EXPECT_EQ(U_Ping6(&dest6, bad, 0, 5, &elapsed), EWINVAL);
    }
    sockaddr_in6 scoped{};
    scoped.sin6_family = AF_INET6;
    scoped.sin6_scope_id = 999999; // names no interface
    // An index that is set but has no interface is an error, unlike index 0. The exact status is
    // left open here; what counts is that it is not 0 and that no ping6 was started.
    EXPECT_NE(U_Ping6_2(&scoped, 0, 5, &elapsed), 0);
    EXPECT_TRUE(ping6.Calls().empty());
}

// ---- counters -----------------------------------------------------------------------------------------

TEST(NetworkControlTest, StatsFromTheKernelFile) {
    SandboxRoot root;
    // The rows differ in form on purpose: padding before the name, single blanks, and no blank
    // after the colon. The two heading lines must be passed over, although they contain words and
    // separators too.
    root.dir().write("proc/net/dev",
                     "Inter-|   Receive                                                |  Transmit\n"
                     " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
                     "fifo colls carrier compressed\n"
                     "    lo:   12345      67    0    0    0     0          0         0    12345      67    0    0    "
                     "0     0       0          0\n"
                     "  eth0: 9876543210 1001 2 3 4 5 6 7 5555 1002 8 9 10 11 12 13\n"
                     "eth0.100:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
    U_NetIfStats stats;
    // Filled with a pattern so that a counter which the call leaves out does not pass for one that
    // was read.
    memset(&stats, 0x55, sizeof stats);
    ASSERT_EQ(U_NetIfGetStats("eth0", &stats), 0);
    // 9876543210 is above 4294967295, the largest 32-bit value, so a counter cut to 32 bits would
    // show here. The sixteen numbers of this row all differ, so a column that lands in the wrong
    // field shows as well.
    EXPECT_EQ(stats.rxBytes, 9876543210u);
    EXPECT_EQ(stats.rxPackets, 1001u);
    EXPECT_EQ(stats.rxErrors, 2u);
    EXPECT_EQ(stats.rxDropped, 3u);
    EXPECT_EQ(stats.rxFifoErrors, 4u);
    EXPECT_EQ(stats.rxFrameErrors, 5u);
    EXPECT_EQ(stats.rxCompressed, 6u);
    EXPECT_EQ(stats.multicast, 7u);
    EXPECT_EQ(stats.txBytes, 5555u);
    EXPECT_EQ(stats.txPackets, 1002u);
    EXPECT_EQ(stats.txErrors, 8u);
    EXPECT_EQ(stats.txDropped, 9u);
    EXPECT_EQ(stats.txFifoErrors, 10u);
    EXPECT_EQ(stats.collisions, 11u);
    EXPECT_EQ(stats.txCarrierErrors, 12u);
    EXPECT_EQ(stats.txCompressed, 13u);

    ASSERT_EQ(U_NetIfGetStats("eth0.100", &stats), 0); // no blank after the colon
    EXPECT_EQ(stats.rxBytes, 1u);
    EXPECT_EQ(stats.txCompressed, 16u);
    ASSERT_EQ(U_NetIfGetStats("lo", &stats), 0);
    EXPECT_EQ(stats.txPackets, 67u);

    // The pattern again, this time to show that a failed lookup clears the record: rxBytes reads 0
    // although no row was found.
    memset(&stats, 0x55, sizeof stats);
    EXPECT_EQ(U_NetIfGetStats("eth1", &stats), EWNOTINIT);
    EXPECT_EQ(stats.rxBytes, 0u);
    EXPECT_EQ(U_NetIfGetStats("eth", &stats), EWNOTINIT); // a prefix of a name is not the name
    EXPECT_EQ(U_NetIfGetStats("", &stats), EWINVAL);
    EXPECT_EQ(U_NetIfGetStats("eth0", nullptr), EWINVAL);

    // The row is found but has three counters of sixteen, which is reported as EWMALFORMED and not
    // as an unknown interface. A missing file is a third case and gives its errno value.
    root.dir().write("proc/net/dev", "  eth0: 1 2 3\n");
    EXPECT_EQ(U_NetIfGetStats("eth0", &stats), EWMALFORMED);
    std::filesystem::remove(root.host("/proc/net/dev"));
    EXPECT_EQ(U_NetIfGetStats("eth0", &stats), ENOENT);
}

// ---- the real tool in a namespace -----------------------------------------------------------------------

const char* RealIp() {
    // Linux distributions keep the ip tool in one folder or the other.
    return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
}

TEST(NetworkControlTest, AddressesAndStateInANamespace) {
    SandboxRoot root;
    LinkIntoSandbox(root, "/sbin/ip", RealIp());
    // A network namespace belongs to a thread, and /proc/net/dev follows the main thread of the
    // process. The entry under thread-self shows the table of whichever thread reads it.
    LinkIntoSandbox(root, "/proc/net/dev", "/proc/thread-self/net/dev");
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // A veth interface always comes as a pair. The far end nv1 is set up here, while nv0 is
        // left down so that the call under test has something to change.
        ASSERT_EQ(tolmtest::RunIp(netns, {"link add nv0 type veth peer name nv1",
                                          "link set nv0 address 02:1a:2b:3c:4d:5e", "link set nv1 up"}),
                  0);
        ASSERT_EQ(U_NetIfSetState("nv0", true), 0);
        bool up = false;
        ASSERT_EQ(U_NetIfGetState("nv0", &up), 0);
        EXPECT_TRUE(up);

        in_addr a1 = A4("10.9.0.1"), a2 = A4("10.9.8.1");
        // The prefix lengths differ, so the kernel keeps both as primary addresses in the order
        // they were added, which the check of the order below relies on.
        ASSERT_EQ(U_NetIfAddIn4Addr("nv0", &a1, 24), 0);
        ASSERT_EQ(U_NetIfAddIn4Addr("nv0", &a2, 16), 0);
        in6_addr a6 = A6("2001:db8:9::1");
        ASSERT_EQ(U_NetIfAddIn6Addr("nv0", &a6, 64), 0);

        ExpectTwoIn4Addrs("nv0", "10.9.0.1", 24, "10.9.8.1", 16);
        U_NetIfIn4Addr addrs[4];
        unsigned count = 0;
        EXPECT_EQ(U_NetIfGetIn4Addrs("nv1", addrs, 4, &count), 0);
        // An interface without addresses is no error: the status is 0 and the count 0. It is an
        // unknown interface that gives a failure.
        EXPECT_EQ(count, 0u);

        U_NetIfIn6Addr addrs6[8];
        ASSERT_EQ(U_NetIfGetIn6Addrs("nv0", addrs6, 8, &count), 0);
        bool found6 = false;
        // The address is searched for and the count is not compared, because the kernel may give
        // an interface that is up a link-local address of its own.
        for (unsigned i = 0; i < count; ++i) {
            if (Text(addrs6[i].addr) == "2001:db8:9::1") {
                found6 = true;
                EXPECT_EQ(addrs6[i].prefixSz, 64);
            }
        }
        EXPECT_TRUE(found6);

        U_NetIfInfos infos;
        ASSERT_EQ(U_NetIfGetInfosEx("nv0", U_NETIF_INFOS_STATE | U_NETIF_INFOS_MAC, &infos), 0);
        EXPECT_STREQ(infos.name, "nv0");
        EXPECT_TRUE(infos.up);
        EXPECT_STREQ(infos.mac, "02:1A:2B:3C:4D:5E");
        // The same record is used again: up was true after the call before, and must now read
        // false because only the MAC address was asked for. A caller cannot collect the parts over
        // several calls into one record.
        ASSERT_EQ(U_NetIfGetInfosEx("nv0", U_NETIF_INFOS_MAC, &infos), 0);
        EXPECT_FALSE(infos.up); // not asked for
        ASSERT_EQ(U_NetIfGetInfosEx("lo", U_NETIF_INFOS_MAC, &infos), 0);
        EXPECT_STREQ(infos.mac, ""); // all zero
        EXPECT_EQ(U_NetIfGetInfosEx("nosuch0", U_NETIF_INFOS_STATE, &infos), ENODEV);
        // The name has 16 characters, one too many. This call reports that as EWBUF2SHORT, whereas
        // the calls that build commands refuse the same name with EWINVAL.
        EXPECT_EQ(U_NetIfGetInfosEx("abcdefghijklmnop", U_NETIF_INFOS_STATE, &infos), EWBUF2SHORT);
        EXPECT_EQ(U_NetIfGetInfosEx(nullptr, U_NETIF_INFOS_STATE, &infos), EWINVAL);

        // By hardware address: the raw bytes come back in the mac field.
        const uint8_t mac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
        bool found = false;
        ASSERT_EQ(U_NetIfGetInfosByHwAddr(mac, sizeof mac, &infos, &found), 0);
        EXPECT_TRUE(found);
        EXPECT_STREQ(infos.name, "nv0");
        EXPECT_TRUE(infos.up);
        EXPECT_EQ(memcmp(infos.mac, mac, sizeof mac), 0);
        const uint8_t other[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f};
        // The address differs from that of nv0 in its last byte only. Finding nothing is a valid
        // answer: the status is 0 and just the flag is false, so callers have to look at both.
        ASSERT_EQ(U_NetIfGetInfosByHwAddr(other, sizeof other, &infos, &found), 0);
        EXPECT_FALSE(found);
        const uint8_t zero[6] = {};
        ASSERT_EQ(U_NetIfGetInfosByHwAddr(zero, sizeof zero, &infos, &found), 0);
        EXPECT_FALSE(found); // the loopback's all-zero address does not count
        EXPECT_EQ(U_NetIfGetInfosByHwAddr(mac, 0, &infos, &found), EWINVAL);

        // Counters of the namespace's own table.
        U_NetIfStats stats;
        EXPECT_EQ(U_NetIfGetStats("nv0", &stats), 0);
        EXPECT_EQ(U_NetIfGetStats("nosuch0", &stats), EWNOTINIT);

        // Deleting one address, then all; a down interface keeps no IPv6 address.
        ASSERT_EQ(U_NetIfDelIn4Addr("nv0", &a2, 16), 0);
        ASSERT_EQ(U_NetIfGetIn4Addrs("nv0", addrs, 4, &count), 0);
        EXPECT_EQ(count, 1u);
        // The second address is put back so that deleting them all has two to remove, and not just
        // one.
        ASSERT_EQ(U_NetIfAddIn4Addr("nv0", &a2, 16), 0);
        ASSERT_EQ(U_NetIfDelAll4Addrs("nv0"), 0);
        ASSERT_EQ(U_NetIfGetIn4Addrs("nv0", addrs, 4, &count), 0);
        EXPECT_EQ(count, 0u);
        AssertCapture asserts;
        ASSERT_EQ(U_NetIfSetState("nv0", false), 0);
        // After setting an interface down, the call looks for IPv6 addresses that are still on it
        // and raises an assertion if there is one. The kernel has dropped 2001:db8:9::1 by itself,
        // so the count stays 0.
        EXPECT_EQ(asserts.count(), 0u);
        ASSERT_EQ(U_NetIfGetState("nv0", &up), 0);
        EXPECT_FALSE(up);
        // A hop limit of 0 and false leave out the sysctl steps, for which this test sets up no
        // program; only ip runs, for the MTU.
        ASSERT_EQ(U_NetIfSetParamsIp6("nv0", 1400, 0, false), 0);

        // The tool's own failures.
        int status = U_NetIfAddIn4Addr("nosuch0", &a1, 24);
        // Which exit status ip chooses is its own matter, so only the band is checked: 1 to 255
        // above the base.
        EXPECT_GT(status, U_ERR_BAND_IP);
        EXPECT_LT(status, U_ERR_BAND_IP + 256);
        status = U_NetIfDelIn4Addr("nv0", &a2, 16); // not there any more
        EXPECT_GT(status, U_ERR_BAND_IP);
        EXPECT_LT(status, U_ERR_BAND_IP + 256);
    });
}

TEST(NetworkControlTest, EthernetInterfaceByIndexInANamespace) {
    SandboxRoot root;
    // The board's interface folder lists a predictably named Ethernet interface and others.
    for (const char* name : {"lo", "wlan0", "enx0"})
        std::filesystem::create_directories(root.host(std::string("/sys/class/net/") + name));
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        ASSERT_EQ(tolmtest::RunIp(
                      netns, {"link add enx0 type veth peer name wlan0", "link set enx0 address 02:00:00:00:00:07"}),
                  0);
        U_NetIfInfos infos;
        // The namespace has no eth0, so index 0 is answered from the folder, where enx0 is the
        // first Ethernet name. wlan0 does not count, although it is the other end of the same veth
        // pair: index 1 finds nothing.
        ASSERT_EQ(U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 0, U_NETIF_INFOS_MAC, &infos), 0);
        EXPECT_STREQ(infos.name, "enx0");
        EXPECT_STREQ(infos.mac, "02:00:00:00:00:07");
        EXPECT_EQ(U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 1, U_NETIF_INFOS_MAC, &infos), ENODEV);
        EXPECT_EQ(U_NetIfGetInfosByTypeEx(1, 0, U_NETIF_INFOS_MAC, &infos), EWINVAL);

        // "eth<index>" wins when it exists.
        ASSERT_EQ(tolmtest::RunIp(netns, {"link add eth1 type veth peer name eth1p"}), 0);
        // Index 1 gave ENODEV a moment ago. The new eth1 exists in the namespace only and has no
        // entry in the sandbox's folder, so it is found by its name and not through the list.
        ASSERT_EQ(U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 1, U_NETIF_INFOS_STATE, &infos), 0);
        EXPECT_STREQ(infos.name, "eth1");
    });
}

TEST(NetworkControlTest, VirtualInterfaceInANamespace) {
    SandboxRoot root;
    ToolStub ip(root, "/sbin/ip");
    // The stub records the command and passes it to the real tool, so the interface really comes
    // into being and the line can still be compared.
    ip.PassTo(RealIp());
    LinkIntoSandbox(root, "/dev/net/tun", "/dev/net/tun");
    tolmtest::RunInNetNamespace([&](const std::string&) {
        int fd = 7;
        ASSERT_EQ(U_NetIfOpenVirtualOne("tunt0", &fd), 0);
        ASSERT_GE(fd, 0);
        EXPECT_NE(if_nametoindex("tunt0"), 0u);
        // Without the close-on-exec flag, the programs started by later calls would inherit the
        // handle and keep the interface attached.
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ASSERT_EQ(ip.Lines().size(), 1u);
        // This tests that the line starts with the text. What follows "user" depends on the
        // account that runs the test, so it is not compared.
        EXPECT_EQ(ip.Lines()[0].rfind("tuntap add mode tun dev tunt0 user ", 0), 0u) << ip.Lines()[0];
        // Closing the handle does not remove the interface, since "ip tuntap add" makes it
        // persistent; the calls below rely on finding it again.
        EXPECT_EQ(U_NetIfCloseHandle(fd), 0);

        // An existing interface is only attached to.
        ASSERT_EQ(U_NetIfOpenVirtualOne("tunt0", &fd), 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(U_NetIfCloseHandle(fd), 0);
        ASSERT_EQ(U_NetIfOpenVirtualOne("tunt0", nullptr), 0);
        // Still the one line from the first opening: neither of the later two ran the tool,
        // because the interface was already there.
        EXPECT_EQ(ip.Lines().size(), 1u);
        EXPECT_EQ(U_NetIfCloseHandle(-1), EWINVAL);
        EXPECT_EQ(U_NetIfOpenVirtualOne("", &fd), EWINVAL);
        // A refused call sets the handle to -1, so the number of the handle closed above is not
        // left in the variable.
        EXPECT_EQ(fd, -1);
    });
}

// ---- the sandbox's own interfaces -------------------------------------------------------------------

// Whatever a test leaves, the next one starts with the layer its own board root chooses.
struct LayerChosenAgainAtEnd {
    LayerChosenAgainAtEnd() = default;
    LayerChosenAgainAtEnd(const LayerChosenAgainAtEnd&) = delete;
    LayerChosenAgainAtEnd& operator=(const LayerChosenAgainAtEnd&) = delete;
    // Being a destructor, this also runs when a failed ASSERT returns from the test early.
    ~LayerChosenAgainAtEnd() { U_NetIfChooseLayer(); }
};

// A development machine has interfaces of its own ("lo" at least), which are not the board's:
// when the sandbox holds the folder of interface records at start, those records are the
// interfaces read, whatever the machine has; without the folder, the machine's are read as on a
// board. The choice is made at start: records laid out or removed afterwards change nothing
// until the layer is chosen again.
TEST(NetworkControlTest, UnderASandboxWithInterfaceRecordsOnlyTheRecordsAreRead) {
    // Locals are destroyed in reverse order, so this has to be declared before the root. The other
    // way round, the layer would be chosen while the test's sandbox is still in place, and the
    // next test would start with the wrong one.
    LayerChosenAgainAtEnd chosenAgain; // after the root is put back
    SandboxRoot root;
    const std::string dir = root.host("/sandbox/net");
    // The file name is the name of the interface and the text its whole record: an existing record
    // is replaced, not added to. The folder is made on the first use, which is why the layer
    // chosen before that finds none.
    auto lay = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/" + name, std::ios::trunc) << text;
    };
    bool up = true;
    // The result tells which layer was chosen: false for the machine's interfaces, true for the
    // records.
    EXPECT_FALSE(U_NetIfChooseLayer());
    ASSERT_EQ(U_NetIfGetState("lo", &up), 0) << "the machine's loopback";

    lay("eth0", "link up\nmac 02:00:5e:10:00:a0\ninet 127.0.1.12/24\ninet 127.0.9.1/16\ninet6 fd00::12/64\n");
    lay("eth1", "link down\nmac 02:00:5E:10:00:A1\n");
    lay("sbx0", "link up\n"); // a name the machine has not
    ASSERT_EQ(U_NetIfGetState("lo", &up), 0) << "records laid out after the start are not read yet";
    EXPECT_EQ(U_NetIfGetState("sbx0", &up), ENODEV);
    EXPECT_TRUE(U_NetIfChooseLayer());
    ASSERT_EQ(U_NetIfGetState("sbx0", &up), 0);
    EXPECT_TRUE(up);

    // State and MAC address, by name and as the first Ethernet interface.
    U_NetIfInfos infos;
    ASSERT_EQ(U_NetIfGetInfosEx("eth0", U_NETIF_INFOS_STATE | U_NETIF_INFOS_MAC, &infos), 0);
    EXPECT_STREQ(infos.name, "eth0");
    EXPECT_TRUE(infos.up);
    // A record has a single word for the link, and "link up" sets both up and running.
    EXPECT_TRUE(infos.running);
    // The record has this address in lower case; the text handed out is in upper case, as it is
    // for a real interface.
    EXPECT_STREQ(infos.mac, "02:00:5E:10:00:A0");
    ASSERT_EQ(U_NetIfGetInfosEx("eth0", U_NETIF_INFOS_MAC, &infos), 0);
    EXPECT_FALSE(infos.up); // not asked for
    ASSERT_EQ(U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 1, U_NETIF_INFOS_STATE | U_NETIF_INFOS_MAC, &infos), 0);
    EXPECT_STREQ(infos.name, "eth1");
    EXPECT_FALSE(infos.up);
    EXPECT_STREQ(infos.mac, "02:00:5E:10:00:A1");
    ASSERT_EQ(U_NetIfGetState("eth0", &up), 0);
    EXPECT_TRUE(up);
    ASSERT_EQ(U_NetIfGetState("eth1", &up), 0);
    EXPECT_FALSE(up);
    // The machine's own interfaces are not the board's.
    EXPECT_EQ(U_NetIfGetState("lo", &up), ENODEV);
    // There is a third record, sbx0, but it does not count as an Ethernet interface, so index 2
    // finds nothing.
    EXPECT_EQ(U_NetIfGetInfosByTypeEx(U_NETIF_TYPE_ETHERNET, 2, U_NETIF_INFOS_STATE, &infos), ENODEV);

    // Addresses in their order, with their prefixes.
    ExpectTwoIn4Addrs("eth0", "127.0.1.12", 24, "127.0.9.1", 16);
    U_NetIfIn4Addr addrs[4];
    unsigned count = 0;
    EXPECT_EQ(U_NetIfGetIn4Addrs("eth1", addrs, 4, &count), 0);
    EXPECT_EQ(count, 0u);
    // For an interface without a record the answer is ENODEV, while eth1, which has a record but
    // no inet line, gives 0 addresses and status 0.
    EXPECT_EQ(U_NetIfGetIn4Addrs("lo", addrs, 4, &count), ENODEV);
    U_NetIfIn6Addr addrs6[4];
    ASSERT_EQ(U_NetIfGetIn6Addrs("eth0", addrs6, 4, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Text(addrs6[0].addr), "fd00::12");
    EXPECT_EQ(addrs6[0].prefixSz, 64);

    // By hardware address.
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0xa1};
    bool found = false;
    ASSERT_EQ(U_NetIfGetInfosByHwAddr(mac, sizeof mac, &infos, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_STREQ(infos.name, "eth1");
    // The second byte of this address is zero, so a comparison as text would stop after the first
    // byte; memcmp looks at all six.
    EXPECT_EQ(memcmp(infos.mac, mac, sizeof mac), 0);
    const uint8_t other[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0xa2};
    ASSERT_EQ(U_NetIfGetInfosByHwAddr(other, sizeof other, &infos, &found), 0);
    EXPECT_FALSE(found);

    // The interface record of the name resolution layer.
    U_NetworkInterfaceInfos all;
    ASSERT_EQ(U_NetworkInterfaceGetInfos("eth0", &all), 0);
    EXPECT_TRUE(all.upAndRunning);
    // This record has room for one address and takes the first of the two. The netmask is worked
    // out from its prefix: 24 leading one bits are 255.255.255.0.
    EXPECT_STREQ(all.ip, "127.0.1.12");
    EXPECT_STREQ(all.netmask, "255.255.255.0");
    EXPECT_STREQ(all.mac, "02:00:5E:10:00:A0");
    int err = -1;
    EXPECT_TRUE(U_NetworkInterfaceIsAvailable("eth0", &err));
    EXPECT_EQ(err, 0);
    // False has two meanings that only err tells apart: with 0 the interface is known but down,
    // with ENODEV there is no such interface.
    EXPECT_FALSE(U_NetworkInterfaceIsAvailable("eth1", &err));
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(U_NetworkInterfaceIsAvailable("lo", &err));
    EXPECT_EQ(err, ENODEV);

    // A down interface keeps no IPv6 address: none is left on the record, nothing is asserted.
    {
        ToolStub ip(root, "/sbin/ip");
        AssertCapture asserts;
        lay("eth1", "link up\ninet6 fd00::13/64\n");
        // The stubbed ip changes nothing in the record, so fd00::13 is still there after the
        // command. The call raises its assertion about that and nevertheless returns 0.
        ASSERT_EQ(U_NetIfSetState("eth1", false), 0);
        EXPECT_TRUE(asserts.contains("IPv6 address still on eth1 after down"));
        // Emptied so that the count below covers the second case alone, in which the record has no
        // address left.
        asserts.clear();
        lay("eth1", "link down\n");
        ASSERT_EQ(U_NetIfSetState("eth1", false), 0);
        EXPECT_EQ(asserts.count(), 0u);
    }

    // Tunnels and tun interfaces exist when they have a record, the machine's never.
    {
        ToolStub ip(root, "/sbin/ip");
        // The comparison below starts at this count, so that lines recorded earlier in the test do
        // not take part in it.
        const size_t before = ip.Lines().size();
        lay("tnl7", "link up\n");
        const struct in6_addr a6 = A6("fd00::7");
        EXPECT_EQ(U_NetIfCreateTunnelIp6("tnl7", &a6, &a6, "eth0"), EWALREADY);
        ASSERT_EQ(U_NetIfDestroyTunnel("tnl7"), 0);
        // The machine has a loopback, but with the records in use an interface without one does
        // not exist, and no command is sent for it.
        EXPECT_EQ(U_NetIfDestroyTunnel("lo"), EWNOTINIT);
        ASSERT_EQ(U_NetIfOpenVirtualOne("tnl7", nullptr), 0);
        const std::vector<std::string> lines = ip.Lines();
        // Only the deletion is recorded. Creating the tunnel was refused, and since the stub
        // leaves the record of tnl7 in place, opening it finds an existing interface and has
        // nothing to add.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                  std::vector<std::string>{"tunnel del tnl7"});
        std::filesystem::remove(dir + "/tnl7");
    }

    // A record that cannot be read is said so.
    lay("eth2", "link up\ninet 127.0.1.300/24\nmac 02:00\n");
    EXPECT_EQ(U_NetIfGetIn4Addrs("eth2", addrs, 4, &count), EWMALFORMED);
    EXPECT_EQ(U_NetIfGetInfosEx("eth2", U_NETIF_INFOS_MAC, &infos), EWMALFORMED);
    lay("eth2", "inet 127.0.1.3/33\n");
    EXPECT_EQ(U_NetIfGetIn4Addrs("eth2", addrs, 4, &count), EWMALFORMED);

    // Without the folder, the records are still the interfaces until the next start: none is
    // left, and the machine's are not read.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(U_NetIfGetState("sbx0", &up), ENODEV);
    EXPECT_EQ(U_NetIfGetState("lo", &up), ENODEV);
    EXPECT_FALSE(U_NetworkInterfaceIsAvailable("lo", &err));
    // Chosen again, the machine's interfaces.
    EXPECT_FALSE(U_NetIfChooseLayer());
    ASSERT_EQ(U_NetIfGetState("lo", &up), 0);
    EXPECT_TRUE(U_NetworkInterfaceIsAvailable("lo", &err));
}

} // namespace

} // namespace network_control_test
