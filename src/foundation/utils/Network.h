// Network helpers of the object layer: the system's DNS servers, the IPv4 routing table, the
// IPv4 addresses of an interface and of a host name as standard containers, the texts, order and
// equality of addresses and routes, and the manager of the host routes that keep a list of
// domain names reachable through the interface that has a gateway.
//
// Failures of the base library become SystemException with its status, resolver failures
// NameResolutionException. The readers of caller-sized tables keep a process-wide size hint each
// that only grows, so that a table that once overflowed is read in one call afterwards.
#pragma once

#include "foundation/base/Network.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/base/Route.h"
#include "foundation/utils/Containers.h"

#include <netinet/in.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace UtilsCpp {

// Addresses ordered and compared by s_addr as the unsigned number stored.
template <> struct Less<in_addr> {
    bool operator()(const in_addr& a, const in_addr& b) const { return a.s_addr < b.s_addr; }
};
template <> struct EqualTo<in_addr> {
    bool operator()(const in_addr& a, const in_addr& b) const { return a.s_addr == b.s_addr; }
};

// Routes ordered by interface name (as strcmp), then next hop, then destination (each s_addr as
// the unsigned number stored), then prefix length; equal when all four are.
bool operator<(const U_Route4& a, const U_Route4& b);
bool operator==(const U_Route4& a, const U_Route4& b);

template <> struct Less<U_Route4> {
    bool operator()(const U_Route4& a, const U_Route4& b) const { return UtilsCpp::operator<(a, b); }
};
template <> struct EqualTo<U_Route4> {
    bool operator()(const U_Route4& a, const U_Route4& b) const { return UtilsCpp::operator==(a, b); }
};

// The dotted-decimal text; "" when it cannot be written.
std::string ToString(const in_addr& addr);
// The destinations of the routes as dotted texts joined by ", "; "" for no route.
std::string ToStringRoutes(const std::vector<U_Route4>& routes);
std::string ToString(const std::vector<U_Route4>& routes);

// The resolver settings of the board's "/etc/resolv.conf". Throws SystemException.
U_DnsConf SystemDnsGetConf();
// The servers of the record that are set, first, second, third.
std::vector<std::string> SystemDnsGetList(const U_DnsConf& conf);

// The IPv4 routing table, of every interface for a null name. Throws SystemException.
std::vector<U_Route4> Route4GetTable(const char* ifName);
// The IPv4 addresses of the interface. Throws InvalidArgumentException for an empty name,
// SystemException.
std::vector<U_NetIfIn4Addr> NetIfGetIn4Addrs(std::string_view ifName);
// The IPv4 addresses of a host name (at most 10, in the resolver's order), or the address of a
// dotted text. Throws InvalidArgumentException for an empty name, NameResolutionException for
// the resolver's failures, SystemException (EWBUF2SHORT for more than 10 addresses).
std::vector<in_addr> GetHostByName4(std::string_view name);

// True for an IPv6 address, bare ("::1") or between the brackets of a URL ("[::1]").
bool IsIpv6Literal(std::string_view name);

struct Route4ManageResult {
    std::vector<U_Route4> availableRoutes; // sorted: the host routes in place after the call
    std::vector<std::string> unresolvedNames;
    std::vector<U_Route4> failedRoutes; // sorted: needed but not created
    std::map<std::string, std::vector<U_Route4>> routesByName;
};

// Keeps one host route per resolved address of `names` (sorted, without duplicates; an IPv6
// address is neither resolved nor routed, nor reported unresolved) through the
// first of `interfaces` that has a gateway, unless the address lies in the network of one of
// them. `interfaces` describes each local interface as a route: its address, its prefix length,
// its gateway (zero when none) and its name. `currentRoutes` are the routes made by the previous
// call (its availableRoutes): those no longer needed are deleted, those still needed and present
// are kept, the others are created. Logs on module `logId`. Throws InvalidArgumentException for
// an empty interface list, SystemException when the routing table cannot be read; names, routes
// that cannot be created or deleted are reported in the result and the log.
Route4ManageResult Route4ManageForDomainNames(const std::vector<std::string>& names,
                                              const std::vector<U_Route4>& interfaces,
                                              const std::vector<U_Route4>& currentRoutes, int logId);

} // namespace UtilsCpp
