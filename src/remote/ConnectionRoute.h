// The network side of one connection run: before the run exchanges anything with its server it
// brings up the cellular data link (a server reached over the modem) or describes the Ethernet
// settings (any other server), has the permanent host routes rebuilt and checks that the server's
// name was resolved; afterwards it gives the data link back. It also synchronises or tests the
// clock through the time module, as the run's reason asks.
//
// The connection engine builds one per run, on the run's thread, and calls its steps while the
// run holds its family's exclusive lock; runs of the other family may be in these steps at the
// same time: the modem module counts the tickets, the Ethernet module serialises the refreshes.
// The object holds no lock of its own.
//
// The run's modem ticket belongs to the engine's run and is handed by reference to both route
// steps: 0 while no data-link request is held.
#pragma once

#include "remote/ExecutionMode.h"

#include <memory>
#include <string>
#include <vector>

namespace Http {
class WebService;
} // namespace Http

namespace rsi {
class ServerConfig;
} // namespace rsi

namespace UtilsCpp {
class Event;
} // namespace UtilsCpp

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagement;
class ModemLink;

// The server position of a host list without server (a run that only sets the clock).
inline constexpr unsigned kNoServerPosition = 4294967295u;
// How long a run waits for the cellular data link to come up.
inline constexpr unsigned kModemConnectWaitMs = 45000;

// The NTP server names of the settings in force: "ntp1" then "ntp2", each when it is set. A name
// that could read as an option of a program (a leading "-") is left out with a warning on the
// log module.
std::vector<std::string> GetNtpServerList(int logId = 6);

class ConnectionRoute {
public:
    // `status` must not be empty; `webLog` may be (the time module then writes no progress).
    ConnectionRoute(int logId, unsigned connectionId, std::shared_ptr<rsi::ServerConfig> serverConfig,
                    std::shared_ptr<ConnectionStatusManagement> status, std::shared_ptr<Http::WebService> webLog);

    // The limit of the wait for the data link (kModemConnectWaitMs unless changed).
    void SetModemConnectWaitMs(unsigned ms) { m_modemConnectWaitMs = ms; }

    // Makes the server reachable: status ROUTE_OPENING, the modem link or the Ethernet settings
    // in the web log, the route refresh, then status ROUTE_OPEN. `hosts[serverPosition]` is the
    // server's name (none when the position is outside the list). Throws on failure, after it has
    // released the ticket it took (so `ticketModem` is 0 again):
    // - UtilsCpp::InvalidArgumentException for a server name that could read as an option;
    // - UtilsCpp::InvalidStateException "Modem connection not allowed by configuration" (no APN,
    //   or APN, login and password all "off") or "Modem connection unavailable" (the link not up
    //   within the wait);
    // - UtilsCpp::CanceledException when `cancel` is set during the wait for the link;
    // - UtilsCpp::NameResolutionException when the server's name was not resolved (after the
    //   network state has been written to the system log);
    // - what the route refresh throws.
    // A status that cannot be stored (a full disk) is logged and the connection goes on: what
    // waits for the server is what would free the space.
    void NetworkConnect(const std::vector<std::string>& hosts, unsigned serverPosition, int& ticketModem,
                        UtilsCpp::Event& cancel);
    // Gives the data link back when a ticket is held, then status IDLE. Never throws: a failure is
    // logged.
    // Stores the connection's status; a failure is logged as a warning and goes no further.
    void SetStatusOrLog(RSI2Mod::RSI2_Status status) noexcept;
    void NetworkDisconnect(int& ticketModem) noexcept;
    // Synchronises or tests the clock through the time module, as the reason asks: 0 on success,
    // the error code of the failure otherwise (-1 outside the exception tree). Does not watch
    // `cancel`: the time module bounds its own runs.
    int SyncNtp(RSI2Mod::ExecutionMode mode, UtilsCpp::Event& cancel);

    // The network state in the system log: modem registration and link, "ppp0", DNS servers and
    // routing table, each item gathered on its own.
    void LogNetworkState();

private:
    void ModemConnect(ModemLink& modem, int& ticketModem, UtilsCpp::Event& cancel);
    void RefreshRoutes(const std::string& serverHost);

    int m_logId;
    unsigned m_connectionId;
    std::shared_ptr<rsi::ServerConfig> m_serverConfig;
    std::shared_ptr<ConnectionStatusManagement> m_status;
    std::shared_ptr<Http::WebService> m_webLog;
    unsigned m_modemConnectWaitMs = kModemConnectWaitMs;
};

} // namespace Tolm2_RSI2Mod
