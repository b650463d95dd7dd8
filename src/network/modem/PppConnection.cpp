// The PPP procedures of the modem manager states: DoConnect, DoDisconnect and the reader of the
// resolver file pppd writes.
#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/base/Network.h"
#include "foundation/base/Route.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManagerState.h"
#include "network/modem/ModemSettingsCheck.h"
#include "network/modem/PppdHelper.h"

#include <arpa/inet.h>

#include <cstring>
#include <exception>

namespace ModemManagerMod {

namespace {

const char* const kPppResolvConf = "/var/run/ppp/resolv.conf";
constexpr int kLevelVerbose = 8; // more verbose than debug
constexpr uint32_t kNoExitStatus = 4294967295u;

bool IsDottedIpv4(const char* text) {
    in_addr addr{};
    return inet_pton(AF_INET, text, &addr) == 1;
}

std::string PinForChat(ModemManagerData& data) {
    UtilsCpp::TimedLockGuard<> lock(data.initialSettingsMutex, kInitialSettingsLockMs);
    return data.codePin.hasFailed ? std::string() : data.codePin.code;
}

void ConfigureHelper(ModemManagerData& data) {
    PppdH_ModuleConf conf;
    int status = PppdH_GetModuleConf(&conf);
    if (status != 0) {
        U_ASSERT_MSG("PppdH_GetModuleConf %d", status);
        return;
    }
    conf.rtsCts = data.modem->UseRtsCts();
    conf.debug = data.debugConnection;
    conf.chatSyslog = data.debugConnection;
    status = PppdH_SetModuleConf(&conf);
    if (status != 0)
        U_ASSERT_MSG("PppdH_SetModuleConf %d", status);
}

// The configured server in the resolver file before pppd starts; a server that does not fit is
// only logged.
void WriteConfiguredDns(ModemManagerData& data, const std::string& dns) {
    U_LogNotice(data.logId, "Setting DNS for Modem : %s\n", dns.c_str());
    U_DnsConf conf{};
    int status = U_DnsConfAddDns(&conf, dns.c_str());
    if (status != 0) {
        U_LogWarning(data.logId, "Error %d setting DNS : %s\n", status, dns.c_str());
        return;
    }
    status = U_SystemDnsSetConfEx(&conf, nullptr, U_BoardPath(kPppResolvConf).c_str(), false);
    if (status != 0)
        U_ASSERT_MSG("U_SystemDnsSetConfEx %d", status);
}

[[noreturn]] void ThrowConnectFailure(ModemManagerState& state, ModemManagerData& data, int result,
                                      uint32_t exitStatus) {
    std::string message;
    if (result == PPPDH_ERR_PPPD_ENDED) {
        U_Log(data.logId, kLevelVerbose, "PPP connection failure (%d), pppd exit code = %u\n", result, exitStatus);
        std::string report;
        try {
            report = state.DoGetExtendedErrorReport(data);
            U_Log(data.logId, kLevelVerbose, "Extended error report : %s\n", report.c_str());
        } catch (...) {
            U_LogDebug(data.logId, "Exception when getting extended error report !\n");
            report.clear();
        }
        message = "pppd exit code = " + std::to_string(exitStatus);
        if (!report.empty())
            message += " / extended error report : " + report;
    } else {
        U_Log(data.logId, kLevelVerbose, "PPP connection failure (%d)\n", result);
        U_ASSERT(exitStatus == kNoExitStatus);
        message = "Error during PPP connection";
    }
    throw ConnectException(message, result);
}

ConnectionState ReadLinkState(ModemManagerData& data) {
    ConnectionState link;
    link.isConnected = true;
    U_NetworkInterfaceInfos infos{};
    int status = U_NetworkInterfaceGetInfos(data.networkInterface.c_str(), &infos);
    if (status == 0) {
        link.ipAddress = infos.ip;
        link.netmask = infos.netmask;
    } else {
        U_ASSERT_MSG("U_NetworkInterfaceGetInfos %d", status);
    }
    char gateway[16] = {};
    status = U_RouteGetDefaultGatewayNG(data.networkInterface.c_str(), gateway, sizeof gateway);
    if (status == 0)
        link.gateway = gateway;
    else
        U_ASSERT_MSG("U_RouteGetDefaultGatewayNG %d", status);
    link.dnsServers = ReadPppDnsServers(U_BoardPath(kPppResolvConf));
    return link;
}

} // namespace

std::vector<std::string> ReadPppDnsServers(const std::string& hostPath) {
    U_DnsConf conf{};
    std::vector<std::string> servers;
    if (U_SystemDnsGetConfEx(&conf, hostPath.c_str()) != 0)
        return servers;
    for (const auto& slot : conf.nameservers) {
        const std::string text(slot, strnlen(slot, sizeof slot));
        if (!text.empty() && IsDottedIpv4(text.c_str()))
            servers.push_back(text);
    }
    return servers;
}

void ModemManagerState::DoConnect(ModemManagerData& data, const ConnectionSettings& settings) {
    U_ASSERT(data.serialPorts.usbDevice || !data.monitorRunning);
    U_ASSERT(data.modem != nullptr);
    if (!data.modem)
        throw UtilsCpp::InvalidStateException("No modem device");
    ModemDevice& modem = *data.modem;
    modem.PrepareConnection(settings.apn);
    if (!data.serialPorts.usbDevice && modem.IsSerialPortOpened())
        modem.CloseSerialPort();
    const std::string pin = PinForChat(data);
    // The settings were checked when they were taken; they are checked again before any PPP file
    // is written, since a value could reach the dial script or the secrets.
    CheckModemSettings(pin, settings.apn, settings.login, settings.password, {});
    ConfigureHelper(data);

    const char* script = modem.GetConnectionScript();
    PppdH_ConnectRequest request;
    request.chatTemplate = script;
    request.pin = pin.c_str();
    request.apn = settings.apn.c_str();
    request.phone = settings.callNumber.c_str();
    request.user = settings.login.c_str();
    request.password = settings.password.c_str();
    request.authType = static_cast<uint8_t>(modem.GetAuthType(settings.authType));
    request.usePeerDns = settings.usePeerDns;
    request.extraOptions = modem.GetSpecificConnectionOptions();
    if (script == nullptr || !U_FileExists(U_BoardPath(script).c_str()))
        throw UtilsCpp::FileNotFoundException(script == nullptr ? "(no dial script)" : script);

    (void)U_FileRemoveEx(U_BoardPath(kPppResolvConf).c_str(), false);
    if (!settings.usePeerDns && !settings.dns.empty())
        WriteConfiguredDns(data, settings.dns);

    U_Log(data.logId, kLevelVerbose, "PPP connecting\n");
    int exitCode = -1;
    const int result = PppdH_Connect(&request, &exitCode);
    if (result != 0)
        ThrowConnectFailure(*this, data, result, static_cast<uint32_t>(exitCode));

    {
        UtilsCpp::TimedLockGuard<> lock(data.connectionSettings.mutex, kRecordWriteLockMs);
        data.connectionSettings.value = settings;
    }
    const ConnectionState link = ReadLinkState(data);
    U_Log(data.logId, kLevelVerbose, "PPP connected IP=%s\n", link.ipAddress.c_str());
    UpdateAndSignal<ConnectionState>(data.connectionState, data.connectionStateListeners, [&](ConnectionState& state) {
        state = link;
        return true;
    });
}

void ModemManagerState::DoDisconnect(DisconnectReason reason, ModemManagerData& data) {
    const int status = PppdH_Disconnect();
    if (status != 0)
        throw ConnectException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION), status);
    U_Log(data.logId, kLevelVerbose, "PPP disconnect\n");
    {
        UtilsCpp::TimedLockGuard<> lock(data.connectionSettings.mutex, kRecordWriteLockMs);
        data.connectionSettings.value = ConnectionSettings();
    }
    UpdateAndSignal<ConnectionState>(data.connectionState, data.connectionStateListeners,
                                     [reason](ConnectionState& state) {
                                         state = ConnectionState();
                                         state.disconnectReason = reason;
                                         return true;
                                     });
    try {
        if (data.serialPorts.usbDevice) {
            U_ASSERT(data.monitorRunning);
            data.clock.sleep(500);
            return;
        }
        U_ASSERT(!data.monitorRunning && data.modem != nullptr);
        if (!data.modem)
            return;
        const uint32_t start = data.clock.tick();
        if (!data.modem->IsSerialPortOpened())
            data.modem->OpenSerialPort();
        const bool answered = data.modem->TestInterfaceAt(10, 1500);
        const uint32_t took = U_TickElapsed(start, data.clock.tick());
        if (answered)
            U_LogDebug(data.logId, "Modem série disponible post déconnexion en %u ms\n", took);
        else
            U_LogErr(data.logId, "Modem série indisponible post déconnexion en %u ms\n", took);
    } catch (const std::exception& e) {
        U_LogErr(data.logId, "Modem indisponible post déconnexion. Cause => %s\n", e.what());
    }
}

} // namespace ModemManagerMod
