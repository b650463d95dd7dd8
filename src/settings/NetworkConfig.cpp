#include "settings/NetworkConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/NetworkConfigChecker.h"
#include "settings/RecordFields.h"
#include "settings/V1Line.h"

#include <cerrno>
#include <mutex>
#include <utility>

namespace platform {

namespace {

constexpr const char* kV1Header = "type;ip;mask;gateway;dns1;dns2";
constexpr size_t kV1Values = 5;
constexpr const char* kDefaultIp0 = "192.168.1.12";
constexpr const char* kDefaultIp1 = "192.168.2.12";
constexpr const char* kDefaultNetmask = "255.255.255.0";
constexpr int kBadRequest = 400;

std::mutex s_checkerMutex;
std::shared_ptr<NetworkConfigChecker> s_checker;

const std::string& OrNone(const std::string& text) {
    static const std::string none = "none";
    return text.empty() ? none : text;
}

} // namespace

NetworkConfig::NetworkConfig(int networkInterface)
    : CopiedRecord("network" + std::to_string(networkInterface + 1)),
      m_ip(networkInterface == 0 ? kDefaultIp0 : kDefaultIp1), m_netmask(kDefaultNetmask),
      m_networkInterface(networkInterface) {
    U_ASSERT(networkInterface >= -1 && networkInterface < NB_ETHERNET);
    bindFields();
}

void NetworkConfig::bindFields() {
    BindField(m_fields, "ip", UtilsCpp::FIELD_STRING, &m_ip);
    BindField(m_fields, "netmask", UtilsCpp::FIELD_STRING, &m_netmask);
    BindField(m_fields, "gateway", UtilsCpp::FIELD_STRING, &m_gateway);
    BindField(m_fields, "dns1", UtilsCpp::FIELD_STRING, &m_dns1);
    BindField(m_fields, "dns2", UtilsCpp::FIELD_STRING, &m_dns2);
}

void NetworkConfig::copyFrom(const UtilsCpp::JsonFields& other) {
    JsonConfigNG::copyFrom(other);
    const auto* network = dynamic_cast<const NetworkConfig*>(&other);
    if (network == nullptr)
        return;
    m_networkInterface = network->m_networkInterface;
    U_ASSERT(m_networkInterface >= 0 && m_networkInterface < NB_ETHERNET);
}

void NetworkConfig::setConfigChecker(std::shared_ptr<NetworkConfigChecker> checker) {
    std::lock_guard<std::mutex> lock(s_checkerMutex);
    s_checker = std::move(checker);
}

std::shared_ptr<NetworkConfigChecker> NetworkConfig::configChecker() {
    std::shared_ptr<NetworkConfigChecker> checker;
    {
        std::lock_guard<std::mutex> lock(s_checkerMutex);
        checker = s_checker;
    }
    if (!checker)
        throw UtilsCpp::InvalidStateException("Network settings cannot be checked: no Ethernet module");
    return checker;
}

void NetworkConfig::checkTexts(bool rest) const {
    const std::pair<const char*, const std::string*> texts[] = {
        {"ip", &m_ip}, {"netmask", &m_netmask}, {"gateway", &m_gateway}, {"dns1", &m_dns1}, {"dns2", &m_dns2},
    };
    for (const auto& [key, text] : texts) {
        if (IsV1LineText(*text))
            continue;
        std::string message = std::string("Invalid value for ") + key + ": \";\", CR and LF are not allowed";
        if (rest)
            throw UtilsCpp::RestException(message, kBadRequest, {key});
        throw UtilsCpp::InvalidArgumentException(message);
    }
}

void NetworkConfig::checkConfigValid(bool rest) const {
    checkTexts(rest);
    configChecker()->checkConfigValid(*this, rest);
}

void NetworkConfig::checkConfigCompatibility(const NetworkConfig& other, bool rest) const {
    configChecker()->checkConfigCompatibility(*this, other, rest);
}

void NetworkConfig::writeV1File(std::ostream& out, int index) const {
    if (index == 0) {
        out << kV1Header << '\n';
        out.flush();
    }
    out << "LAN" << index + 1 << ';' << V1LineValue(m_ip) << ';' << V1LineValue(m_netmask) << ';'
        << V1LineValue(m_gateway) << ';' << V1LineValue(m_dns1) << ';' << V1LineValue(m_dns2) << '\n';
    out.flush();
}

std::string NetworkConfig::toString4Log() const {
    std::string summary = m_networkInterface < 0 ? std::string("Unknown interface : ")
                                                 : "eth" + std::to_string(m_networkInterface) + " : ";
    summary += "ip " + OrNone(m_ip) + " / netmask " + OrNone(m_netmask) + " / gateway " + OrNone(m_gateway) +
               " / dns1 " + OrNone(m_dns1) + " / dns2 " + OrNone(m_dns2);
    if (m_networkInterface < 0)
        return summary;
    U_NetIfInfos infos{};
    std::string name = "eth" + std::to_string(m_networkInterface);
    const int err = U_NetIfGetInfosEx(name.c_str(), U_NETIF_INFOS_STATE, &infos);
    if (err != 0) {
        // A machine without this interface (a board without its second port, a development
        // machine) has no state to show; any other error is a fault of the request itself.
        if (err != ENODEV)
            U_ASSERT_MSG("U_NetIfGetInfosEx %s %d", name.c_str(), err);
        return summary;
    }
    if (infos.up || infos.running) {
        summary += " /";
        if (infos.up)
            summary += " UP";
        if (infos.running)
            summary += " RUNNING";
    }
    return summary;
}

bool NetworkConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                 std::shared_ptr<UtilsCpp::JsonVal> value) {
    if (!value)
        return true;
    std::vector<std::string> texts;
    if (!V1LineTexts(value, kV1Values, texts))
        return false;
    // Read into a copy of the fields, so that a refused line leaves the record as it was. The
    // interface number stays this record's own.
    NetworkConfig fresh(m_networkInterface);
    fresh.JsonConfigNG::copyFrom(*this);
    try {
        fresh.readV1Values(ftpConnection, texts);
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
    JsonConfigNG::copyFrom(fresh);
    return true;
}

void NetworkConfig::readV1Values(const std::shared_ptr<FtpConnection>& connection, const std::vector<std::string>& v) {
    const ConfigManager& readers = *ConfigManager::getConcreteInstance();
    const std::string section = m_networkInterface == 0 ? "LAN1" : "LAN2";
    m_dns1 = readers.getIPFromString(section, v[3], "DNS", "", connection, true, true);
    m_dns2 = readers.getIPFromString(section, v[4], "DNS2", "", connection, true, true);
    m_gateway = readers.getIPFromString(section, v[2], "Gateway", "", connection, true, true);
    // The same address for both interfaces, as the previous generation read it.
    m_ip = readers.getIPFromString(section, v[0], "IpAddr", kDefaultIp0, connection, true, false);
    m_netmask = readers.getIPFromString(section, v[1], "SubnetMask", kDefaultNetmask, connection, true, false);
}

void NetworkConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal>) {}

} // namespace platform
