// The least the device discovery needs of the Ethernet module: the names of the interfaces it
// manages and the current IPv4 configuration of one of them, to walk the local subnet. The
// Ethernet module implements it and the application shell installs it at start-up; until then
// the installed object manages no interface, so a subnet walk ends with "Ethernet config is
// invalid -> scan interrupted". Remote commands reuse it.
//
// Threads: any thread. The installed object is handed out as a shared pointer, so a call in
// progress keeps its object alive while another is installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Scan {

// The current configuration of one interface, as dotted IPv4 texts.
struct EthernetInterfaceConfig {
    std::string ipAddress;
    std::string netmask;
    std::string gateway;
    std::vector<std::string> dnsServers;
};

class EthernetInterfaces {
public:
    virtual ~EthernetInterfaces() = default;

    // The managed interfaces in their order ("eth0", "eth1" on the board).
    virtual std::vector<std::string> GetInterfaces() = 0;
    // UtilsCpp::InvalidArgumentException for a name it does not manage.
    virtual EthernetInterfaceConfig GetInterfaceConfig(const std::string& name) = 0;

    // The installed object; one that manages no interface when none is installed. Never empty.
    static std::shared_ptr<EthernetInterfaces> getInstance();
    // Installs it (an empty pointer puts back the one that manages nothing) and returns the one it
    // replaces (empty when none was installed).
    static std::shared_ptr<EthernetInterfaces> install(std::shared_ptr<EthernetInterfaces> interfaces);
};

} // namespace Scan
