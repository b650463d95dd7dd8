#include "remote/commands/SettingsCommands.h"

#include "devices/config/DeviceConfigFile.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "remote/ServerUrl.h"
#include "remote/commands/CommandEnvironment.h"
#include "settings/ConfigManager.h"
#include "settings/ModemConfig.h"
#include "settings/ServerConfig.h"

#include <cctype>
#include <memory>

namespace Tolm2CmdSMS {

namespace internal {

namespace {

int64_t defaultPort(const std::string& serverType) {
    rsi::ServerConfig record(0);
    record.m_serverType = serverType;
    return record.getDefaultPort();
}

std::string trimmedLower(std::string text) {
    UtilsCpp::TrimLeft(text);
    UtilsCpp::TrimRight(text);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

ServerParams::ServerParams(const std::string& serverType) : port(defaultPort(serverType)) {
    m_fields["server"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &server);
    m_fields["address"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &address);
    m_fields["login"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &login);
    m_fields["password"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &password);
    m_fields["port"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &port);
    m_fields["interface"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &interface);
}

std::string commandApn(const CommandCall& call) {
    platform::DeviceConfigFile* file = deviceConfigFile();
    // Dropping the handle gives the file back, on every path.
    auto writable = file->preemptToChangeConfig("commandApn()", commandEnvironment().deviceConfigLendMs);
    std::shared_ptr<platform::ModemConfig> current = writable->getModemConfig();
    if (!current) {
        U_LogErr(call.logChannel, "Assertion failed in commandApn(): no modem settings\n");
        current = std::make_shared<platform::ModemConfig>();
    }
    auto next = std::make_shared<platform::ModemConfig>(*current);
    next->m_apn.clear();
    next->m_login.clear();
    next->m_password.clear();
    if (expectsJsonParams(call.origin)) {
        fromJsonValThrowing(*next, call.params);
    } else {
        throwIfWrongNumberOfArguments(call.params, 0, 3);
        const size_t count = call.params ? call.params->m_items.size() : 0;
        if (count > 0)
            next->m_apn = getStringParamFromArray(call.params, 0);
        if (count > 1)
            next->m_login = getStringParamFromArray(call.params, 1);
        if (count > 2)
            next->m_password = getStringParamFromArray(call.params, 2);
    }
    // The modem settings hold the login as a secret, as the password: the line only says whether
    // one was given.
    U_LogNotice(call.logChannel, "Command vorna.apn %s %s\n", next->m_apn.c_str(), next->m_login.empty() ? "" : "****");
    writable->setModemConfig(next);
    return getStdSuccessResponse(call.origin);
}

std::string commandFtp(const CommandCall& call, const std::string& serverType) {
    platform::ConfigManager* settings = configManager();
    std::shared_ptr<rsi::ServerConfig> current = settings->getServerConfig(0);
    if (!current)
        U_LogErr(call.logChannel, "Assertion failed in commandFtp(): no server 1\n");
    ServerParams params(serverType);
    if (expectsJsonParams(call.origin)) {
        fromJsonValThrowing(params, call.params);
    } else {
        throwIfWrongNumberOfArguments(call.params, 1, 5);
        const size_t count = call.params->m_items.size();
        params.address = getStringParamFromArray(call.params, 0);
        if (count > 1)
            params.login = getStringParamFromArray(call.params, 1);
        if (count > 2)
            params.password = getStringParamFromArray(call.params, 2);
        if (count > 3)
            params.port = getNumericParamFromArray(call.params, 3);
        if (count > 4)
            params.interface = trimmedLower(getStringParamFromArray(call.params, 4));
    }
    auto next = std::make_shared<rsi::ServerConfig>(0);
    if (current)
        next->copyFrom(*current);
    next->m_serverType = serverType;
    next->m_ftp.m_address = params.address.empty() ? params.server : params.address;
    next->m_ftp.m_login = params.login;
    next->m_ftp.m_password = params.password;
    next->m_ftp.m_port = params.port;
    next->m_interface = params.interface;
    // The command's own rule first: a file server of the command is reached over a network.
    if (next->m_interface != rsi::SERVER_CONFIG_INTERFACE_ETHERNET &&
        next->m_interface != rsi::SERVER_CONFIG_INTERFACE_MODEM)
        throw UtilsCpp::InvalidArgumentException("Invalid interface for server config");
    // Before the log line too: a text with CR or LF would forge lines of the log as it would
    // commands of the server's control channel.
    next->checkFieldsOver(current.get());
    U_LogNotice(call.logChannel, "Command vorna.%s %s %s %lld %s\n", serverType.c_str(), next->m_ftp.m_address.c_str(),
                next->m_ftp.m_login.c_str(), static_cast<long long>(params.port), next->m_interface.c_str());
    next->setCoherentConfig();
    settings->setServerConfig(0, next);
    // The command always carries the address: the way to let a reinstalled SFTP server's new key in.
    Tolm2_RSI2Mod::ForgetSftpHostKeyOfSavedAddress(*next, static_cast<int>(call.logChannel));
    return getStdSuccessResponse(call.origin);
}

} // namespace internal

} // namespace Tolm2CmdSMS
