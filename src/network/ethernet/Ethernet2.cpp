#include "network/ethernet/Ethernet2.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "gateway/Logger.h"
#include "network/ethernet/NetworkService.h"

#include <chrono>
#include <exception>

namespace Ethernet2Mod {

namespace {

constexpr auto kInterfacesLockTime = std::chrono::seconds(2);

InterfaceParams Factory(const char* name, uint16_t metric, const char* ip) {
    InterfaceParams params;
    params.metric = metric;
    params.ifName = name;
    params.config.ip = ip;
    params.config.netmask = "255.255.255.0";
    return params;
}

} // namespace

std::map<std::string, InterfaceParams> FactoryParams() {
    return {{"eth0", Factory("eth0", 1, "192.168.1.12")}, {"eth1", Factory("eth1", 2, "192.168.2.12")}};
}

InterfaceConfig makeInterfaceConfig(const platform::NetworkConfig& record) {
    InterfaceConfig config;
    config.ip = record.m_ip;
    config.netmask = record.m_netmask;
    config.gateway = record.m_gateway;
    if (!record.m_dns1.empty())
        config.dns.push_back(record.m_dns1);
    if (!record.m_dns2.empty())
        config.dns.push_back(record.m_dns2);
    return config;
}

std::string getInterfaceName(const platform::NetworkConfig& record) {
    return "eth" + std::to_string(record.m_networkInterface);
}

void Ethernet2::Init(int logId, unsigned char interfaceCount, bool disableStartupNetConf, bool disableAllNetConf) {
    if (interfaceCount == 0)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    TRI_LOG(logId, LOG_LEVEL_DEBUG, "Init");
    m_logId = logId;
    m_interfaceCount = interfaceCount;
    m_disableStartupNetConf = disableStartupNetConf;
    m_disableAllNetConf = disableAllNetConf;
    U_ASSERT(m_interfaceParams.empty());
    m_interfaceParams = FactoryParams();
}

void Ethernet2::StartModule() {
    if (m_interfaceParams.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "StartModule");
    try {
        U_ASSERT(m_interfaceIds.empty());
        m_interfaceIds.clear();
        for (const auto& [name, params] : m_interfaceParams)
            m_interfaceIds.push_back(name);
        ApplyInterfacesConfig(true);
        m_started = true;
    } catch (const UtilsCpp::ExceptionRoot& e) {
        TRI_LOG(m_logId, LOG_LEVEL_CRIT, "StartModule exception : " << e.what());
        throw;
    }
}

void Ethernet2::StopModule(bool) {
    TRI_LOG(m_logId, LOG_LEVEL_DEBUG, "StopModule");
    m_started = false;
}

void Ethernet2::apply(std::shared_ptr<platform::NetworkConfig> networkConfig) {
    U_ASSERT(networkConfig != nullptr);
    auto module = static_cast<unsigned>(m_logId);
    try {
        if (!networkConfig)
            throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
        U_LogNotice(module, "Apply ethernet conf for %s\n", networkConfig->toString4Log().c_str());
        RestartInterface(getInterfaceName(*networkConfig), makeInterfaceConfig(*networkConfig));
        U_LogNotice(module, "Apply ethernet conf -> done\n");
    } catch (const std::exception& e) {
        U_LogErr(module, "Apply ethernet conf -> exception : %s\n", e.what());
        throw;
    }
}

std::unique_lock<std::recursive_timed_mutex> Ethernet2::LockInterfaces(const char* function) const {
    std::unique_lock<std::recursive_timed_mutex> lock(m_interfacesMutex, std::defer_lock);
    if (!lock.try_lock_for(kInterfacesLockTime))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, __LINE__));
    return lock;
}

void Ethernet2::RestartInterface(const std::string& name, const InterfaceConfig& config) {
    doCheckConfigValidLegacy(config);
    DoRestartInterface(name, config);
}

void Ethernet2::DoRestartInterface(const std::string& name, const InterfaceConfig& config) {
    if (m_interfaceParams.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    if (name.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    {
        auto lock = LockInterfaces("DoRestartInterface");
        InterfaceParams previous;
        GetInterfaceParams(name, previous);
        if (config == previous.config)
            return;
        WriteInterfaceConfig(name, config);
        try {
            ApplyInterfacesConfig(false);
        } catch (const UtilsCpp::NotRecoverableException&) {
            throw;
        } catch (const UtilsCpp::ExceptionRoot& e) {
            TRI_LOG(m_logId, LOG_LEVEL_ERROR, "Exception restarting interfaces : " << e.what());
            TRI_LOG(m_logId, LOG_LEVEL_ERROR, "Try to restore previous state...");
            WriteInterfaceConfig(name, previous.config);
            try {
                ApplyInterfacesConfig(false);
                TRI_LOG(m_logId, LOG_LEVEL_ERROR, "... Restore previous state -> OK");
            } catch (...) {
                TRI_LOG(m_logId, LOG_LEVEL_ERROR, "... Restore previous state -> failure");
            }
            throw;
        }
    }
    (void)RefreshPermanentRoutes();
}

void Ethernet2::ApplyInterfacesConfig(bool firstRun) {
    TRI_LOG(m_logId, LOG_LEVEL_NOTICE, "Apply a new configuration (interfaces)");
    U_ASSERT(!m_interfaceParams.empty());
    int r = U_SetSystemRespondingArpOnAnyInterface(false);
    if (r != 0)
        TRI_LOG(m_logId, LOG_LEVEL_ERROR, "Error setting response ARP on any interface : " << r);
    RestartServiceNetwork(m_interfaceParams, !firstRun, m_disableStartupNetConf, m_disableAllNetConf, m_logId);
}

std::vector<std::string> Ethernet2::GetInterfaces() const {
    if (m_interfaceParams.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    return m_interfaceIds;
}

InterfaceConfig Ethernet2::GetInterfaceConfig(const std::string& name) const {
    if (m_interfaceParams.empty())
        throw UtilsCpp::NotInitializedException(UTILS_LOCATION);
    if (name.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    auto lock = LockInterfaces("GetInterfaceConfig");
    InterfaceParams params;
    GetInterfaceParams(name, params);
    return params.config;
}

void Ethernet2::GetInterfaceParams(const std::string& name, InterfaceParams& params) const {
    auto it = m_interfaceParams.find(name);
    if (it == m_interfaceParams.end())
        throw UnknownInterfaceException(name);
    params = it->second;
}

void Ethernet2::WriteInterfaceConfig(const std::string& name, const InterfaceConfig& config) {
    U_ASSERT(!m_interfaceParams.empty());
    U_ASSERT(!name.empty());
    auto it = m_interfaceParams.find(name);
    if (it == m_interfaceParams.end())
        throw UnknownInterfaceException(name);
    it->second.config = config;
}

} // namespace Ethernet2Mod
