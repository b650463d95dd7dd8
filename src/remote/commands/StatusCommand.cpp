#include "remote/commands/StatusCommand.h"

#include "discovery/EthernetInterfaces.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "remote/ModemLink.h"
#include "remote/commands/CommandEnvironment.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/ServerConfig.h"

#include <cstdio>
#include <ctime>
#include <memory>

namespace Tolm2CmdSMS {

namespace internal {

namespace {

// The product as the status names it, before its radio generation.
constexpr const char* kProductType = "ZumlexVorna ";

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : separator) + items[i];
    return text;
}

// "dd/mm hh:mm <result>" in local time; "none" before the first stored result.
std::string lastConnection(const RSI2Mod::LastConnectionStatus& last) {
    if (last.datetime == 0 && last.status == RSI2Mod::IDLE)
        return "none";
    const time_t when = static_cast<time_t>(static_cast<uint32_t>(last.datetime));
    struct tm local {};
    localtime_r(&when, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d %02d:%02d ", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                  local.tm_min);
    return buffer + std::string(RSI2Mod::GetConnectionStatusMessage(last.status));
}

class StatusParams : public UtilsCpp::JsonFields {
public:
    StatusParams() { m_fields["number"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &number); }
    std::string number;
};

} // namespace

std::string buildStatusText() {
    std::shared_ptr<Tolm2_RSI2Mod::ModemLink> modem = Tolm2_RSI2Mod::ModemLink::getInstance();
    platform::ConfigManager* settings = configManager();
    std::shared_ptr<rsi::ServerConfig> server = settings->getServerConfig(0);
    if (!server)
        throw UtilsCpp::InvalidStateException("No settings of server 1");
    std::shared_ptr<platform::ModemConfig> applied = modem->GetAppliedConfig();
    if (!applied)
        U_LogErr(kCommandLogModule, "Assertion failed in commandStatusForSms2(): no modem settings applied\n");
    const Scan::EthernetInterfaceConfig ethernet = Scan::EthernetInterfaces::getInstance()->GetInterfaceConfig("eth0");

    const Tolm2_RSI2Mod::ModemNetworkState network = modem->GetNetworkState();

    std::string text;
    auto line = [&text](const std::string& content) { text += content + "\n"; };
    line(std::string("type=") + kProductType +
         ModemManagerMod::ToString(ModemManagerMod::GetModemTechnology(modem->GetModemType())));
    line("idSite=" + settings->getConcentratorId());
    line("FW=" + firmwareVersion());
    line("ModeServ1=" + server->m_interface);
    line("apn=" + (applied ? applied->m_apn : std::string()));
    line("csq=" + network.csq);
    line("network=" + ModemManagerMod::ToString(network.networkConnectionType));
    line("ip=" + ethernet.ipAddress);
    line("mask=" + ethernet.netmask);
    line("gw=" + ethernet.gateway);
    line("dns=" + joined(ethernet.dnsServers, "/"));
    line("srv1:");
    line("type=" + server->m_serverType);
    // A server on the SD card has no address to show.
    const bool onCard = server->isSDCardInterface();
    if (!onCard && server->isFileBasedType())
        line("addr=" + server->m_ftp.m_login + "@" + server->m_ftp.m_address + ":" +
             std::to_string(server->m_ftp.m_port));
    else if (!onCard && server->isMqttBasedType())
        line("addr=" + server->m_mqtt.m_login + "@" + server->m_mqtt.m_address + ":" +
             std::to_string(server->m_mqtt.m_port));
    line("last=" + lastConnection(connectionStatus(1)));
    return text;
}

std::string commandStatusForSms2() {
    UtilsCpp::JsonVal reply;
    reply.m_type = UtilsCpp::JsonVal::TYPE_ARRAY;
    auto item = std::make_shared<UtilsCpp::JsonVal>();
    item->setString(buildStatusText());
    reply.m_items.push_back(item);
    return reply.toJson(0);
}

std::string commandStatus(const CommandCall& call) {
    if (call.origin == CommandOrigin::SMS) {
        U_LogNotice(call.logChannel, "Command vorna.status\n");
        return commandStatusForSms2();
    }
    StatusParams params;
    if (expectsJsonParams(call.origin)) {
        fromJsonValThrowing(params, call.params);
    } else {
        throwIfWrongNumberOfArguments(call.params, 1);
        params.number = getStringParamFromArray(call.params, 0);
    }
    // The white list guards who may command the logger by SMS; this request came by an
    // authenticated channel, and the number is only where the status goes.
    if (params.number.empty())
        throw UtilsCpp::InvalidArgumentException("Invalid argument : number");
    U_LogNotice(call.logChannel, "Command vorna.status to %s -> simulate incoming SMS\n", params.number.c_str());
    onSmsCommand(params.number, "", "status");
    return getStdSuccessResponse(call.origin);
}

} // namespace internal

} // namespace Tolm2CmdSMS
