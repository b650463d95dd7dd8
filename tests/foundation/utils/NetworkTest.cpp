/*
 * Tests the IPv4 helpers for routes, addresses, DNS servers and host names, and the route manager
 * that turns domain names into host routes. System files are replaced by fixtures under a sandbox
 * root, the ip tool by a stub that records its calls, and names resolve from files bound over the
 * system's own inside a network namespace. Route and RouteFile build the input, while Describe and
 * Changes turn routes and tool calls into lists of text, so that their order is compared along
 * with their content. The final test passes the stub's calls on to the real tool and hands the
 * routes of one run to the next as the current ones.
 */
#include "foundation/utils/Network.h"

#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FileEventLog.h"
#include "support/LogCapture.h"
#include "support/NetNamespace.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace network_test {

namespace {

using tolmtest::LinkIntoSandbox;
using tolmtest::LogCapture;
using tolmtest::SandboxRoot;
using tolmtest::TempDir;
using tolmtest::ToolStub;
using UtilsCpp::Route4ManageForDomainNames;
using UtilsCpp::Route4ManageResult;

// Given both to the manager and to the log capture, so that the log checks see the manager's
// messages.
constexpr int kModule = 22;

in_addr A4(const char* text) {
    in_addr a{};
    // EXPECT rather than ASSERT, which needs a function returning void. A bad text is reported and
    // the test goes on.
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a;
}

U_Route4 Route(const char* dest, unsigned prefixSz, const char* gateway, const char* ifName) {
    U_Route4 r;
    // Clears the whole structure, including the end of the interface name that the copy below
    // leaves alone.
    memset(&r, 0, sizeof r);
    r.dest = A4(dest);
    r.prefixSz = static_cast<uint8_t>(prefixSz);
    r.gateway = A4(gateway);
    // At most size minus one characters are copied, so the last byte stays zero and the name is
    // terminated even when it is cut.
    strncpy(r.ifName, ifName, sizeof r.ifName - 1);
    return r;
}

// "dest/prefix via gateway dev if" of each route, for readable comparisons.
std::vector<std::string> Describe(const std::vector<U_Route4>& routes) {
    std::vector<std::string> out;
    for (const auto& r : routes)
        out.push_back(UtilsCpp::ToString(r.dest) + "/" + std::to_string(r.prefixSz) + " via " +
                      UtilsCpp::ToString(r.gateway) + " dev " + r.ifName);
    return out;
}

// Pads the fields with blanks to 127 characters, 128 with the line end, which is the fixed line
// width of the kernel's table. A longer line is left as it is.
std::string RouteLine(const std::string& fields) {
    std::string line = fields;
    if (line.size() < 127)
        line.append(127 - line.size(), ' ');
    return line + "\n";
}

// The kernel's text of a route table with these routes.
std::string RouteFile(const std::vector<U_Route4>& routes) {
    std::string text = RouteLine("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT");
    for (const auto& r : routes) {
        // Prefix 24 gives FFFFFF00 before the conversion to network order. Prefix 0 needs its own
        // case, because shifting a 32-bit value by 32 is undefined.
        uint32_t mask = r.prefixSz == 0 ? 0 : htonl(~uint32_t{0} << (32 - r.prefixSz));
        char line[160];
        snprintf(line, sizeof line, "%s\t%08X\t%08X\t0003\t0\t0\t0\t%08X\t0\t0\t0", r.ifName, r.dest.s_addr,
                 r.gateway.s_addr, mask);
        text += RouteLine(line);
    }
    return text;
}

// ---- texts, order, DNS servers ----------------------------------------------------------------------

TEST(UtilsNetworkTest, AddressAndRouteTexts) {
    EXPECT_EQ(UtilsCpp::ToString(A4("10.1.2.3")), "10.1.2.3");
    std::vector<U_Route4> routes = {Route("10.0.0.5", 32, "192.168.1.1", "eth0"),
                                    Route("10.0.0.0", 8, "0.0.0.0", "ppp0")};
    // Only the destinations appear in the text; prefix, gateway and interface are left out.
    EXPECT_EQ(UtilsCpp::ToStringRoutes(routes), "10.0.0.5, 10.0.0.0");
    EXPECT_EQ(UtilsCpp::ToString(routes), "10.0.0.5, 10.0.0.0");
    EXPECT_EQ(UtilsCpp::ToStringRoutes({}), "");
}

TEST(UtilsNetworkTest, RouteOrderAndEquality) {
    UtilsCpp::Less<U_Route4> less;
    UtilsCpp::EqualTo<U_Route4> equal;
    // Destinations compare as the number stored, not as dotted texts.
    U_Route4 a = Route("1.0.0.0", 32, "10.0.0.1", "eth0"), b = Route("0.0.0.2", 32, "10.0.0.1", "eth0");
    EXPECT_EQ(less(a, b), a.dest.s_addr < b.dest.s_addr);
    EXPECT_EQ(less(b, a), b.dest.s_addr < a.dest.s_addr);
    // The interface decides first, then the next hop, then the destination, then the prefix.
    U_Route4 e0 = Route("99.0.0.0", 32, "99.0.0.1", "eth0"), e1 = Route("1.0.0.0", 8, "1.0.0.1", "eth1");
    // e0 has the larger next hop, destination and prefix, so it can come first only by its
    // interface.
    EXPECT_TRUE(less(e0, e1));
    EXPECT_FALSE(less(e1, e0));
    // The destinations run against the next hops here, which shows that the next hop is compared
    // before them.
    U_Route4 hopLow = Route("99.0.0.0", 32, "0.0.0.1", "eth0"), hopHigh = Route("1.0.0.0", 32, "0.0.0.2", "eth0");
    EXPECT_EQ(less(hopLow, hopHigh), hopLow.gateway.s_addr < hopHigh.gateway.s_addr);
    U_Route4 p8 = Route("10.0.0.0", 8, "0.0.0.0", "eth0"), p16 = Route("10.0.0.0", 16, "0.0.0.0", "eth0");
    EXPECT_TRUE(less(p8, p16));
    // A route is not less than itself; sorting and ordered containers depend on this.
    EXPECT_FALSE(less(p8, p8));

    EXPECT_TRUE(equal(p8, Route("10.0.0.0", 8, "0.0.0.0", "eth0")));
    // This route and the next three each differ from p8 in one field: prefix, interface, gateway,
    // destination.
    EXPECT_FALSE(equal(p8, p16));
    EXPECT_FALSE(equal(p8, Route("10.0.0.0", 8, "0.0.0.0", "eth1")));
    EXPECT_FALSE(equal(p8, Route("10.0.0.0", 8, "10.0.0.1", "eth0")));
    EXPECT_FALSE(equal(p8, Route("11.0.0.0", 8, "0.0.0.0", "eth0")));
    // The operators are called by their qualified names: they live in UtilsCpp while U_Route4 does
    // not, so argument-dependent lookup would not find them.
    EXPECT_TRUE(UtilsCpp::operator==(p8, p8));
    EXPECT_TRUE(UtilsCpp::operator<(p8, p16));
}

TEST(UtilsNetworkTest, DnsServersOfTheBoard) {
    SandboxRoot root;
    EXPECT_THROW(UtilsCpp::SystemDnsGetConf(), UtilsCpp::SystemException); // no file
    try {
        UtilsCpp::SystemDnsGetConf();
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("SystemDnsGetConf"), std::string::npos) << e.what();
    }
    root.dir().write("etc/resolv.conf", "# by the modem\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    U_DnsConf conf = UtilsCpp::SystemDnsGetConf();
    EXPECT_EQ(UtilsCpp::SystemDnsGetList(conf), (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));

    // The first entry stays empty while later ones are filled. The list must skip the gap instead
    // of ending at it.
    U_DnsConf holes;
    memset(&holes, 0, sizeof holes);
    strcpy(holes.nameservers[1], "1.1.1.1");
    strcpy(holes.nameservers[2], "8.8.8.8");
    EXPECT_EQ(UtilsCpp::SystemDnsGetList(holes), (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    memset(&holes, 0, sizeof holes);
    EXPECT_TRUE(UtilsCpp::SystemDnsGetList(holes).empty());
}

// ---- tables of growing size ---------------------------------------------------------------------------

TEST(UtilsNetworkTest, RouteTableOfAnySize) {
    SandboxRoot root;
    // The sandbox has no route table yet, and that must surface as an error, not as an empty
    // table.
    try {
        UtilsCpp::Route4GetTable(nullptr);
        FAIL() << "no exception";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
    }

    std::vector<U_Route4> routes;
    // Even numbers go to ppp0 and odd ones to eth0, 150 each. The last destination, for i = 299,
    // is 10.1.1.43.
    for (int i = 0; i < 300; ++i) {
        std::string dest = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        routes.push_back(Route(dest.c_str(), 32, "192.168.1.1", i % 2 ? "eth0" : "ppp0"));
    }
    root.dir().write("proc/net/route", RouteFile(routes));
    // Created after the fixture has been written, so that writing it leaves no entry in the log.
    tolmtest::FileEventLog reads({root.host("/proc/net")});

    // However small the hint was, the whole table comes back; afterwards one read is enough.
    std::vector<U_Route4> table = UtilsCpp::Route4GetTable(nullptr);
    EXPECT_EQ(Describe(table), Describe(routes));
    EXPECT_GE(reads.events().size(), 1u);
    table = UtilsCpp::Route4GetTable(nullptr);
    EXPECT_EQ(table.size(), 300u);
    // Covers the second call alone, as events() returns what has come in since it was last asked.
    // One read is enough because the first call has already found out how much room 300 routes
    // need.
    EXPECT_EQ(reads.events(), (std::vector<std::string>{"read net/route"}));
    table = UtilsCpp::Route4GetTable("eth0");
    // A name limits the result to that interface, while null asks for all of them.
    EXPECT_EQ(table.size(), 150u);
    EXPECT_STREQ(table[0].ifName, "eth0");
}

TEST(UtilsNetworkTest, InterfaceAddressesOfAnyCount) {
    // An empty name is an invalid argument, whereas a malformed one, such as the name with a blank
    // below, comes back as a system error with its code.
    EXPECT_THROW(UtilsCpp::NetIfGetIn4Addrs(""), UtilsCpp::InvalidArgumentException);
    try {
        UtilsCpp::NetIfGetIn4Addrs("eth0 x");
        FAIL() << "no exception";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWINVAL);
    }
    {
        // A view that ends before its text does is read as the view only.
        tolmtest::AssertCapture asserts;
        std::string text = "lox";
        // The view covers "lo" but is followed by an "x" instead of a terminating zero. Reading on
        // would look for an interface "lox".
        EXPECT_TRUE(UtilsCpp::NetIfGetIn4Addrs(std::string_view(text).substr(0, 2)).size() >= 1);
        EXPECT_EQ(asserts.count(), 1u);
    }
    tolmtest::RunInNetNamespace([](const std::string& netns) {
        // A veth pair gives the namespace two interfaces: uv0 receives the addresses and uv1 stays
        // without any.
        ASSERT_EQ(tolmtest::RunIp(netns, {"link add uv0 type veth peer name uv1"}), 0);
        std::vector<std::string> adds;
        for (int i = 1; i <= 40; ++i)
            adds.push_back("addr add 10.44.0." + std::to_string(i) + "/16 dev uv0");
        ASSERT_EQ(tolmtest::RunIp(netns, adds), 0);
        std::vector<U_NetIfIn4Addr> addrs = UtilsCpp::NetIfGetIn4Addrs("uv0");
        // ASSERT, because the loop below indexes 40 entries. It leaves only this lambda, not the
        // whole test.
        ASSERT_EQ(addrs.size(), 40u);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(UtilsCpp::ToString(addrs[static_cast<size_t>(i)].addr), "10.44.0." + std::to_string(i + 1));
            EXPECT_EQ(addrs[static_cast<size_t>(i)].prefixSz, 16);
        }
        // An interface that exists but has no address yields an empty list, not an exception.
        EXPECT_TRUE(UtilsCpp::NetIfGetIn4Addrs("uv1").empty());
    });
}

// ---- name resolution ----------------------------------------------------------------------------------

// The resolver of a namespace thread reads only these fixtures; nothing can leave the namespace.
class ResolverFixtures {
public:
    ResolverFixtures() {
        // The names cover the cases that the tests need: alpha and beta share an address, gamma
        // has two, local.test lies in eth0's network of the route manager tests, and six.test has
        // an IPv6 address only.
        std::string hosts = "127.0.0.1 localhost\n"
                            "10.20.0.5 alpha.test\n"
                            "10.20.0.5 beta.test\n"
                            "10.20.0.6 gamma.test\n"
                            "10.20.0.7 gamma.test\n"
                            "192.168.1.50 local.test\n"
                            "2001:db8::1 six.test\n";
        // Eleven addresses for one name are more than GetHostByName4 takes, which a test below
        // relies on.
        for (int i = 1; i <= 11; ++i)
            hosts += "10.30.0." + std::to_string(i) + " many.test\n";
        m_hosts = m_dir.write("hosts", hosts);
        // With "files" as the only source, a name missing from the hosts file fails without a DNS
        // query.
        m_nsswitch = m_dir.write("nsswitch.conf", "hosts: files\n");
        m_resolv = m_dir.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    }
    // Inside a namespace made with mounts.
    void Install() const {
        // The files are bound over the real paths, which is why the callers ask for a namespace
        // with mounts of its own: outside one, the whole system would see the fixtures.
        tolmtest::BindOver(m_hosts, "/etc/hosts");
        tolmtest::BindOver(m_nsswitch, "/etc/nsswitch.conf");
        tolmtest::BindOver(m_resolv, "/etc/resolv.conf");
        // Must follow the binds, as a resolver reloaded earlier would still have read the system's
        // own files.
        EXPECT_EQ(0, U_SystemDnsReload());
    }

private:
    // Holds the files behind the bound paths, so the fixtures are created outside the namespace
    // call and outlive it.
    TempDir m_dir;
    std::string m_hosts, m_nsswitch, m_resolv;
};

TEST(UtilsNetworkTest, HostNamesToAddresses) {
    // A dotted address needs no resolver at all.
    auto dotted = UtilsCpp::GetHostByName4("10.9.8.7");
    ASSERT_EQ(dotted.size(), 1u);
    EXPECT_EQ(UtilsCpp::ToString(dotted[0]), "10.9.8.7");
    EXPECT_THROW(UtilsCpp::GetHostByName4(""), UtilsCpp::InvalidArgumentException);

    ResolverFixtures fixtures;
    tolmtest::RunInNetNamespace(
        [&](const std::string&) {
            fixtures.Install();
            auto gamma = UtilsCpp::GetHostByName4("gamma.test");
            ASSERT_EQ(gamma.size(), 2u);
            // The addresses come in the order of the hosts file.
            EXPECT_EQ(UtilsCpp::ToString(gamma[0]), "10.20.0.6");
            EXPECT_EQ(UtilsCpp::ToString(gamma[1]), "10.20.0.7");
            try {
                UtilsCpp::GetHostByName4("nosuch.test");
                FAIL() << "no exception";
            } catch (const UtilsCpp::NameResolutionException& e) {
                EXPECT_STREQ(e.GetMessage(), "Fail to resolve name nosuch.test");
                EXPECT_EQ(e.GetCode(), U_ERR_BAND_RESOLVER + 2);
                EXPECT_NE(std::string(e.what()).find("[NameResolutionException]"), std::string::npos);
            }
            // The name exists, but without an IPv4 address it counts as unresolved.
            EXPECT_THROW(UtilsCpp::GetHostByName4("six.test"), UtilsCpp::NameResolutionException);
            try {
                // Too many addresses are reported as a buffer that is too short, not as a cut list
                // and not as a failed resolution. The handler for the resolver's exception stands
                // first, so that the more general one below cannot take it.
                UtilsCpp::GetHostByName4("many.test");
                FAIL() << "no exception";
            } catch (const UtilsCpp::NameResolutionException&) {
                FAIL() << "not a resolver failure";
            } catch (const UtilsCpp::SystemException& e) {
                EXPECT_EQ(e.GetCode(), EWBUF2SHORT);
            }
        },
        true);
}

// ---- the domain-name route manager ----------------------------------------------------------------------

// The board's ip tool is a recording stub and its route table a fixture; names resolve from the
// fixtures inside a namespace.
class RouteManagerTest : public ::testing::Test {
protected:
    // Runs a test body inside the namespace with the resolver fixtures already in place. An ASSERT
    // that fails in the body leaves only the body.
    void Run(const std::function<void()>& body) {
        tolmtest::RunInNetNamespace(
            [&](const std::string&) {
                m_fixtures.Install();
                body();
            },
            true);
    }
    // The recorded calls in the order they were made, each as its arguments without the tool's
    // path.
    std::vector<std::string> Changes() const { return m_ip.Lines(); }

    // Declared before the stub, which is built on it; members are destroyed in reverse order, so
    // the root also outlives the stub.
    SandboxRoot m_root;
    ToolStub m_ip{m_root, "/sbin/ip"};
    ResolverFixtures m_fixtures;
    LogCapture m_log{kModule};
    // eth0 in 192.168.1.0/24 without gateway, ppp0 with its peer as gateway.
    std::vector<U_Route4> m_interfaces = {Route("192.168.1.10", 24, "0.0.0.0", "eth0"),
                                          Route("10.64.64.64", 32, "10.64.64.1", "ppp0")};
};

TEST_F(RouteManagerTest, HostRoutesThroughTheGatewayInterface) {
    Run([&] {
        // A table with nothing but its header line: the file can be read but holds no route.
        m_root.dir().write("proc/net/route", RouteFile({}));
        Route4ManageResult res = Route4ManageForDomainNames({"alpha.test", "beta.test", "gamma.test", "local.test"},
                                                            m_interfaces, {}, kModule);
        // alpha and beta share one address and one route; local.test lies in eth0's network.
        EXPECT_EQ(Describe(res.availableRoutes), (std::vector<std::string>{"10.20.0.5/32 via 10.64.64.1 dev ppp0",
                                                                           "10.20.0.6/32 via 10.64.64.1 dev ppp0",
                                                                           "10.20.0.7/32 via 10.64.64.1 dev ppp0"}));
        EXPECT_TRUE(res.failedRoutes.empty());
        EXPECT_TRUE(res.unresolvedNames.empty());
        // Created from the last to the first.
        EXPECT_EQ(Changes(), (std::vector<std::string>{"route add 10.20.0.7/32 dev ppp0 via 10.64.64.1",
                                                       "route add 10.20.0.6/32 dev ppp0 via 10.64.64.1",
                                                       "route add 10.20.0.5/32 dev ppp0 via 10.64.64.1"}));
        EXPECT_EQ(Describe(res.routesByName["alpha.test"]), Describe({res.availableRoutes[0]}));
        EXPECT_EQ(Describe(res.routesByName["beta.test"]), Describe({res.availableRoutes[0]}));
        EXPECT_EQ(Describe(res.routesByName["gamma.test"]), Describe({res.availableRoutes[1], res.availableRoutes[2]}));
        // Uses count() because operator[] would add an empty entry for the name and hide the
        // difference.
        EXPECT_EQ(res.routesByName.count("local.test"), 0u);
        // One message names all the domain names that share the address.
        EXPECT_TRUE(m_log.contains("Create route for 10.20.0.5 (aka alpha.test, beta.test)"));
        EXPECT_TRUE(m_log.contains("No route needed for local address 192.168.1.50 on eth0"));
        EXPECT_TRUE(m_log.contains("Resolve gamma.test : 10.20.0.6, 10.20.0.7"));
    });
}

TEST_F(RouteManagerTest, LocalAddressesNeedNoRouteAndOldRoutesGo) {
    Run([&] {
        std::vector<U_Route4> interfaces = {Route("10.20.0.1", 24, "0.0.0.0", "eth0")};
        Route4ManageResult res = Route4ManageForDomainNames({"alpha.test"}, interfaces, {}, kModule);
        EXPECT_TRUE(res.availableRoutes.empty());
        EXPECT_TRUE(m_log.contains("No route needed for local address 10.20.0.5 on eth0"));
        EXPECT_TRUE(Changes().empty());

        // Routes made earlier are all deleted, a failing deletion only logged.
        m_ip.FailWhen("10.20.0.9", 2);
        std::vector<U_Route4> current = {Route("10.20.0.8", 32, "10.64.64.1", "ppp0"),
                                         Route("10.20.0.9", 32, "10.64.64.1", "ppp0")};
        // The only name needs no route, so neither of the current routes is wanted any longer and
        // both go.
        res = Route4ManageForDomainNames({"alpha.test"}, interfaces, current, kModule);
        EXPECT_TRUE(m_log.contains("Delete all routes..."));
        // Deletions run from the first to the last, unlike creations.
        EXPECT_EQ(Changes(),
                  (std::vector<std::string>{"route del 10.20.0.8/32 dev ppp0", "route del 10.20.0.9/32 dev ppp0"}));
        // The stub's exit status 2 shows up as 70002 in the log.
        EXPECT_TRUE(m_log.contains("Error deleting route for 10.20.0.9 (70002)"));
        EXPECT_TRUE(res.availableRoutes.empty());
        // Only routes that could not be created count as failed; one that could not be deleted
        // does not.
        EXPECT_TRUE(res.failedRoutes.empty());

        // Without any interface with a gateway, nothing is created.
        m_ip.Clear();
        // The stub and the log keep collecting across calls, so both are emptied to let the checks
        // below see this call alone.
        m_log.clear();
        res = Route4ManageForDomainNames({"gamma.test"}, {Route("192.168.1.10", 24, "0.0.0.0", "eth0")}, {}, kModule);
        EXPECT_TRUE(m_log.contains("No route found for address 10.20.0.6"));
        EXPECT_TRUE(m_log.contains("No route found for address 10.20.0.7"));
        EXPECT_TRUE(res.availableRoutes.empty());
        EXPECT_TRUE(Changes().empty());
    });
}

TEST_F(RouteManagerTest, KeptMissingAndFailedRoutes) {
    Run([&] {
        U_Route4 r5 = Route("10.20.0.5", 32, "10.64.64.1", "ppp0"), r6 = Route("10.20.0.6", 32, "10.64.64.1", "ppp0"),
                 r7 = Route("10.20.0.7", 32, "10.64.64.1", "ppp0"), old = Route("10.20.0.99", 32, "10.64.64.1", "ppp0");
        // r5 is in place, r6 was made but has disappeared, r7 is new and cannot be made, old is
        // no longer needed.
        m_root.dir().write("proc/net/route", RouteFile({r5, old}));
        // The pattern matches only the call that adds r7; all others succeed.
        m_ip.FailWhen("10.20.0.7/32", 2);
        Route4ManageResult res =
            Route4ManageForDomainNames({"alpha.test", "gamma.test"}, m_interfaces, {r5, r6, old}, kModule);
        EXPECT_EQ(Changes(), (std::vector<std::string>{"route del 10.20.0.99/32 dev ppp0",
                                                       "route add 10.20.0.7/32 dev ppp0 via 10.64.64.1",
                                                       "route add 10.20.0.6/32 dev ppp0 via 10.64.64.1"}));
        EXPECT_TRUE(m_log.contains("Route for 10.20.0.5 already exists"));
        EXPECT_TRUE(m_log.contains("Route for 10.20.0.6 should exist ... but doesn't"));
        EXPECT_TRUE(m_log.contains("Error creating route for 10.20.0.7 (70002)"));
        // A route that had to be made again is listed just like one that was still in place.
        EXPECT_EQ(Describe(res.availableRoutes), Describe({r5, r6}));
        EXPECT_EQ(Describe(res.failedRoutes), Describe({r7}));
        // gamma.test has two addresses, but only the one whose route exists is listed under it.
        EXPECT_EQ(Describe(res.routesByName["gamma.test"]), Describe({r6}));
        EXPECT_EQ(Describe(res.routesByName["alpha.test"]), Describe({r5}));
    });
}

TEST_F(RouteManagerTest, NamesThatDoNotResolve) {
    Run([&] {
        m_root.dir().write("proc/net/route", RouteFile({}));
        tolmtest::AssertCapture asserts;
        // The empty name sorts first, so this list is in order and raises no assertion. Neither
        // bad name stops alpha.test from getting its route.
        Route4ManageResult res =
            Route4ManageForDomainNames({"", "alpha.test", "nosuch.test"}, m_interfaces, {}, kModule);
        EXPECT_EQ(res.unresolvedNames, (std::vector<std::string>{"", "nosuch.test"}));
        EXPECT_EQ(Describe(res.availableRoutes), (std::vector<std::string>{"10.20.0.5/32 via 10.64.64.1 dev ppp0"}));
        EXPECT_TRUE(m_log.contains("Error resolving name nosuch.test : "));
        EXPECT_TRUE(m_log.contains("Error resolving name  : "));
        EXPECT_EQ(asserts.count(), 0u);

        // A list that is not sorted is reported, and handled all the same.
        res = Route4ManageForDomainNames({"gamma.test", "alpha.test"}, m_interfaces, {}, kModule);
        // The capture still stood at 0, so this one assertion belongs to the unsorted list.
        EXPECT_EQ(asserts.count(), 1u);
        EXPECT_EQ(res.availableRoutes.size(), 3u);
    });
    // Without interfaces the call is refused outright. It runs outside the namespace, so the
    // refusal must not depend on the resolver fixtures.
    EXPECT_THROW(Route4ManageForDomainNames({"alpha.test"}, {}, {}, kModule), UtilsCpp::InvalidArgumentException);
}

// An IPv6 address, bare or between brackets, is reached as it is: it is neither resolved nor
// reported unresolved, and takes no IPv4 host route; the names beside it are handled as ever.
TEST_F(RouteManagerTest, IPv6AddressesNeedNoResolution) {
    Run([&] {
        m_root.dir().write("proc/net/route", RouteFile({}));
        // The list is sorted by character code: "2" comes before ":", then "[", then "a".
        Route4ManageResult res =
            Route4ManageForDomainNames({"2001:db8::5", "::1", "[::1]", "alpha.test"}, m_interfaces, {}, kModule);
        EXPECT_TRUE(res.unresolvedNames.empty());
        EXPECT_EQ(Describe(res.availableRoutes), (std::vector<std::string>{"10.20.0.5/32 via 10.64.64.1 dev ppp0"}));
        EXPECT_EQ(res.routesByName.count("::1"), 0u);
        EXPECT_TRUE(m_log.contains("[::1] is an IPv6 address : no host route"));
        EXPECT_FALSE(m_log.contains("Error resolving name"));
    });
}

// The real tool in a namespace: the routes are made once and found again the next time.
TEST_F(RouteManagerTest, RoutesMadeOnceInANamespace) {
    // The tool's place differs between systems, so the first path is used only if it can be
    // executed.
    const char* ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    // The stub still records each call but now has the real tool carry it out, so both Changes()
    // and the kernel's table can be checked.
    m_ip.PassTo(ip);
    // A network namespace belongs to a thread, while /proc/net follows the process's main thread
    // and would show the routes outside the namespace.
    LinkIntoSandbox(m_root, "/proc/net/route", "/proc/thread-self/net/route");
    tolmtest::RunInNetNamespace(
        [&](const std::string& netns) {
            m_fixtures.Install();
            ASSERT_EQ(tolmtest::RunIp(netns, {"link add mv0 type veth peer name mv1", "link set mv0 up",
                                              "link set mv1 up", "addr add 10.9.0.1/24 dev mv0"}),
                      0);
            std::vector<U_Route4> interfaces = {Route("10.9.0.1", 24, "10.9.0.254", "mv0")};
            std::vector<std::string> names = {"alpha.test", "beta.test", "gamma.test"};

            Route4ManageResult first = Route4ManageForDomainNames(names, interfaces, {}, kModule);
            EXPECT_TRUE(first.failedRoutes.empty());
            ASSERT_EQ(first.availableRoutes.size(), 3u);
            EXPECT_EQ(Changes().size(), 3u);
            std::vector<U_Route4> table = UtilsCpp::Route4GetTable("mv0");
            // The table also holds the route of the connected network, so each made route is
            // searched for instead of comparing the lists as a whole.
            for (const U_Route4& route : first.availableRoutes) {
                EXPECT_TRUE(std::any_of(table.begin(), table.end(), [&](const U_Route4& r) {
                    return UtilsCpp::operator==(r, route);
                })) << UtilsCpp::ToString(route.dest);
            }

            m_ip.Clear();
            // Passing the first result as the current routes lets the manager recognise its own
            // work: it finds all three in the kernel's table and has nothing to do.
            Route4ManageResult second = Route4ManageForDomainNames(names, interfaces, first.availableRoutes, kModule);
            EXPECT_TRUE(Changes().empty()); // nothing created twice, nothing deleted
            EXPECT_EQ(Describe(second.availableRoutes), Describe(first.availableRoutes));
            EXPECT_TRUE(second.failedRoutes.empty());
            EXPECT_TRUE(m_log.contains("Route for 10.20.0.5 already exists"));

            // One name less: its route goes, the others stay.
            m_ip.Clear();
            Route4ManageResult third =
                Route4ManageForDomainNames({"alpha.test", "beta.test"}, interfaces, second.availableRoutes, kModule);
            EXPECT_EQ(Changes(),
                      (std::vector<std::string>{"route del 10.20.0.6/32 dev mv0", "route del 10.20.0.7/32 dev mv0"}));
            EXPECT_EQ(third.availableRoutes.size(), 1u);
            // The earlier table had three host routes and the one of the connected network; two of
            // these four are left.
            EXPECT_EQ(UtilsCpp::Route4GetTable("mv0").size(), table.size() - 2);
        },
        true);
}

} // namespace

} // namespace network_test
