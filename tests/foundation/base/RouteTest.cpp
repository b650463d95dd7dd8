#include "foundation/base/Route.h"

#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/ToolStub.h"

#include "support/AddrText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace route_test {

namespace {

using tolmtest::LinkIntoSandbox;
using tolmtest::SandboxRoot;
using tolmtest::ToolStub;

using tolmtest::A4;
using tolmtest::A6;
using tolmtest::Text;

// The kernel's layout: a header, then tab-separated columns padded with blanks to 127
// characters.
std::string RouteLine(const std::string& fields) {
    std::string line = fields;
    if (line.size() < 127)
        line.append(127 - line.size(), ' ');
    return line + "\n";
}

const char* const kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT";

// eth0: default via 192.168.1.1, 192.168.1.0/24; ppp0: host route 10.1.2.3; eth1: 172.16.0.0/12.
std::string RouteTable() {
    return RouteLine(kRouteHeader) + RouteLine("eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0") +
           RouteLine("eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0") +
           RouteLine("ppp0\t0302010A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0") +
           RouteLine("eth1\t000010AC\t00000000\t0001\t0\t0\t0\t0000F0FF\t0\t0\t0");
}

std::string Route6Line(const char* dest, const char* prefix, const char* nextHop, const char* ifName) {
    return std::string(dest) + " " + prefix + " 00000000000000000000000000000000 00 " + nextHop +
           " 00000100 00000001 00000000 00000003 " + std::string(8 - std::min<size_t>(8, strlen(ifName)), ' ') +
           ifName + "\n";
}

const char* const kNoHop = "00000000000000000000000000000000";

// 2001:db8:1::/64 on eth0, default via fe80::1 on eth0, fe80::/64 on eth0, ff00::/8 on eth0,
// 2001:db8:2::/48 via 2001:db8:1::fe on eth1.
std::string Route6Table() {
    return Route6Line("20010db8000100000000000000000000", "40", kNoHop, "eth0") +
           Route6Line("00000000000000000000000000000000", "00", "fe800000000000000000000000000001", "eth0") +
           Route6Line("fe800000000000000000000000000000", "40", kNoHop, "eth0") +
           Route6Line("ff000000000000000000000000000000", "08", kNoHop, "eth0") +
           Route6Line("20010db8000200000000000000000000", "30", "20010db80001000000000000000000fe", "eth1");
}

// ---- reading the IPv4 table ---------------------------------------------------------------------

TEST(RouteTest, Route4TableFromTheKernelFile) {
    SandboxRoot root;
    root.dir().write("proc/net/route", RouteTable());

    U_Route4 routes[8];
    memset(routes, 0x55, sizeof routes);
    unsigned count = 99;
    ASSERT_EQ(U_Route4GetTable(routes, 8, &count, nullptr), 0);
    ASSERT_EQ(count, 4u);
    struct Expected {
        const char* ifName;
        const char* dest;
        unsigned prefixSz;
        const char* gateway;
    } expected[] = {{"eth0", "0.0.0.0", 0, "192.168.1.1"},
                    {"eth0", "192.168.1.0", 24, "0.0.0.0"},
                    {"ppp0", "10.1.2.3", 32, "0.0.0.0"},
                    {"eth1", "172.16.0.0", 12, "0.0.0.0"}};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(routes[i].ifName, expected[i].ifName);
        EXPECT_EQ(Text(routes[i].dest), expected[i].dest);
        EXPECT_EQ(routes[i].prefixSz, expected[i].prefixSz);
        EXPECT_EQ(Text(routes[i].gateway), expected[i].gateway);
    }

    // An interface filter keeps that interface's lines; an empty one keeps all.
    ASSERT_EQ(U_Route4GetTable(routes, 8, &count, "eth0"), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(routes[1].dest), "192.168.1.0");
    ASSERT_EQ(U_Route4GetTable(routes, 8, &count, ""), 0);
    EXPECT_EQ(count, 4u);
    ASSERT_EQ(U_Route4GetTable(routes, 8, &count, "wlan0"), 0);
    EXPECT_EQ(count, 0u);

    // No room for the third matching route.
    memset(routes, 0x55, sizeof routes);
    EXPECT_EQ(U_Route4GetTable(routes, 2, &count, nullptr), EWBUF2SHORT);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(routes[1].dest), "192.168.1.0");
    EXPECT_EQ(routes[2].prefixSz, 0x55); // nothing written past the room
    // Exactly enough room is not too little.
    EXPECT_EQ(U_Route4GetTable(routes, 2, &count, "eth0"), 0);
    EXPECT_EQ(count, 2u);
}

TEST(RouteTest, Route4TableFailures) {
    SandboxRoot root;
    U_Route4 routes[4];
    unsigned count = 7;
    EXPECT_EQ(U_Route4GetTable(nullptr, 4, &count, nullptr), EWINVAL);
    EXPECT_EQ(count, 0u);
    count = 7;
    EXPECT_EQ(U_Route4GetTable(routes, 0, &count, nullptr), EWINVAL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(U_Route4GetTable(routes, 4, nullptr, nullptr), EWINVAL);

    EXPECT_EQ(U_Route4GetTable(routes, 4, &count, nullptr), ENOENT); // no table at all

    // Only a header: no route.
    root.dir().write("proc/net/route", RouteLine(kRouteHeader));
    EXPECT_EQ(U_Route4GetTable(routes, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 0u);

    // A line whose address is not 8 hexadecimal digits stops the walk; what came before stays.
    for (const char* bad :
         {"eth0\t0001A8G0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0",
          "eth0\t0001A8C\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", "eth0\t0001A8C0\t00000000\t0001"}) {
        SCOPED_TRACE(bad);
        root.dir().write("proc/net/route", RouteLine(kRouteHeader) +
                                               RouteLine("ppp0\t0302010A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0") +
                                               RouteLine(bad));
        EXPECT_EQ(U_Route4GetTable(routes, 4, &count, nullptr), EWMALFORMED);
        EXPECT_EQ(count, 1u);
        EXPECT_STREQ(routes[0].ifName, "ppp0");
    }
}

TEST(RouteTest, DefaultGatewayOfAnInterface) {
    SandboxRoot root;
    root.dir().write("proc/net/route", RouteTable());
    char buf[U_IP4ADDR_BUF_SZ];
    strcpy(buf, "stale");
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("eth0", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "192.168.1.1");
    strcpy(buf, "stale");
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("ppp0", buf, sizeof buf), 0); // routes, but no default one
    EXPECT_STREQ(buf, "");
    strcpy(buf, "stale");
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("wlan0", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(U_RouteGetDefaultGatewayNG("", buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_RouteGetDefaultGatewayNG(nullptr, buf, sizeof buf), EWINVAL);
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("eth0", buf, 15), EWINVAL);
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("eth0", nullptr, 16), EWINVAL);

    // A line of the interface without its addresses.
    root.dir().write("proc/net/route", RouteLine(kRouteHeader) + RouteLine("eth0\tzz"));
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("eth0", buf, sizeof buf), EWREAD);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(U_RouteGetDefaultGatewayNG("eth1", buf, sizeof buf), 0); // other interfaces' lines are skipped
}

// ---- reading the IPv6 table ---------------------------------------------------------------------

TEST(RouteTest, Route6TableFromTheKernelFile) {
    SandboxRoot root;
    root.dir().write("proc/net/ipv6_route", Route6Table());

    U_Route6 routes[8];
    unsigned count = 0;
    ASSERT_EQ(U_Route6GetTable(routes, 8, &count, nullptr), 0);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(Text(routes[0].dest), "2001:db8:1::");
    EXPECT_EQ(routes[0].prefixSz, 64);
    EXPECT_EQ(Text(routes[0].nextHop), "::");
    EXPECT_STREQ(routes[0].ifName, "eth0");
    EXPECT_EQ(Text(routes[1].nextHop), "fe80::1");
    EXPECT_EQ(routes[1].prefixSz, 0);
    EXPECT_EQ(Text(routes[4].dest), "2001:db8:2::");
    EXPECT_EQ(routes[4].prefixSz, 48);
    EXPECT_EQ(Text(routes[4].nextHop), "2001:db8:1::fe");
    EXPECT_STREQ(routes[4].ifName, "eth1");

    ASSERT_EQ(U_Route6GetTable(routes, 8, &count, "eth1"), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(U_Route6GetTable(routes, 3, &count, nullptr), EWBUF2SHORT);
    EXPECT_EQ(count, 3u);

    // The first route of a destination, of an interface, or none.
    U_Route6 route;
    in6_addr dest = A6("2001:db8:2::");
    ASSERT_EQ(U_Route6GetFirst(&route, nullptr, &dest, 48), 0);
    EXPECT_EQ(Text(route.nextHop), "2001:db8:1::fe");
    EXPECT_EQ(U_Route6GetFirst(&route, "eth0", &dest, 48), EWNODATA);  // another interface
    EXPECT_EQ(U_Route6GetFirst(&route, nullptr, &dest, 64), EWNODATA); // another prefix
    in6_addr absent = A6("2001:db8:99::");
    EXPECT_EQ(U_Route6GetFirst(&route, nullptr, &absent, 48), EWNODATA);
    ASSERT_EQ(U_Route6GetFirst(&route, "eth1", nullptr, 0), 0);
    EXPECT_EQ(Text(route.dest), "2001:db8:2::");
    EXPECT_EQ(U_Route6GetFirst(nullptr, "eth1", nullptr, 0), EWINVAL);

    // Counting, with and without link-local and multicast destinations.
    EXPECT_EQ(U_Route6Count(&count, nullptr, false, false), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(U_Route6Count(&count, nullptr, true, false), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(U_Route6Count(&count, nullptr, false, true), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(U_Route6Count(&count, "eth0", true, true), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(U_Route6Count(nullptr, nullptr, true, true), EWINVAL);

    root.dir().write("proc/net/ipv6_route", Route6Table() + "20010db8 40 short\n");
    EXPECT_EQ(U_Route6GetTable(routes, 8, &count, nullptr), EWMALFORMED);
    EXPECT_EQ(count, 5u);
}

// ---- changing the tables ------------------------------------------------------------------------

TEST(RouteTest, RouteChangesRunTheToolWithOneArgumentPerValue) {
    SandboxRoot root;
    ToolStub ip(root, "/sbin/ip");
    in_addr dest = A4("10.1.2.3"), gw = A4("192.168.1.1"), net = A4("10.20.0.0");
    in6_addr dest6 = A6("2001:db8:5::"), hop6 = A6("fe80::1"), host6 = A6("2001:db8:5::7");

    struct Case {
        const char* what;
        std::function<int()> call;
        const char* args;
    } cases[] = {
        {"host route with mtu", [&] { return U_Route4AddEx(&dest, 32, nullptr, "ppp0", 1400); },
         "route add 10.1.2.3/32 dev ppp0 mtu 1400"},
        {"network via gateway", [&] { return U_Route4AddEx(&net, 16, &gw, "eth0", -1); },
         "route add 10.20.0.0/16 dev eth0 via 192.168.1.1"},
        {"mtu 0 is none", [&] { return U_Route4AddEx(&net, 16, nullptr, "eth0", 0); },
         "route add 10.20.0.0/16 dev eth0"},
        {"delete", [&] { return U_Route4Del(&dest, 32, "ppp0"); }, "route del 10.1.2.3/32 dev ppp0"},
        {"ipv6 with everything", [&] { return U_Route6AddEx(&dest6, 48, &hop6, "eth0", 1280, 1024, "static"); },
         "route add 2001:db8:5::/48 dev eth0 via fe80::1 mtu 1280 metric 1024 proto static"},
        {"ipv6 next hop equal to the destination",
         [&] { return U_Route6AddEx(&host6, 128, &host6, "eth0", -1, -1, nullptr); },
         "route add 2001:db8:5::7/128 dev eth0"},
        {"ipv6 delete", [&] { return U_Route6Del(&dest6, 48, "eth0"); }, "route del 2001:db8:5::/48 dev eth0"},
        {"text ipv4 host", [&] { return U_RouteAddEx("10.9.8.7", "ppp0", 0); }, "route add 10.9.8.7/32 dev ppp0"},
        {"text ipv4 prefix", [&] { return U_RouteAddEx("10.9.0.0/16", "ppp0", 1500); },
         "route add 10.9.0.0/16 dev ppp0 mtu 1500"},
        {"text ipv6 host", [&] { return U_RouteAddEx("2001:db8::9", "eth0", -1); },
         "route add 2001:db8::9/128 dev eth0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ip.Clear();
        EXPECT_EQ(c.call(), 0);
        auto lines = ip.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.args);
    }
    // Every value is one argument of its own.
    ip.Clear();
    ASSERT_EQ(U_Route4AddEx(&dest, 32, &gw, "eth0.10", 1400), 0);
    std::vector<std::string> expected = {"route", "add",         "10.1.2.3/32", "dev", "eth0.10",
                                         "via",   "192.168.1.1", "mtu",         "1400"};
    EXPECT_EQ(ip.Calls().at(0), expected);
}

TEST(RouteTest, RouteChangesRefuseBadValuesBeforeRunning) {
    SandboxRoot root;
    ToolStub ip(root, "/sbin/ip");
    in_addr dest = A4("10.1.2.3");
    in6_addr dest6 = A6("2001:db8::1");

    for (const char* ifName : {"", "eth0 via", "-eth0", "all", "abcdefghijklmnop", "eth0;reboot", "a/b"}) {
        SCOPED_TRACE(ifName);
        EXPECT_EQ(U_Route4AddEx(&dest, 32, nullptr, ifName, -1), EWINVAL);
        EXPECT_EQ(U_Route4Del(&dest, 32, ifName), EWINVAL);
        EXPECT_EQ(U_Route6AddEx(&dest6, 128, nullptr, ifName, -1, -1, nullptr), EWINVAL);
        EXPECT_EQ(U_Route6Del(&dest6, 128, ifName), EWINVAL);
        EXPECT_EQ(U_RouteAddEx("10.1.2.3", ifName, -1), EWINVAL);
    }
    EXPECT_EQ(U_Route4AddEx(&dest, 32, nullptr, nullptr, -1), EWINVAL);
    EXPECT_EQ(U_Route4AddEx(nullptr, 32, nullptr, "eth0", -1), EWINVAL);
    EXPECT_EQ(U_Route6AddEx(nullptr, 32, nullptr, "eth0", -1, -1, nullptr), EWINVAL);
    EXPECT_EQ(U_Route4AddEx(&dest, 33, nullptr, "eth0", -1), EWINVAL);
    EXPECT_EQ(U_Route6AddEx(&dest6, 129, nullptr, "eth0", -1, -1, nullptr), EWINVAL);
    for (const char* proto : {"", "Static", "static kernel", "-x", "boot;x"}) {
        SCOPED_TRACE(proto);
        EXPECT_EQ(U_Route6AddEx(&dest6, 128, nullptr, "eth0", -1, -1, proto), EWINVAL);
    }
    // Texts that are no address, or carry a bad prefix.
    EXPECT_EQ(U_RouteAddEx("10.1.2", "eth0", -1), EWMALFORMED);
    EXPECT_EQ(U_RouteAddEx("example.com", "eth0", -1), EWMALFORMED);
    EXPECT_EQ(U_RouteAddEx("2001:db8::zz", "eth0", -1), EWMALFORMED);
    EXPECT_EQ(U_RouteAddEx("10.1.2.3/33", "eth0", -1), EWINVAL);
    EXPECT_EQ(U_RouteAddEx("10.1.2.3/ 8", "eth0", -1), EWINVAL);
    EXPECT_EQ(U_RouteAddEx("", "eth0", -1), EWINVAL);
    EXPECT_EQ(U_RouteAddEx(nullptr, "eth0", -1), EWINVAL);
    EXPECT_TRUE(ip.Calls().empty());
}

TEST(RouteTest, ToolFailuresAreInTheirBand) {
    SandboxRoot root;
    in_addr dest = A4("10.1.2.3");
    {
        ToolStub ip(root, "/sbin/ip", 2);
        EXPECT_EQ(U_Route4AddEx(&dest, 32, nullptr, "ppp0", -1), U_ERR_BAND_IP + 2);
        ip.SetStatus(1);
        EXPECT_EQ(U_Route4Del(&dest, 32, "ppp0"), U_ERR_BAND_IP + 1);
    }
    // No tool at all: the process layer's missing-program status.
    std::filesystem::remove(root.host("/sbin/ip"));
    EXPECT_EQ(U_Route4AddEx(&dest, 32, nullptr, "ppp0", -1), U_ERR_BAND_IP + 2);
}

// ---- the real tool in a namespace ---------------------------------------------------------------

// The board's "/sbin/ip" is the real tool, and its table files are those of the namespace thread.
void UseTheRealTool(const SandboxRoot& root) {
    const char* ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    LinkIntoSandbox(root, "/sbin/ip", ip);
    LinkIntoSandbox(root, "/proc/net/route", "/proc/thread-self/net/route");
    LinkIntoSandbox(root, "/proc/net/ipv6_route", "/proc/thread-self/net/ipv6_route");
}

TEST(RouteTest, RoutesAddedAndReadBackInANamespace) {
    SandboxRoot root;
    UseTheRealTool(root);
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        ASSERT_EQ(
            tolmtest::RunIp(netns, {"link add rv0 type veth peer name rv1", "link set rv0 up", "link set rv1 up",
                                    "addr add 10.9.0.1/24 dev rv0", "-6 addr add 2001:db8:9::1/64 dev rv0 nodad"}),
            0);

        in_addr host = A4("10.1.2.3"), gw = A4("10.9.0.2");
        ASSERT_EQ(U_Route4AddEx(&host, 32, &gw, "rv0", 1400), 0);
        in_addr any = A4("0.0.0.0"), defaultGw = A4("10.9.0.254");
        ASSERT_EQ(U_Route4AddEx(&any, 0, &defaultGw, "rv0", -1), 0);
        ASSERT_EQ(U_RouteAddEx("10.7.7.7", "rv0", 0), 0);

        U_Route4 routes[16];
        unsigned count = 0;
        ASSERT_EQ(U_Route4GetTable(routes, 16, &count, "rv0"), 0);
        bool foundHost = false, foundText = false;
        for (unsigned i = 0; i < count; ++i) {
            if (Text(routes[i].dest) == "10.1.2.3") {
                foundHost = true;
                EXPECT_EQ(routes[i].prefixSz, 32);
                EXPECT_EQ(Text(routes[i].gateway), "10.9.0.2");
            }
            if (Text(routes[i].dest) == "10.7.7.7") {
                foundText = true;
                EXPECT_EQ(routes[i].prefixSz, 32);
                EXPECT_EQ(Text(routes[i].gateway), "0.0.0.0");
            }
        }
        EXPECT_TRUE(foundHost);
        EXPECT_TRUE(foundText);

        char buf[U_IP4ADDR_BUF_SZ];
        ASSERT_EQ(U_RouteGetDefaultGatewayNG("rv0", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "10.9.0.254");
        EXPECT_EQ(U_RouteGetDefaultGatewayNG("rv1", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");

        // The same route twice, and a route that is not there: the tool's own failures.
        int again = U_Route4AddEx(&host, 32, &gw, "rv0", 1400);
        EXPECT_GT(again, U_ERR_BAND_IP);
        EXPECT_LT(again, U_ERR_BAND_IP + 256);
        ASSERT_EQ(U_Route4Del(&host, 32, "rv0"), 0);
        int absent = U_Route4Del(&host, 32, "rv0");
        EXPECT_GT(absent, U_ERR_BAND_IP);
        EXPECT_LT(absent, U_ERR_BAND_IP + 256);
        ASSERT_EQ(U_Route4GetTable(routes, 16, &count, "rv0"), 0);
        for (unsigned i = 0; i < count; ++i)
            EXPECT_NE(Text(routes[i].dest), "10.1.2.3");

        // IPv6: a network through a next hop, found again as the first route of its destination.
        in6_addr net6 = A6("2001:db8:99::"), hop6 = A6("2001:db8:9::2");
        ASSERT_EQ(U_Route6AddEx(&net6, 48, &hop6, "rv0", -1, 2000, "static"), 0);
        U_Route6 route6;
        ASSERT_EQ(U_Route6GetFirst(&route6, "rv0", &net6, 48), 0);
        EXPECT_EQ(Text(route6.nextHop), "2001:db8:9::2");
        EXPECT_STREQ(route6.ifName, "rv0");
        unsigned before = 0, after = 0;
        ASSERT_EQ(U_Route6Count(&before, "rv0", true, true), 0);
        ASSERT_EQ(U_Route6Del(&net6, 48, "rv0"), 0);
        ASSERT_EQ(U_Route6Count(&after, "rv0", true, true), 0);
        EXPECT_EQ(after + 1, before);
        EXPECT_EQ(U_Route6GetFirst(&route6, "rv0", &net6, 48), EWNODATA);
    });
}

} // namespace

} // namespace route_test
