// The checks of an interface's settings, in the order the web pages and the REST clients expect
// their messages.
#include "network/ethernet/Ethernet2.h"

#include "foundation/base/Assert.h"

#include <arpa/inet.h>

#include <cstdint>

namespace Ethernet2Mod {

namespace {

uint32_t HostOrder(const std::string& text) {
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return 0;
    return ntohl(addr.s_addr);
}

bool SameNetwork(const std::string& ip, const std::string& gateway, const std::string& netmask) {
    uint32_t mask = HostOrder(netmask);
    return (HostOrder(ip) & mask) == (HostOrder(gateway) & mask);
}

[[noreturn]] void Refuse(const std::string& message, const char* webMessage) {
    UtilsCpp::InvalidArgumentException e(message);
    if (webMessage != nullptr)
        e.SetWebMsg("%s", webMessage);
    throw e;
}

[[noreturn]] void RefuseRest(const std::string& message, std::vector<std::string> attributes) {
    throw UtilsCpp::RestException(message, 400, std::move(attributes));
}

void AssertNoIp6(const InterfaceConfig& config) {
    U_ASSERT(config.ip6addrs.empty());
    U_ASSERT(config.ip6gateway.empty());
}

} // namespace

bool IsValidIp4(const std::string& text) {
    // The whole text: what follows a NUL would be stored and written on as it stands, unseen by
    // the conversion, which reads a C string.
    in_addr addr{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool IsValidNetmask(const std::string& text) {
    if (!IsValidIp4(text))
        return false;
    uint32_t mask = HostOrder(text);
    // Contiguous: the complement plus one is a power of two (or zero for 255.255.255.255). No
    // mask at all (0.0.0.0) would put every address on the link.
    uint32_t inverted = ~mask;
    return mask != 0 && (inverted & (inverted + 1)) == 0;
}

void doCheckConfigValidLegacy(const InterfaceConfig& config) {
    if (config.ip.empty())
        Refuse("IP is empty", nullptr);
    if (config.netmask.empty())
        Refuse("Netmask is empty", nullptr);
    if (!IsValidIp4(config.ip))
        Refuse("IP is invalid : " + config.ip, "IP is invalid");
    if (!IsValidNetmask(config.netmask))
        Refuse("Netmask is invalid : " + config.netmask, "Netmask is invalid");
    if (!config.gateway.empty()) {
        if (!IsValidIp4(config.gateway))
            Refuse("Gateway is invalid : " + config.gateway, "Gateway is invalid");
        if (!SameNetwork(config.ip, config.gateway, config.netmask))
            Refuse("Incoherent network configuration : ip " + config.ip + ", gateway " + config.gateway + ", netmask " +
                       config.netmask,
                   "IP and gateway are not on the same network");
    }
    for (const auto& dns : config.dns)
        if (!IsValidIp4(dns))
            Refuse("DNS is invalid : " + dns, "DNS is invalid");
    AssertNoIp6(config);
}

void doCheckConfigValidRest(const platform::NetworkConfig& record) {
    InterfaceConfig config = makeInterfaceConfig(record);
    if (config.ip.empty())
        RefuseRest("IP is empty", {"ip"});
    if (config.netmask.empty())
        RefuseRest("Netmask is empty", {"netmask"});
    if (!IsValidIp4(config.ip))
        RefuseRest("IP is invalid : " + config.ip, {"ip"});
    if (!IsValidNetmask(config.netmask))
        RefuseRest("Netmask is invalid : " + config.netmask, {"netmask"});
    if (!config.gateway.empty()) {
        if (!IsValidIp4(config.gateway))
            RefuseRest("Gateway is invalid : " + config.gateway, {"gateway"});
        if (!SameNetwork(config.ip, config.gateway, config.netmask))
            RefuseRest("IP and gateway are not on the same network", {"ip", "netmask", "gateway"});
    }
    if (!record.m_dns1.empty() && !IsValidIp4(record.m_dns1))
        RefuseRest("DNS is invalid", {"dns1"});
    if (!record.m_dns2.empty() && !IsValidIp4(record.m_dns2))
        RefuseRest("DNS is invalid", {"dns2"});
    AssertNoIp6(config);
}

void Ethernet2::checkConfigValid(const platform::NetworkConfig& record, bool rest) {
    if (rest)
        doCheckConfigValidRest(record);
    else
        doCheckConfigValidLegacy(makeInterfaceConfig(record));
}

void Ethernet2::checkConfigCompatibility(const platform::NetworkConfig& record, const platform::NetworkConfig& other,
                                         bool rest) {
    if (record.m_ip.empty() || record.m_ip != other.m_ip)
        return;
    if (rest)
        RefuseRest("IP is already used for the other interface", {});
    Refuse("IP is already used for the other interface : " + record.m_ip, "IP is already used for the other interface");
}

} // namespace Ethernet2Mod
