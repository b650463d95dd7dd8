#include "remote/ConnectionRoute.h"

#include "devices/model/IoFileNameSource.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Network.h"
#include "gateway/Time.h"
#include "gateway/WebService.h"
#include "remote/InterfaceTexts.h"
#include "remote/ModemLink.h"
#include "settings/ConfigManager.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ModemConfig.h"
#include "settings/NtpConfig.h"
#include "settings/PermanentRoutes.h"
#include "settings/ServerConfig.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

constexpr int kNotice = 5;
constexpr int kWarning = 4;

std::string Join(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A name handed on to outside programs must never be taken for one of their options.
bool CouldReadAsOption(const std::string& name) {
    return !name.empty() && name.front() == '-';
}

// The item's text, or "" with the error line when gathering it failed.
std::string Quietly(unsigned logId, const std::function<std::string()>& gather) {
    try {
        return gather();
    } catch (const std::exception& e) {
        U_LogErr(logId, "Exception invoking quietly : %s\n", e.what());
        return "";
    }
}

// The modem's data link may be used when an APN is set and not everything reads "off".
bool ModemConnectionAllowed(const platform::ModemConfig& config) {
    if (config.m_apn.empty())
        return false;
    return !(config.m_apn == "off" && config.m_login == "off" && config.m_password == "off");
}

} // namespace

std::vector<std::string> GetNtpServerList(int logId) {
    std::shared_ptr<platform::NtpConfig> ntp = platform::ConfigManager::getConcreteInstance()->getNtpConfig();
    std::vector<std::string> names;
    if (!ntp)
        return names;
    for (const std::string* name : {&ntp->m_ntp1, &ntp->m_ntp2}) {
        if (name->empty())
            continue;
        if (CouldReadAsOption(*name)) {
            U_LogWarning(static_cast<unsigned>(logId), "NTP server name refused : %s\n", name->c_str());
            continue;
        }
        names.push_back(*name);
    }
    return names;
}

ConnectionRoute::ConnectionRoute(int logId, unsigned connectionId, std::shared_ptr<rsi::ServerConfig> serverConfig,
                                 std::shared_ptr<ConnectionStatusManagement> status,
                                 std::shared_ptr<Http::WebService> webLog)
    : m_logId(logId), m_connectionId(connectionId), m_serverConfig(std::move(serverConfig)),
      m_status(std::move(status)), m_webLog(std::move(webLog)) {
    U_ASSERT(m_status);
}

void ConnectionRoute::NetworkConnect(const std::vector<std::string>& hosts, unsigned serverPosition, int& ticketModem,
                                     UtilsCpp::Event& cancel) {
    SetStatusOrLog(RSI2Mod::ROUTE_OPENING);
    U_ASSERT(m_serverConfig);
    ticketModem = 0;
    std::shared_ptr<ModemLink> modem = ModemLink::getInstance();
    try {
        const std::string serverHost = serverPosition < hosts.size() ? hosts[serverPosition] : std::string();
        if (CouldReadAsOption(serverHost))
            throw UtilsCpp::InvalidArgumentException("Invalid server address : " + serverHost);

        if (m_serverConfig && m_serverConfig->m_interface == rsi::SERVER_CONFIG_INTERFACE_MODEM) {
            ModemConnect(*modem, ticketModem, cancel);
        } else {
            platform::IoFileNameSource::getInstance()->logNetworkConfigs(
                [this](const std::string& line) { m_status->log(line, kNotice); });
        }
        RefreshRoutes(serverHost);
        SetStatusOrLog(RSI2Mod::ROUTE_OPEN);
    } catch (...) {
        // A failed connect never leaves a data-link request behind: the engine does not
        // disconnect after it.
        if (ticketModem > 0) {
            m_status->log(ZX_RSI_MSG_DISCONNECT_MODEM);
            modem->AllowDisconnection(ticketModem);
            ticketModem = 0;
        }
        throw;
    }
}

void ConnectionRoute::SetStatusOrLog(RSI2Mod::RSI2_Status status) noexcept {
    try {
        m_status->setStatus(m_connectionId, status);
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logId), "Status %d of connection %u not stored, connection goes on : %s\n",
                     static_cast<int>(status), m_connectionId, e.what());
    }
}

void ConnectionRoute::ModemConnect(ModemLink& modem, int& ticketModem, UtilsCpp::Event& cancel) {
    const unsigned logId = static_cast<unsigned>(m_logId);
    try {
        U_LogNotice(logId, "Modem connect needed...\n");
        std::shared_ptr<platform::ModemConfig> appliedConfig = modem.GetAppliedConfig();
        U_ASSERT(appliedConfig);
        const std::string apn = appliedConfig ? appliedConfig->m_apn : std::string();
        if (m_webLog)
            m_webLog->logWeb(ZX_RSI_MSG_CONNECTION_MODEM, apn);
        U_LogNotice(logId, "%s\n",
                    InterfaceTexts::getInstance()->getTextForLog(ZX_RSI_MSG_CONNECTION_MODEM, {apn}).c_str());
        if (!appliedConfig || !ModemConnectionAllowed(*appliedConfig))
            throw UtilsCpp::InvalidStateException("Modem connection not allowed by configuration");

        ticketModem = modem.RequestForConnection();
        // The wait also ends on the run's cancel event, so that an abort is not held up by it.
        const int handles[] = {modem.ConnectedEvent().GetWaitHandle(), cancel.GetWaitHandle()};
        int err = 0;
        const int ready = U_WaitOneNG(handles, 2, m_modemConnectWaitMs, &err);
        if (ready == 1)
            throw UtilsCpp::CanceledException("Modem connection canceled");
        if (ready != 0)
            throw UtilsCpp::InvalidStateException("Modem connection unavailable");

        const ModemNetworkState network = modem.GetNetworkState();
        const ModemConnectionState link = modem.GetConnectionState();
        const ModemDeviceData device = modem.GetModemDeviceData();
        m_status->log("Connection to APN OK", kNotice);
        m_status->log("Signal level : " + std::to_string(network.rssi) + "/5, " + std::to_string(network.csqValue) +
                          " dBm",
                      kNotice);
        m_status->log("Operator : " + network.carrierName, kNotice);
        m_status->log("IP : " + link.ipAddress, kNotice);
        m_status->log("SMS server : " + device.smsCenterAddress, kNotice);
    } catch (const std::exception& e) {
        U_LogWarning(logId, "%s%s\n", "Connection to APN failed : ", e.what());
        m_status->log(std::string("Connection to APN failed : ") + UtilsCpp::GetWebMsg(e), kNotice);
        throw;
    }
}

void ConnectionRoute::RefreshRoutes(const std::string& serverHost) {
    std::shared_ptr<platform::PermanentRoutes> routes =
        platform::ConfigManager::getConcreteInstance()->getPermanentRoutes();
    // Without an Ethernet module there is no permanent route to rebuild.
    const UtilsCpp::Route4ManageResult result =
        routes ? routes->RefreshPermanentRoutes() : UtilsCpp::Route4ManageResult();
    const std::vector<std::string>& unresolved = result.unresolvedNames;
    if (!unresolved.empty()) {
        const bool serverUnresolved =
            !serverHost.empty() && std::find(unresolved.begin(), unresolved.end(), serverHost) != unresolved.end();
        if (serverUnresolved) {
            m_status->log("Name resolve failed for " + Join(unresolved), kWarning);
            LogNetworkState();
            throw UtilsCpp::NameResolutionException(serverHost, -1);
        }
        m_status->log("Name resolve failed for " + Join(unresolved) + " -> try to continue", kNotice);
    }
    if (!result.failedRoutes.empty()) {
        const std::string addresses = UtilsCpp::ToStringRoutes(result.failedRoutes);
        U_LogWarning(static_cast<unsigned>(m_logId), "Add route failed for %s\n", addresses.c_str());
        m_status->log("Add route failed for " + addresses + " -> try to continue", kNotice);
    }
}

void ConnectionRoute::LogNetworkState() {
    const unsigned logId = static_cast<unsigned>(m_logId);
    std::shared_ptr<ModemLink> modem = ModemLink::getInstance();
    const ModemNetworkState network = modem->GetNetworkState();
    const ModemConnectionState link = modem->GetConnectionState();
    const bool registered = network.registrationState == ModemManagerMod::REGISTRATION_REGISTERED ||
                            network.registrationState == ModemManagerMod::REGISTRATION_ROAMING;
    bool pppUp = false;
    const bool pppKnown = U_NetIfGetState("ppp0", &pppUp) == 0;

    U_LogNotice(logId, "Network state :\n");
    U_LogNotice(logId, "    Modem registered ? %s\n", registered ? "true" : "false");
    U_LogNotice(logId, "    Modem connected ? %s\n", link.isConnected ? "true" : "false");
    if (link.isConnected)
        U_LogNotice(logId, "    Modem IP : %s\n", link.ipAddress.c_str());
    U_LogNotice(logId, "    ppp0 up ? %s\n", pppKnown && pppUp ? "true" : "false");
    const std::string pppAddresses = Quietly(logId, [] {
        std::vector<std::string> texts;
        for (const U_NetIfIn4Addr& address : UtilsCpp::NetIfGetIn4Addrs("ppp0"))
            texts.push_back(UtilsCpp::ToString(address.addr));
        return Join(texts);
    });
    U_LogNotice(logId, "    ppp0 IP : %s\n", pppAddresses.c_str());
    const std::string dns =
        Quietly(logId, [] { return Join(UtilsCpp::SystemDnsGetList(UtilsCpp::SystemDnsGetConf())); });
    U_LogNotice(logId, "    DNS : %s\n", dns.c_str());
    std::vector<U_Route4> table;
    (void)Quietly(logId, [&table] {
        table = UtilsCpp::Route4GetTable(nullptr);
        return std::string();
    });
    if (table.empty())
        return;
    U_LogNotice(logId, "    routes :\n");
    for (const U_Route4& route : table) {
        U_LogNotice(logId, "      %s/%u via %s %s\n", UtilsCpp::ToString(route.dest).c_str(),
                    static_cast<unsigned>(route.prefixSz), UtilsCpp::ToString(route.gateway).c_str(), route.ifName);
    }
}

void ConnectionRoute::NetworkDisconnect(int& ticketModem) noexcept {
    const unsigned logId = static_cast<unsigned>(m_logId);
    U_LogNotice(logId, "Disconnect %u...\n", m_connectionId);
    try {
        if (ticketModem > 0) {
            const int ticket = ticketModem;
            ticketModem = 0;
            m_status->log(ZX_RSI_MSG_DISCONNECT_MODEM);
            ModemLink::getInstance()->AllowDisconnection(ticket);
        }
        SetStatusOrLog(RSI2Mod::IDLE);
    } catch (const std::exception& e) {
        U_LogWarning(logId, "Disconnect %u failed : %s\n", m_connectionId, e.what());
    }
}

int ConnectionRoute::SyncNtp(RSI2Mod::ExecutionMode mode, UtilsCpp::Event&) {
    TimeMod::e_timeManagemementMode action = TimeMod::TIME_MANAGEMENT_SYNC;
    bool flag = false;
    bool announce = false;
    if (mode == RSI2Mod::NTP_FORCE_SYNC) {
        action = TimeMod::TIME_MANAGEMENT_SYNC_FORCED;
        announce = true;
    } else if (mode == RSI2Mod::NTP_TEST_SERVER1) {
        action = TimeMod::TIME_MANAGEMENT_TEST_NTP1;
    } else if (mode == RSI2Mod::NTP_TEST_SERVER2) {
        action = TimeMod::TIME_MANAGEMENT_TEST_NTP2;
    } else if (RSI2Mod::IsModeLikeOnRequest(mode)) {
        action = TimeMod::TIME_MANAGEMENT_SYNC_FORCED;
        flag = true;
        announce = true;
    }
    if (announce)
        U_LogNotice(static_cast<unsigned>(m_logId), "Time sync...\n");
    U_ASSERT(m_status);
    try {
        TimeMod::Time::getInstance()->TimeManagement(m_webLog, action, flag);
    } catch (const std::exception& e) {
        U_LogWarning(static_cast<unsigned>(m_logId), "Error on DateTimeManagement : %s\n", e.what());
        return UtilsCpp::GetError(e, -1);
    }
    return 0;
}

} // namespace Tolm2_RSI2Mod
