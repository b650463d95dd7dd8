// The permanent destinations and their host routes through an Ethernet gateway.
#include "network/ethernet/Ethernet2.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

namespace Ethernet2Mod {

namespace {

constexpr auto kRoutesLockTime = std::chrono::milliseconds(10000);

// 32 minus the trailing zero bits of the mask; 0 for 0.0.0.0.
uint8_t PrefixLength(in_addr mask) {
    uint32_t m = ntohl(mask.s_addr);
    if (m == 0)
        return 0;
    uint8_t zeros = 0;
    while ((m & 1U) == 0) {
        m >>= 1;
        ++zeros;
    }
    return static_cast<uint8_t>(32 - zeros);
}

U_Route4 InterfaceRoute(const InterfaceParams& params, unsigned logId) {
    U_Route4 route{};
    U_ASSERT(!params.ifName.empty());
    std::strncpy(route.ifName, params.ifName.c_str(), sizeof route.ifName - 1);
    const InterfaceConfig& config = params.config;
    const char* name = params.ifName.c_str();
    if (!config.gateway.empty() && inet_pton(AF_INET, config.gateway.c_str(), &route.gateway) != 1) {
        route.gateway.s_addr = 0;
        U_LogNotice(logId, "Invalide gateway %s for interface %s\n", config.gateway.c_str(), name);
    }
    in_addr mask{};
    if (inet_pton(AF_INET, config.netmask.c_str(), &mask) == 1) {
        route.prefixSz = PrefixLength(mask);
    } else {
        route.prefixSz = 32;
        U_LogNotice(logId, "Invalide netmask for interface %s\n", name);
    }
    if (inet_pton(AF_INET, config.ip.c_str(), &route.dest) != 1) {
        route.dest.s_addr = 0;
        U_LogNotice(logId, "Invalide IP for interface %s\n", name);
    }
    return route;
}

} // namespace

std::unique_lock<std::recursive_timed_mutex> Ethernet2::LockRoutes(const char* function, bool refresh) {
    std::unique_lock<std::recursive_timed_mutex> lock(m_routesMutex, std::defer_lock);
    if (!lock.try_lock_for(kRoutesLockTime)) {
        if (refresh)
            throw UtilsCpp::LockException("TimedLockable::Lock failed");
        throw UtilsCpp::LockException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, __LINE__));
    }
    return lock;
}

void Ethernet2::ReplaceAllPermanentRoutes(const std::vector<std::string>& names) {
    auto lock = LockRoutes("ReplaceAllPermanentRoutes", false);
    ForceDeleteAllPermanentRoutes();
    for (const auto& name : names)
        if (!name.empty())
            AddPermanentRoute(name);
    (void)RefreshPermanentRoutes();
}

void Ethernet2::ForceDeleteAllPermanentRoutes() {
    auto lock = LockRoutes("ForceDeleteAllPermanentRoutes", false);
    m_permanentRoutes.clear();
    U_LogNotice(static_cast<unsigned>(m_logId), "Force delete all permanent routes\n");
}

void Ethernet2::AddPermanentRoute(const std::string& name) {
    if (name.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    auto lock = LockRoutes("AddPermanentRoute", false);
    auto [it, inserted] = m_permanentRoutes.try_emplace(name);
    ++it->second.refCount;
    if (inserted)
        U_LogNotice(static_cast<unsigned>(m_logId), ">>> Add permanent route for %s\n", name.c_str());
    else
        U_LogNotice(static_cast<unsigned>(m_logId), "Permanent route for %s already exists\n", name.c_str());
}

std::map<std::string, Ethernet2::PermanentRouteInfo> Ethernet2::GetPermanentRoutes() {
    auto lock = LockRoutes("GetPermanentRoutes", false);
    return m_permanentRoutes;
}

UtilsCpp::Route4ManageResult Ethernet2::RefreshPermanentRoutes() {
    auto lock = LockRoutes("RefreshPermanentRoutes", true);
    // Before Init there is no interface to route through.
    if (m_interfaceParams.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    // The map's keys are sorted and unique already.
    std::vector<std::string> names;
    for (const auto& [name, info] : m_permanentRoutes)
        names.push_back(name);
    std::vector<U_Route4> interfaces;
    {
        auto interfacesLock = LockInterfaces("RefreshPermanentRoutes");
        for (const auto& [name, params] : m_interfaceParams)
            interfaces.push_back(InterfaceRoute(params, static_cast<unsigned>(m_logId)));
    }
    UtilsCpp::Route4ManageResult result =
        UtilsCpp::Route4ManageForDomainNames(names, interfaces, m_currentRoutes, m_logId);
    m_currentRoutes = result.availableRoutes;
    m_routesByName = result.routesByName;
    return result;
}

std::vector<U_Route4> Ethernet2::GetRoutes(const std::string& name) {
    if (name.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    auto lock = LockRoutes("GetRoutes", false);
    auto it = m_routesByName.find(name);
    if (it == m_routesByName.end())
        throw UtilsCpp::IndexOutOfRangeException(UTILS_LOCATION, name);
    return it->second;
}

} // namespace Ethernet2Mod
