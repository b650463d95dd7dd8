#include "network/modem/ModemConnectionSettings.h"

#include "foundation/base/Log.h"
#include "foundation/base/NetworkControl.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemManager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ModemMod {

using namespace ModemManagerMod;

namespace {

uint16_t ClampSeconds(int64_t value, const char* key, int logId) {
    const int64_t clamped = std::clamp<int64_t>(value, 0, UINT16_MAX);
    if (clamped != value)
        U_LogWarning(logId, "Modem setting \"%s\" %lld out of range: %lld s used\n", key,
                     static_cast<long long>(value), static_cast<long long>(clamped));
    return static_cast<uint16_t>(clamped);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

ConnectionSettings ModemConfigToConnectionSettings(const platform::ModemConfig& config, bool checkPin, int logId) {
    ConnectionSettings settings;
    settings.pinMode = config.m_pinMode;
    settings.pinCode = config.m_pinCode;
    if (checkPin) {
        if (settings.pinMode != "off" && settings.pinMode != "manual")
            throw UtilsCpp::InvalidArgumentException("Unknown PIN mode : " + settings.pinMode);
        if (settings.pinMode == "manual" && settings.pinCode.empty())
            throw UtilsCpp::InvalidArgumentException("PIN code needed for manual mode");
    }
    settings.callNumber = "*99***1#";
    settings.apn = config.m_apn;
    settings.login = config.m_login;
    settings.password = config.m_password;
    settings.authType = ZxbStringToAuthType(Lower(config.m_authType));
    if (config.m_apn.empty())
        settings.strMode = "alwaysoff";
    else if (config.isModemOffRequested())
        settings.strMode = "off";
    else
        settings.strMode = "alwayson";
    settings.disconnectDelayS = ClampSeconds(config.m_delay, "delay", logId);
    settings.autoconnectIntervalS = ClampSeconds(config.m_autoconnectInterval, "autoconnectInterval", logId);
    settings.debugConn = config.m_debugConn;
    settings.debugAt = config.m_debugAt;
    settings.useAsMainConnection = config.m_useAsMainConnection;
    settings.usePeerDns = config.m_dns0.empty();
    settings.dns = config.m_dns0;
    settings.smsServer = config.m_smsServer;
    settings.allowedNumbers = config.whiteListNumbers();
    return settings;
}

std::pair<Mode, bool> ZxbStringToMode(const std::string& text) {
    if (text == "ondemand")
        return {ON_DEMAND, false};
    if (text == "alwaysoff")
        return {ALWAYS_OFF, false};
    if (text == "alwayson")
        return {ON_DEMAND, true};
    return {OFF, false};
}

AuthType ZxbStringToAuthType(const std::string& text) {
    if (text == "chap")
        return AuthType::chap;
    if (text == "pap")
        return AuthType::pap;
    if (text == "none")
        return AuthType::none;
    return AuthType::both;
}

int CheckConnectionPingingDNS(const ModemManager& manager, int logId, unsigned timeoutSec) {
    const ConnectionState link = manager.GetConnectionState();
    if (link.dnsServers.empty()) {
        U_LogWarning(logId, "No DNS available to test modem connection -> interrupted\n");
        return 0;
    }
    struct in_addr source {};
    if (inet_pton(AF_INET, link.ipAddress.c_str(), &source) != 1) {
        U_LogWarning(logId, "No IPv4 address on the modem link (\"%s\") to test it from\n", link.ipAddress.c_str());
        return kDnsCheckFailed;
    }
    for (const std::string& server : link.dnsServers) {
        struct in_addr dest {};
        if (inet_pton(AF_INET, server.c_str(), &dest) != 1) {
            U_LogWarning(logId, "Ping of DNS %s failed (%d)\n", server.c_str(), EINVAL);
            continue;
        }
        int elapsedMs = 0;
        const int status = U_Ping(&dest, &source, 0, timeoutSec, &elapsedMs);
        if (status == 0) {
            U_LogDebug(logId, "Ping of DNS %s OK\n", server.c_str());
            return 0;
        }
        U_LogWarning(logId, "Ping of DNS %s failed (%d)\n", server.c_str(), status);
    }
    return kDnsCheckFailed;
}

} // namespace ModemMod
