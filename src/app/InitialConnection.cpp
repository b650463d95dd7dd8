#include "app/InitialConnection.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "gateway/Time.h"
#include "remote/ExecutionMode.h"
#include "settings/ConfigManager.h"
#include "settings/NtpConfig.h"
#include "settings/ServerConfig.h"

#include <ctime>
#include <string>

namespace Tolm2Fw {

namespace {

bool FirstServerViaModem() {
    auto server = platform::ConfigManager::getConcreteInstance()->getServerConfig(0);
    return server && server->m_interface == rsi::SERVER_CONFIG_INTERFACE_MODEM;
}

// The marker is consumed by the first start that sees it, whether or not the connection then
// succeeds; one that stays asks again at the next start.
bool TakeImmediateConnectionMarker() {
    const std::string marker = U_BoardPath(FILE_FOR_IMMEDIATE_CONNECTION);
    if (!U_FileExists(marker.c_str()))
        return false;
    const int err = U_FileRemoveEx(marker.c_str(), false);
    U_ASSERT(err == 0);
    return true;
}

bool ClockIsValid() {
    const time_t now = U_Time();
    struct tm local = {};
    if (localtime_r(&now, &local) == nullptr)
        return false;
    return TimeMod::Time::IsTimePointValidForSync(local);
}

} // namespace

InitialConnectionState IsInitialConnectionNeeded(int logId, const AppContext::CliOptions& cliOptions) {
    const auto log = static_cast<unsigned>(logId);
    if (TakeImmediateConnectionMarker()) {
        if (FirstServerViaModem()) {
            U_LogNotice(log, "Immediate connection via Modem is requested\n");
            return IMMEDIATE_VIA_MODEM;
        }
        U_LogNotice(log, "Immediate connection via Ethernet is requested\n");
        return IMMEDIATE_VIA_ETHERNET;
    }
    if (ClockIsValid()) {
        U_LogNotice(log, "No need for NTP synchronisation\n");
        return NONE;
    }
    auto ntp = platform::ConfigManager::getConcreteInstance()->getNtpConfig();
    if (!ntp || !ntp->isEnabled()) {
        U_LogWarning(log, "Need for NTP synchronisation but NTP server is not configured\n");
        return NONE;
    }
    if (cliOptions.noNtp) {
        U_LogWarning(log, "Need for NTP synchronisation but it is disabled\n");
        return NONE;
    }
    if (FirstServerViaModem()) {
        U_LogNotice(log, "Need for NTP synchronisation via Modem\n");
        return NTP_VIA_MODEM;
    }
    U_LogNotice(log, "Need for NTP synchronisation via Ethernet\n");
    return NTP_VIA_ETHERNET;
}

void ManageInitialConnectionAsync(bool ntpOnly, int logId) {
    (void)logId; // the remote link logs the run under its own module
    // The remote link installs itself behind this service before the central module starts; until
    // then (or without a link built in) the request reaches nothing.
    auto link = platform::RemoteLinkService::getInstance();
    if (ntpOnly)
        link->ApplyStrategyQuietly(kInitialNtpConnectionId, RSI2Mod::NTP_FORCE_SYNC);
    else
        link->ApplyStrategyQuietly(kInitialConnectionId, RSI2Mod::ON_REQUEST_STARTUP);
}

InitialConnectionHook MakeInitialConnectionHook() {
    InitialConnectionHook hook;
    hook.isNeeded = [](int logId, bool noNtp) {
        AppContext::CliOptions options;
        options.noNtp = noNtp;
        return static_cast<int>(IsInitialConnectionNeeded(logId, options));
    };
    hook.manageAsync = [](bool ntpOnly, int logId) { ManageInitialConnectionAsync(ntpOnly, logId); };
    return hook;
}

} // namespace Tolm2Fw
