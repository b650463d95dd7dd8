#include "remote/commands/FirmwareCommands.h"

#include "devices/config/ScriptManager.h"
#include "devices/config/ScriptRegistry.h"
#include "foundation/base/File.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "remote/ExecutionMode.h"
#include "remote/GetRemoteFileConfig.h"
#include "remote/commands/CommandEnvironment.h"
#include "remote/commands/ConnectionCommands.h"
#include "settings/ServerConfig.h"

#include <cerrno>
#include <string_view>

namespace Tolm2CmdSMS {

namespace internal {

namespace {

// The host part of the URL: after "://", up to the path.
std::string_view authorityOf(std::string_view url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(schemeEnd + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// The URL without any user part ("user:secret@"), for the log.
std::string urlForLog(const std::string& url) {
    const std::string_view authority = authorityOf(url);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return url;
    const size_t start = static_cast<size_t>(authority.data() - url.data());
    return url.substr(0, start) + "****" + url.substr(start + at);
}

[[noreturn]] void refuse(const std::string& text) {
    throw UtilsCpp::InvalidArgumentException(text);
}

// The URL cut at its colons, joined again: the first piece, then ":" and each piece that is not
// empty.
std::string joinUrl(const std::shared_ptr<UtilsCpp::JsonVal>& params, uint32_t pieces) {
    std::string url = getStringParamFromArray(params, 0);
    for (uint32_t i = 1; i < pieces; ++i) {
        std::string piece = getStringParamFromArray(params, i);
        if (!piece.empty())
            url += ":" + piece;
    }
    return url;
}

// The download's errors with the command's prefix; the code of the error, -1 when it has none.
template <class F> void downloading(const char* prefix, F run) {
    try {
        run();
    } catch (const std::exception& e) {
        throw UtilsCpp::SystemException(std::string(prefix) + UtilsCpp::GetWebMsg(e), UtilsCpp::GetError(e, -1));
    }
}

void logDownload(int logChannel, const char* command, const Tolm2_RSI2Mod::GetRemoteFileConfig& record,
                 bool withChecksum) {
    const auto port = static_cast<long long>(record.m_ftp.m_port);
    if (withChecksum)
        U_LogNotice(logChannel,
                    "Command vorna.%s server type %s, url %s, port %lld, dir %s, file %s, checksum %s, login %s, "
                    "interface %s\n",
                    command, record.m_serverType.c_str(), record.m_ftp.m_address.c_str(), port,
                    record.m_ftp.m_dir_bin.c_str(), record.m_fileName.c_str(), record.m_checkSum.c_str(),
                    record.m_ftp.m_login.c_str(), record.m_interface.c_str());
    else
        U_LogNotice(
            logChannel, "Command vorna.%s server type %s, url %s, port %lld, dir %s, file %s, login %s, interface %s\n",
            command, record.m_serverType.c_str(), record.m_ftp.m_address.c_str(), port, record.m_ftp.m_dir_bin.c_str(),
            record.m_fileName.c_str(), record.m_ftp.m_login.c_str(), record.m_interface.c_str());
}

} // namespace

GetRemoteFileParams::GetRemoteFileParams() {
    m_fields["url"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &url);
    m_fields["login"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &login);
    m_fields["password"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &password);
    m_fields["checksum"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &checksum);
    m_fields["interface"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &interface);
}

void GetRemoteFileParams::setFromCommandArgs(CommandOrigin origin, const std::shared_ptr<UtilsCpp::JsonVal>& params,
                                             bool blankSeparated, bool withChecksum, int logChannel) {
    if (expectsJsonParams(origin)) {
        fromJsonValThrowing(*this, params);
    } else {
        // The arguments after the URL: login, password, [checksum], interface.
        const uint32_t after = withChecksum ? 4 : 3;
        if (blankSeparated)
            throwIfWrongNumberOfArguments(params, after + 1);
        else
            throwIfWrongNumberOfArguments(params, after + 2, after + 3);
        const auto count = static_cast<uint32_t>(params->m_items.size());
        const uint32_t pieces = count - after;
        url = joinUrl(params, pieces);
        login = getStringParamFromArray(params, pieces);
        password = getStringParamFromArray(params, pieces + 1);
        if (withChecksum)
            checksum = getStringParamFromArray(params, pieces + 2);
        interface = getStringParamFromArray(params, count - 1);
    }
    U_LogDebug(logChannel, "Remote file url %s, login %s, checksum %s, interface %s\n", urlForLog(url).c_str(),
               login.c_str(), checksum.c_str(), interface.c_str());
}

std::shared_ptr<Tolm2_RSI2Mod::GetRemoteFileConfig>
GetRemoteFileParams::makeGetRemoteFileConfig(unsigned connectionId, bool needChecksum) const {
    if (connectionId != RSI2Mod::RSI_UPDATE_FIRMWARE_CONNECTION &&
        connectionId != RSI2Mod::RSI_SCRIPT_SET_KEY_CONNECTION)
        U_LogErr(kCommandLogModule, "Assertion failed in makeGetRemoteFileConfig(): connection %u\n", connectionId);
    if (url.empty())
        refuse("Invalid argument : URL empty");
    if (interface != rsi::SERVER_CONFIG_INTERFACE_MODEM && interface != rsi::SERVER_CONFIG_INTERFACE_ETHERNET)
        refuse("Invalid interface : " + interface);
    if (needChecksum && checksum.empty())
        refuse("Invalid argument : checksum empty");
    // Credentials travel in "login" and "password" only: a URL that carries its own would put a
    // secret where the logs and replies show the URL.
    if (authorityOf(url).find('@') != std::string_view::npos)
        refuse("Invalid argument : URL");
    const size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string_view scheme = std::string_view(url).substr(0, schemeEnd);
        bool known = false;
        for (const char* type : {"ftp", "sftp", "http", "https"})
            known = known || UtilsCpp::EqualsNoCase(scheme, type);
        if (!known)
            refuse("Unknown scheme : " + std::string(scheme));
    }
    return Tolm2_RSI2Mod::MakeGetRemoteFileConfig(connectionId, {url, login, password, checksum, interface},
                                                  needChecksum);
}

std::string commandSetKey(const CommandCall& call) {
    U_LogNotice(call.logChannel, "Command vorna.setKey\n");
    GetRemoteFileParams params;
    params.setFromCommandArgs(call.origin, call.params, call.blankSeparated, false, call.logChannel);
    auto record = params.makeGetRemoteFileConfig(RSI2Mod::RSI_SCRIPT_SET_KEY_CONNECTION, false);
    logDownload(call.logChannel, "setKey", *record, false);
    downloading("Error downloading key file : ", [&] { manageConnection(call.origin, record); });
    return getStdSuccessResponse(call.origin);
}

std::string commandDeleteKey(const CommandCall& call) {
    U_LogNotice(call.logChannel, "Command vorna.deleteKey\n");
    if (!U_FileExistsEx(kScriptKeyFile, nullptr, false))
        throw UtilsCpp::FileNotFoundException(": key file");
    const int err = U_FileRemoveEx(kScriptKeyFile, false);
    if (err != 0)
        throw UtilsCpp::SystemException(err, "commandDeleteKey", __FILE__, __LINE__, "cannot remove the key file");
    return getStdSuccessResponse(call.origin);
}

std::string commandSetScriptState(const CommandCall& call, bool start) {
    const char* command = start ? "startScript" : "stopScript";
    std::string name;
    if (expectsJsonParams(call.origin)) {
        class ScriptParams : public UtilsCpp::JsonFieldsNG {
        public:
            explicit ScriptParams(std::string* name) {
                m_fields["name"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, name);
            }
        } params(&name);
        fromJsonValThrowing(params, call.params);
    } else {
        throwIfWrongNumberOfArguments(call.params, 1);
        name = getStringParamFromArray(call.params, 0);
    }
    U_LogNotice(call.logChannel, "Command vorna.%s %s\n", command, name.c_str());
    if (name.empty())
        refuse("Script name is needed");
    const std::string index = platform::ScriptRegistry::getInstance()->getIndexForFileName(name);
    platform::ScriptManager* manager = scriptManager();
    if (!manager) {
        U_LogErr(call.logChannel, "Assertion failed in commandSetScriptState(): no script manager\n");
        throw UtilsCpp::InvalidStateException("No script manager");
    }
    // Dropping the handle gives the manager back, on every path.
    auto writable = manager->preemptToChangeConfig(command, commandEnvironment().scriptManagerLendMs);
    bool zombie = false;
    writable->setScriptStateIfNecessary(index, start, nullptr, &zombie);
    if (zombie)
        U_LogErr(call.logChannel, "Assertion failed in commandSetScriptState(): script %s left a zombie\n",
                 index.c_str());
    return getStdSuccessResponse(call.origin);
}

} // namespace internal

std::string UpdateFirmwareCommand::operator()() const {
    internal::GetRemoteFileParams params;
    params.setFromCommandArgs(m_call.origin, m_call.params, m_call.blankSeparated, true, m_call.logChannel);
    auto record = params.makeGetRemoteFileConfig(RSI2Mod::RSI_UPDATE_FIRMWARE_CONNECTION, true);
    internal::logDownload(m_call.logChannel, "updateFirmware", *record, true);
    internal::downloading("Error downloading firmware : ", [&] { internal::manageConnection(m_call.origin, record); });
    return kReply;
}

} // namespace Tolm2CmdSMS
