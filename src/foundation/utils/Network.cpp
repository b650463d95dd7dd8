/*
 * Wraps the base library's network calls in standard containers and exceptions, and on top of them
 * keeps a set of IPv4 host routes in step with a list of domain names. The route manager resolves
 * the names, derives the routes they need, compares these with the routes of the previous call and
 * with the system's table, then deletes and creates what differs. Its comparisons and its final
 * set difference rely on one shared order and equality of routes, and on lists kept sorted without
 * duplicates from the addresses onwards.
 */
#include "foundation/utils/Network.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/Log.h"
#include "foundation/base/SockAddr.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SharedArray.h"
#include "foundation/utils/Strings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

namespace UtilsCpp {

namespace {

constexpr unsigned kMaxHostAddrs = 10;
constexpr const char* kResolvConf = "/etc/resolv.conf";

// Strictly increasing: sorted without duplicates.
template <class T, class LessT = Less<T>> bool IsNormalized(const std::vector<T>& v, LessT less = LessT()) {
    // Starts at the second element, so an empty or one-element list passes. Two equal neighbours
    // fail, because neither is less than the other.
    for (size_t i = 1; i < v.size(); ++i) {
        if (!less(v[i - 1], v[i]))
            return false;
    }
    return true;
}

// A NUL-terminated copy of a view that is not followed by one (asserted first).
std::string Terminated(std::string_view text, const char* what) {
    if (!IsNullTerminated(text))
        U_ASSERT_MSG("IsNullTerminated(%s) failed", what);
    return std::string(text);
}

std::string Join(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts)
        out += (out.empty() ? "" : ", ") + text;
    return out;
}

std::string Join(const std::vector<in_addr>& addrs) {
    std::string out;
    for (const auto& addr : addrs)
        out += (out.empty() ? "" : ", ") + ToString(addr);
    return out;
}

// Reads a caller-sized table, growing the size hint until the table fits.
template <class T, class Read>
std::vector<T> ReadGrowing(std::atomic<unsigned>& nbMax, Read read, const char* function, int line) {
    for (;;) {
        // The hint is read again and a new buffer made on each round. With a hint of 32 and a
        // table of 50 entries, the first read gives EWBUF2SHORT, the hint becomes 64, and the
        // second read returns the 50 entries. The doubled hint stays for later calls.
        unsigned n = nbMax.load();
        auto buf = MakeSharedForArray<T>(n);
        unsigned count = 0;
        int err = read(buf.get(), n, &count);
        if (err == 0)
            return std::vector<T>(buf.get(), buf.get() + count);
        if (err != EWBUF2SHORT)
            throw SystemException(err, function, __FILE__, line);
        nbMax.store(2 * n);
    }
}

// The needed host routes of the sorted addresses (see Route4ManageForDomainNames).
std::vector<U_Route4> SearchNewRoutes(const std::vector<in_addr>& addrs, const std::vector<U_Route4>& interfaces,
                                      unsigned module) {
    // The first interface with a gateway serves every route built here. When there is none, the
    // pointer stays null and addresses outside the local networks get a log line but no route.
    const U_Route4* gateway = nullptr;
    for (const U_Route4& itf : interfaces) {
        if (U_In4AddrIsSpecified(&itf.gateway)) {
            gateway = &itf;
            break;
        }
    }
    std::vector<U_Route4> newRoutes;
    for (const in_addr& addr : addrs) {
        std::string text = ToString(addr);
        const U_Route4* local = nullptr;
        for (const U_Route4& itf : interfaces) {
            // The prefix length is checked first, so an entry above 32 never reaches the network
            // comparison. With a prefix of 24, an address sharing the interface's first 24 bits is
            // local and needs no host route.
            if (itf.prefixSz <= 32 && U_In4AddrAreInSameNetwork(&addr, &itf.dest, itf.prefixSz)) {
                local = &itf;
                break;
            }
        }
        if (local != nullptr) {
            U_LogNotice(module, "No route needed for local address %s on %s\n", text.c_str(), local->ifName);
        } else if (gateway == nullptr) {
            U_LogNotice(module, "No route found for address %s\n", text.c_str());
        } else {
            U_LogNotice(module, "Route needed for address %s on %s via %s\n", text.c_str(), gateway->ifName,
                        ToString(gateway->gateway).c_str());
            U_Route4 route;
            memset(&route, 0, sizeof route);
            route.dest = addr;
            // A prefix of 32 bits makes the route match this single address and nothing else.
            route.prefixSz = 32;
            route.gateway = gateway->gateway;
            memcpy(route.ifName, gateway->ifName, sizeof route.ifName);
            route.ifName[sizeof route.ifName - 1] = '\0';
            // All routes share interface, gateway and prefix length, so they differ only by
            // destination. Sorted, distinct addresses therefore give a list already sorted for
            // Less<U_Route4>, which the caller depends on.
            newRoutes.push_back(route);
        }
    }
    return newRoutes;
}

void DeleteRoute(const U_Route4& route, unsigned module) {
    std::string text = ToString(route.dest);
    U_LogNotice(module, "Delete route for %s which is not needed anymore\n", text.c_str());
    // A failed deletion is only logged: the caller goes on with the remaining routes.
    int err = U_Route4Del(&route.dest, route.prefixSz, route.ifName);
    if (err != 0)
        U_LogWarning(module, "Error deleting route for %s (%d)\n", text.c_str(), err);
}

bool Contains(const std::vector<U_Route4>& routes, const U_Route4& route) {
    return std::any_of(routes.begin(), routes.end(), [&](const U_Route4& r) { return EqualTo<U_Route4>()(r, route); });
}

} // namespace

// ---- order, equality, texts -------------------------------------------------------------------------

bool operator<(const U_Route4& a, const U_Route4& b) {
    // The comparison is bounded by the array, so a name that fills it without a terminating NUL is
    // not read past its end.
    int names = strncmp(a.ifName, b.ifName, sizeof a.ifName);
    if (names != 0)
        return names < 0;
    if (a.gateway.s_addr != b.gateway.s_addr)
        return a.gateway.s_addr < b.gateway.s_addr;
    if (a.dest.s_addr != b.dest.s_addr)
        return a.dest.s_addr < b.dest.s_addr;
    return a.prefixSz < b.prefixSz;
}

// Looks at the same four fields as operator<, so two routes are equal exactly when neither orders
// before the other. Searches by equality and the sorted set difference thus agree on what the same
// route is.
bool operator==(const U_Route4& a, const U_Route4& b) {
    return strncmp(a.ifName, b.ifName, sizeof a.ifName) == 0 && a.gateway.s_addr == b.gateway.s_addr &&
           a.dest.s_addr == b.dest.s_addr && a.prefixSz == b.prefixSz;
}

std::string ToString(const in_addr& addr) {
    char buf[U_IP4ADDR_BUF_SZ];
    if (U_In4AddrToStr(&addr, buf, sizeof buf) == nullptr)
        return std::string();
    return buf;
}

std::string ToStringRoutes(const std::vector<U_Route4>& routes) {
    std::string out;
    for (const auto& route : routes)
        out += (out.empty() ? "" : ", ") + ToString(route.dest);
    return out;
}

std::string ToString(const std::vector<U_Route4>& routes) {
    return ToStringRoutes(routes);
}

// ---- the system's tables --------------------------------------------------------------------------

U_DnsConf SystemDnsGetConf() {
    U_DnsConf conf;
    memset(&conf, 0, sizeof conf);
    std::string path = U_BoardPath(kResolvConf);
    int err = U_SystemDnsGetConfEx(&conf, path.c_str());
    if (err != 0)
        throw SystemException(err, __func__, __FILE__, __LINE__);
    return conf;
}

std::vector<std::string> SystemDnsGetList(const U_DnsConf& conf) {
    std::vector<std::string> list;
    for (const auto& server : conf.nameservers) {
        // Bounded because an entry may fill its array without a NUL. An empty entry is skipped,
        // and the others keep their order.
        size_t len = strnlen(server, sizeof server);
        if (len != 0)
            list.emplace_back(server, len);
    }
    return list;
}

std::vector<U_Route4> Route4GetTable(const char* ifName) {
    // One hint is shared by all calls, whatever the interface name, and it is atomic because
    // threads may read tables at the same time.
    static std::atomic<unsigned> nbMax{32};
    return ReadGrowing<U_Route4>(
        nbMax,
        [ifName](U_Route4* routes, unsigned max, unsigned* count) {
            return U_Route4GetTable(routes, max, count, ifName);
        },
        __func__, __LINE__);
}

std::vector<U_NetIfIn4Addr> NetIfGetIn4Addrs(std::string_view ifName) {
    if (ifName.empty())
        throw InvalidArgumentException(__func__, __FILE__, __LINE__);
    std::string name = Terminated(ifName, "ifName");
    static std::atomic<unsigned> nbMax{8};
    return ReadGrowing<U_NetIfIn4Addr>(
        nbMax,
        [&name](U_NetIfIn4Addr* addrs, unsigned max, unsigned* count) {
            return U_NetIfGetIn4Addrs(name.c_str(), addrs, max, count);
        },
        __func__, __LINE__);
}

std::vector<in_addr> GetHostByName4(std::string_view name) {
    if (name.empty())
        throw InvalidArgumentException(__func__, __FILE__, __LINE__);
    std::string text = Terminated(name, "name");
    in_addr_t addrs[kMaxHostAddrs];
    unsigned found = 0;
    int err = U_GetHostByName4(text.c_str(), addrs, kMaxHostAddrs, &found);
    // Codes in the resolver's band of 1000 values, from the base to the base plus 999, become the
    // exception that carries the name. Other nonzero codes fall through to SystemException.
    if (err >= U_ERR_BAND_RESOLVER && err <= U_ERR_BAND_RESOLVER + 999)
        throw NameResolutionException(text, err);
    if (err != 0)
        throw SystemException(err, __func__, __FILE__, __LINE__);
    std::vector<in_addr> result(found);
    for (unsigned i = 0; i < found; ++i)
        result[i].s_addr = addrs[i];
    return result;
}

// ---- the domain-name route manager ----------------------------------------------------------------

bool IsIpv6Literal(std::string_view name) {
    // The size test comes first because front() and back() must not be called on an empty view.
    // "[::1]" is cut to "::1", while a text with only one of the brackets is left whole.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    // The copy supplies the NUL the parser needs: a view cut out of "[::1]" is followed by the
    // bracket instead.
    const std::string text(name);
    in6_addr parsed{};
    return U_In6AddrInit(&parsed, text.c_str()) == 0;
}

Route4ManageResult Route4ManageForDomainNames(const std::vector<std::string>& names,
                                              const std::vector<U_Route4>& interfaces,
                                              const std::vector<U_Route4>& currentRoutes, int logId) {
    if (interfaces.empty())
        throw InvalidArgumentException(__func__, __FILE__, __LINE__);
    const auto module = static_cast<unsigned>(logId);
    U_ASSERT(IsNormalized(names));
    U_LogNotice(module, "Route4ManageForDomainNames : %s\n", Join(names).c_str());

    Route4ManageResult res;
    std::vector<in_addr> addrs;
    // Several names can resolve to one address. This map keeps all of them, for the log and for
    // handing the single route back to each name at the end.
    std::map<in_addr, std::vector<std::string>, Less<in_addr>> namesByAddr;
    for (const std::string& name : names) {
        // The try block encloses one name, so an empty or unresolvable name lands in
        // unresolvedNames and the loop continues with the next.
        try {
            if (name.empty())
                throw InvalidArgumentException("Route4ManageForDomainNames", __FILE__, __LINE__);
            // An IPv6 address needs no resolution and takes no IPv4 host route: it is reached by the
            // system's IPv6 routes as it is.
            if (IsIpv6Literal(name)) {
                U_LogNotice(module, "%s is an IPv6 address : no host route\n", name.c_str());
                continue;
            }
            U_LogNotice(module, "Try to resolve %s...\n", name.c_str());
            std::vector<in_addr> tmpAddrs = GetHostByName4(name);
            U_ASSERT(!tmpAddrs.empty());
            addrs.insert(addrs.end(), tmpAddrs.begin(), tmpAddrs.end());
            U_LogNotice(module, "Resolve %s : %s\n", name.c_str(), Join(tmpAddrs).c_str());
            for (const in_addr& addr : tmpAddrs)
                namesByAddr[addr].push_back(name);
        } catch (const std::exception& e) {
            U_LogWarning(module, "Error resolving name %s : %s\n", name.c_str(), e.what());
            res.unresolvedNames.push_back(name);
        }
    }

    std::vector<U_Route4> newRoutes;
    if (!addrs.empty()) {
        // Names that share an address must yield one route, not two. The order established here
        // carries over into newRoutes and the result lists.
        Normalize(addrs, Less<in_addr>(), EqualTo<in_addr>());
        newRoutes = SearchNewRoutes(addrs, interfaces, module);
    }
    U_LogNotice(module, "Needed routes : %s\n", ToStringRoutes(newRoutes).c_str());
    U_LogNotice(module, "Current routes : %s\n", ToStringRoutes(currentRoutes).c_str());

    // Reached when no name resolved, when every address is local, or when no interface has a
    // gateway. The previous routes are then all removed, and the result holds at most unresolved
    // names.
    if (newRoutes.empty() && !currentRoutes.empty()) {
        U_LogNotice(module, "Delete all routes...\n");
        for (const U_Route4& route : currentRoutes)
            DeleteRoute(route, module);
        return res;
    }

    // Copied before the loops below shrink newRoutes, which from here on is the list of routes
    // still to be created.
    res.availableRoutes = newRoutes;
    if (!currentRoutes.empty()) {
        U_ASSERT(!newRoutes.empty());
        // Read before the first deletion, so that an exception from the read leaves the existing
        // routes untouched. The null name covers every interface, since an old route may lie on
        // another one than the new routes.
        std::vector<U_Route4> table = Route4GetTable(nullptr);
        for (const U_Route4& route : currentRoutes) {
            std::string text = ToString(route.dest);
            // With A and B needed, and A and C from the previous call still in the table, C is
            // deleted, A is struck from the list to create, and B remains on it. A needed route
            // that has vanished from the table also stays listed and is created again.
            if (!Contains(newRoutes, route)) {
                DeleteRoute(route, module);
            } else if (!Contains(table, route)) {
                U_LogNotice(module, "Route for %s should exist ... but doesn't\n", text.c_str());
            } else {
                U_LogNotice(module, "Route for %s already exists\n", text.c_str());
                // The search cannot come back empty, because Contains has just found the route in
                // the same list.
                newRoutes.erase(std::find_if(newRoutes.begin(), newRoutes.end(),
                                             [&](const U_Route4& r) { return EqualTo<U_Route4>()(r, route); }));
            }
        }
    }

    if (!newRoutes.empty()) {
        // Runs from the end, so erasing a created route does not shift the entries still to be
        // visited.
        for (size_t i = newRoutes.size(); i-- > 0;) {
            const U_Route4 route = newRoutes[i];
            std::string text = ToString(route.dest);
            auto it = namesByAddr.find(route.dest);
            if (it != namesByAddr.end() && !it->second.empty())
                U_LogNotice(module, "Create route for %s (aka %s)\n", text.c_str(), Join(it->second).c_str());
            else
                U_LogNotice(module, "Create route for %s\n", text.c_str());
            int err = U_Route4AddEx(&route.dest, route.prefixSz, &route.gateway, route.ifName, -1);
            if (err == 0)
                newRoutes.erase(newRoutes.begin() + static_cast<std::ptrdiff_t>(i));
            else
                U_LogWarning(module, "Error creating route for %s (%d)\n", text.c_str(), err);
        }
        // Only the routes that could not be created are left, still in sorted order.
        res.failedRoutes = newRoutes;
        std::vector<U_Route4> available;
        // Both inputs must be sorted by the same Less. With A, B and C needed and B failed, A and
        // C remain available, including routes that were kept and not created now.
        std::set_difference(res.availableRoutes.begin(), res.availableRoutes.end(), res.failedRoutes.begin(),
                            res.failedRoutes.end(), std::back_inserter(available), Less<U_Route4>());
        res.availableRoutes.swap(available);
        U_ASSERT(IsNormalized(res.availableRoutes, Less<U_Route4>()));
        U_ASSERT(IsNormalized(res.failedRoutes, Less<U_Route4>()));
    }
    U_LogNotice(module, "Available routes : %s\n", ToStringRoutes(res.availableRoutes).c_str());

    for (const U_Route4& route : res.availableRoutes) {
        auto it = namesByAddr.find(route.dest);
        // Each available destination came from a resolved address, so the map must hold at least
        // one name for it.
        U_ASSERT(it != namesByAddr.end());
        if (it == namesByAddr.end())
            continue;
        U_ASSERT(!it->second.empty());
        // Two names on one address both receive its route. A name whose addresses are all local or
        // whose routes all failed gets no entry in routesByName.
        for (const std::string& name : it->second)
            res.routesByName[name].push_back(route);
    }
    return res;
}

} // namespace UtilsCpp
