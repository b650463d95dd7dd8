// The network service control: turns the Ethernet parameters into the board's running network
// configuration. It writes "/etc/network/interfaces" (ifupdown syntax), stops and starts the
// networking script "/etc/init.d/networking", forces down the interfaces the script left up,
// checks that the kernel holds the configured address, netmask and default gateway, ends the
// DHCP clients still running on the static interfaces and installs the DNS servers through
// "/APP/resolvconfx" or, without it, in "/etc/resolv.conf".
//
// Files are board paths and replaced atomically in their own directory; programs run through the
// process layer as argument vectors, each within kProgramTimeoutMs (SetProgramTimeoutMs; a program still running then
// is stopped and the run fails). Every name, address and DNS entry is checked before it reaches a
// file or an argument.
//
// Threads: the caller's; a run caused by a change holds the Ethernet module's interfaces mutex.
#pragma once

#include "foundation/base/Network.h"
#include "network/ethernet/Ethernet2.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Ethernet2Mod {

constexpr const char* kInterfacesFile = "/etc/network/interfaces";
constexpr const char* kResolvConfFile = "/etc/resolv.conf";
constexpr const char* kNetworkingScript = "/etc/init.d/networking";
constexpr const char* kResolvConfProgram = "/APP/resolvconfx";
constexpr uint32_t kProgramTimeoutMs = 120000;

// The time limit of each program run (kProgramTimeoutMs on the board; tests shorten it). Returns
// the previous one.
uint32_t SetProgramTimeoutMs(uint32_t ms);

// One run; see the header comment. Throws UtilsCpp::FileSystemException, SystemException,
// ProcessException, InvalidArgumentException, NetworkServiceException (and its
// InvalidNetworkServiceStateException).
void RestartServiceNetwork(const std::map<std::string, InterfaceParams>& params, bool restart,
                           bool disableStartupNetConf, bool disableAllNetConf, int logId = 4);

// Writes the interfaces file's text, fills the DNS record and the DHCP stop list.
// UtilsCpp::InvalidArgumentException for an invalid name, address or netmask.
void WriteConfigs(U_DnsConf& dns, std::vector<std::string>& dhcpStopList, std::ostream& file,
                  const std::map<std::string, InterfaceParams>& params, int logId = 4);

// Returns when the kernel state matches; InvalidNetworkServiceStateException otherwise.
void CheckCurrentConfig(const std::map<std::string, InterfaceParams>& params, int logId = 4);

// The pid a DHCP client's pid file holds: a positive decimal number, blanks and a line end
// around it allowed; nothing for anything else.
std::optional<int> ParsePidFileText(std::string_view text);

} // namespace Ethernet2Mod
