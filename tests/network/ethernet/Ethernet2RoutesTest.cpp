/*
 * Follows the permanent routes of Ethernet2 from a list of destinations to the kernel's route
 * table. A module is started on the board's eth0 and eth1 and given a gateway; each destination
 * outside the local networks must then show up as a /32 route through it. Later steps build on the
 * earlier ones: the gateway changes, then the list is replaced, then emptied. A second test shows
 * that without a gateway the list yields no route.
 */
#include "network/ethernet/Ethernet2.h"

#include "EthernetBoard.h"
#include "foundation/utils/Network.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ethernet2_routes_test {

namespace {

using Ethernet2RoutesInNamespace = ethtest::InNamespace;

using Ethernet2Mod::Ethernet2;

// Looks for one exact host route. The table is read without an interface name, so the comparison
// with `ifName` selects the interface; a route to the same destination through an old gateway does
// not count.
bool HasHostRoute(const std::string& dest, const std::string& gateway, const std::string& ifName) {
    for (const auto& route : UtilsCpp::Route4GetTable(nullptr))
        if (route.prefixSz == 32 && UtilsCpp::ToString(route.dest) == dest &&
            UtilsCpp::ToString(route.gateway) == gateway && ifName == route.ifName)
            return true;
    return false;
}

TEST_F(Ethernet2RoutesInNamespace, DestinationsGetHostRoutesThroughTheEthernetGateway) {
    std::string hosts = board.root().host("/hosts");
    std::ofstream(hosts) << "127.0.0.1 localhost\n198.51.100.8 ntp.example.test\n192.0.2.77 near.example.test\n";
    board.run([&] {
        // Done inside run(), whose mounts are private, so the two names resolve from this file
        // while the host keeps its own /etc/hosts.
        tolmtest::BindOver(hosts, "/etc/hosts");
        Ethernet2 module;
        ethtest::Start(module);
        auto record = std::make_shared<platform::NetworkConfig>(0);
        record->m_ip = "192.0.2.10";
        record->m_gateway = "192.0.2.1";
        module.apply(record);

        // The empty entry is skipped and the rest still get their routes, whereas
        // AddPermanentRoute refuses an empty name with an exception.
        module.ReplaceAllPermanentRoutes({"198.51.100.7", "", "ntp.example.test", "near.example.test"});
        EXPECT_TRUE(HasHostRoute("198.51.100.7", "192.0.2.1", "eth0"));
        EXPECT_TRUE(HasHostRoute("198.51.100.8", "192.0.2.1", "eth0"));
        // An address inside an interface's network needs no route.
        EXPECT_FALSE(HasHostRoute("192.0.2.77", "192.0.2.1", "eth0"));
        // Routes are looked up by the destination as it was given, here the name, and not by the
        // address it resolved to.
        auto routes = module.GetRoutes("ntp.example.test");
        ASSERT_EQ(1U, routes.size());
        EXPECT_EQ("198.51.100.8", UtilsCpp::ToString(routes[0].dest));
        EXPECT_THROW(module.GetRoutes("other.example.test"), UtilsCpp::IndexOutOfRangeException);
        EXPECT_THROW(module.GetRoutes(""), UtilsCpp::InvalidArgumentException);
        EXPECT_THROW(module.AddPermanentRoute(""), UtilsCpp::InvalidArgumentException);

        // A new gateway moves the routes with it at the change's refresh.
        record = std::make_shared<platform::NetworkConfig>(0);
        // The record is a new one, so the address must be set again; only the gateway then differs
        // from the stored configuration.
        record->m_ip = "192.0.2.10";
        record->m_gateway = "192.0.2.254";
        module.apply(record);
        EXPECT_TRUE(HasHostRoute("198.51.100.7", "192.0.2.254", "eth0"));
        EXPECT_FALSE(HasHostRoute("198.51.100.7", "192.0.2.1", "eth0"));

        // The same name twice is one destination counted twice.
        module.ReplaceAllPermanentRoutes({"198.51.100.7", "198.51.100.7"});
        auto set = module.GetPermanentRoutes();
        ASSERT_EQ(1U, set.size());
        EXPECT_EQ(2U, set["198.51.100.7"].refCount);
        EXPECT_FALSE(HasHostRoute("198.51.100.8", "192.0.2.254", "eth0"));

        // An empty list removes every route.
        module.ReplaceAllPermanentRoutes({});
        EXPECT_FALSE(HasHostRoute("198.51.100.7", "192.0.2.254", "eth0"));
        EXPECT_TRUE(module.RefreshPermanentRoutes().availableRoutes.empty());
    });
    std::string trace = board.trace();
    EXPECT_NE(std::string::npos, trace.find(">>> Add permanent route for 198.51.100.7"));
    EXPECT_NE(std::string::npos, trace.find("Permanent route for 198.51.100.7 already exists"));
    EXPECT_NE(std::string::npos, trace.find("Force delete all permanent routes"));
}

TEST_F(Ethernet2RoutesInNamespace, WithoutAGatewayNoRouteIsMade) {
    board.run([&] {
        Ethernet2 module;
        module.Init(4, 2, false, true); // the options leave the routes alone
        module.StartModule();
        auto result = module.RefreshPermanentRoutes();
        EXPECT_TRUE(result.availableRoutes.empty());
        module.ReplaceAllPermanentRoutes({"198.51.100.7"});
        EXPECT_TRUE(module.RefreshPermanentRoutes().availableRoutes.empty());
        EXPECT_FALSE(HasHostRoute("198.51.100.7", "0.0.0.0", "eth0"));
    });
}

} // namespace

} // namespace ethernet2_routes_test
