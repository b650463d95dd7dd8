// The Ethernet module: the configuration of the board's two interfaces, "eth0" and "eth1".
//
// It starts from the factory parameters, takes each interface's settings record as a listener
// of the device configuration, checks it (checkConfigValid, checkConfigCompatibility), rewrites
// the system's network configuration from the parameters of both interfaces and runs the
// networking service (NetworkService.h). A change whose run fails is rolled back to the previous
// parameters and run again. After every applied change the host routes of the permanent
// destinations are rebuilt: the remote servers reached over Ethernet and the NTP servers keep a
// route through an Ethernet gateway whatever link carries the default route.
//
// Threads: none of its own; every operation runs on the caller's thread. m_interfacesMutex is
// held for the whole of a change (service run and rollback included), so changes are serialised;
// readers wait at most 2 s. The route state has its own mutex, always taken before
// m_interfacesMutex, and a change releases m_interfacesMutex before it refreshes the routes.
#pragma once

#include "foundation/base/Route.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Network.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "settings/ConfigListener.h"
#include "settings/NetworkConfig.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ethernet2Mod {

// The IPv4 configuration of one interface (always static).
struct InterfaceConfig {
    bool dhcp = false;
    std::string ip;
    std::string netmask;
    std::string gateway; // empty: none
    std::vector<std::string> dns;
    std::vector<std::string> ip6addrs; // always empty
    std::string ip6gateway;            // always empty

    bool operator==(const InterfaceConfig& other) const = default;
};

// The stored parameters of one managed interface.
struct InterfaceParams {
    uint16_t metric = 65535; // route metric after the gateway; 65535: none
    InterfaceConfig config;
    std::string ifName;
};

class Ethernet2Exception : public UtilsCpp::ExceptionRoot {
public:
    UTILS_ROOT_FORMS(Ethernet2Exception, UtilsCpp::ExceptionRoot)
};

class UnknownInterfaceException : public Ethernet2Exception {
public:
    explicit UnknownInterfaceException(const std::string& name)
        : Ethernet2Exception("Unknown ethernet interface : " + name, 113001, "[UnknownInterfaceException]") {}
};

class ConcurrentOperationRunningException : public Ethernet2Exception {
public:
    // `diagnostic`: UtilsCpp::GetStdExceptionMsg of the throw site.
    explicit ConcurrentOperationRunningException(const std::string& diagnostic)
        : Ethernet2Exception("Concurrent Ethernet2 operation already running. " + diagnostic, EWBUSY,
                             "[ConcurrentOperationRunningException]") {}
};

class NetworkServiceException : public Ethernet2Exception {
public:
    // The code is 86000 plus the exit status of the failing program.
    NetworkServiceException(const std::string& message, int code)
        : Ethernet2Exception(message, code, "[NetworkServiceException]") {}

protected:
    NetworkServiceException(const std::string& message, int code, const char* tag, const std::string& detail)
        : Ethernet2Exception(message, code, tag, "CheckCurrentConfig", __FILE__, __LINE__, detail) {}
};

class InvalidNetworkServiceStateException : public NetworkServiceException {
public:
    // `detail`: the interface name.
    InvalidNetworkServiceStateException(const std::string& text, const std::string& ifName)
        : NetworkServiceException("Invalid state for net interface " + text, EWSTATE,
                                  "[InvalidNetworkServiceStateException]", ifName) {}
};

// Code base of NetworkServiceException.
constexpr int kNetworkServiceErrorBase = 86000;

// The factory parameters: eth0 192.168.1.12/24 metric 1, eth1 192.168.2.12/24 metric 2.
std::map<std::string, InterfaceParams> FactoryParams();

// The configuration a settings record asks for: its address, netmask, gateway and the non-empty
// ones of its two DNS servers.
InterfaceConfig makeInterfaceConfig(const platform::NetworkConfig& record);
// "eth" and the record's interface number.
std::string getInterfaceName(const platform::NetworkConfig& record);

// The plain checks of a configuration (UtilsCpp::InvalidArgumentException with a web message).
void doCheckConfigValidLegacy(const InterfaceConfig& config);
// The REST checks of a record (UtilsCpp::RestException, HTTP status 400, naming the keys).
void doCheckConfigValidRest(const platform::NetworkConfig& record);
// True for a dotted IPv4 address as inet_pton takes it, with nothing after it (a NUL and a tail
// are refused).
bool IsValidIp4(const std::string& text);
// True for a dotted IPv4 netmask whose one bits are contiguous from the top, at least one.
bool IsValidNetmask(const std::string& text);

class Ethernet2 : public Singleton<Ethernet2, Ethernet2>, public platform::ConfigListener<platform::NetworkConfig> {
public:
    struct PermanentRouteInfo {
        uint32_t refCount = 0;
    };

    // Public so that tests may own modules of their own; the process uses the one instance.
    Ethernet2() = default;
    ~Ethernet2() override = default;
    Ethernet2(const Ethernet2&) = delete;
    Ethernet2& operator=(const Ethernet2&) = delete;

    // UtilsCpp::InvalidArgumentException for an interface count of 0 (nothing stored).
    void Init(int logId, unsigned char interfaceCount, bool disableStartupNetConf, bool disableAllNetConf);
    // The first run of the networking service over the factory parameters.
    void StartModule();
    void StopModule(bool);

    void apply(std::shared_ptr<platform::NetworkConfig> networkConfig) override;

    // Checks and applies one interface's configuration; see the header comment.
    void RestartInterface(const std::string& name, const InterfaceConfig& config);
    void DoRestartInterface(const std::string& name, const InterfaceConfig& config);
    void ApplyInterfacesConfig(bool firstRun);

    std::vector<std::string> GetInterfaces() const;
    InterfaceConfig GetInterfaceConfig(const std::string& name) const;

    static void checkConfigValid(const platform::NetworkConfig& record, bool rest);
    static void checkConfigCompatibility(const platform::NetworkConfig& record, const platform::NetworkConfig& other,
                                         bool rest);

    // Permanent routes.
    std::vector<U_Route4> GetRoutes(const std::string& name);
    UtilsCpp::Route4ManageResult RefreshPermanentRoutes();
    void AddPermanentRoute(const std::string& name);
    void ForceDeleteAllPermanentRoutes();
    void ReplaceAllPermanentRoutes(const std::vector<std::string>& names);
    // The destination set with the count of each (for the log and the tests).
    std::map<std::string, PermanentRouteInfo> GetPermanentRoutes();

private:
    void GetInterfaceParams(const std::string& name, InterfaceParams& params) const;
    void WriteInterfaceConfig(const std::string& name, const InterfaceConfig& config);
    std::unique_lock<std::recursive_timed_mutex> LockInterfaces(const char* function) const;
    std::unique_lock<std::recursive_timed_mutex> LockRoutes(const char* function, bool refresh);

    bool m_started = false;
    int m_logId = 4;
    unsigned char m_interfaceCount = 0;
    std::vector<std::string> m_interfaceIds;
    mutable std::recursive_timed_mutex m_interfacesMutex;
    std::map<std::string, InterfaceParams> m_interfaceParams;
    std::recursive_timed_mutex m_routesMutex;
    std::map<std::string, PermanentRouteInfo> m_permanentRoutes;
    std::vector<U_Route4> m_currentRoutes;
    std::map<std::string, std::vector<U_Route4>> m_routesByName;
    bool m_disableStartupNetConf = false;
    bool m_disableAllNetConf = false;
};

} // namespace Ethernet2Mod
