#include "remote/commands/MakeCommand.h"

#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "remote/commands/BasicCommands.h"
#include "remote/commands/CommandCall.h"
#include "remote/commands/ConnectionCommands.h"
#include "remote/commands/DeviceCommands.h"
#include "remote/commands/DiagnosticCommands.h"
#include "remote/commands/FirmwareCommands.h"
#include "remote/commands/ScanCommands.h"
#include "remote/commands/SettingsCommands.h"
#include "remote/commands/StatusCommand.h"

#include <cctype>
#include <string>

namespace Tolm2CmdSMS {

namespace {

// Which origins may run a command.
enum class Origins { ALL, MQTT_ONLY, SMS_ONLY, NOT_FTP, NOT_MODBUS };
// When parameters must be there at creation.
enum class Params { REQUIRED, OPTIONAL, JSON_ONLY, NOT_SMS };

using Maker = platform::Command (*)(CommandCall call);

template <class C> platform::Command make(CommandCall call) {
    return C(std::move(call));
}

struct CommandEntry {
    const char* name;
    Origins origins;
    Params params;
    // Null: a command of the set that this build does not carry; it answers as unknown.
    Maker maker;
};

// In the order the names are compared. Commands that change the board's firmware, its server
// settings, its access point or its script keys and scripts are refused from the Modbus slave,
// which anyone on the field bus can write.
constexpr CommandEntry kCommands[] = {
    {"echo", Origins::ALL, Params::REQUIRED, &make<EchoCommand>},
    {"eko", Origins::ALL, Params::REQUIRED, &make<EchoCommand>},
    {"exception", Origins::ALL, Params::OPTIONAL, &make<ExceptionCommand>},
    {"sleep", Origins::MQTT_ONLY, Params::REQUIRED, &make<SleepCommand>},
    {"updateFirmware", Origins::NOT_MODBUS, Params::REQUIRED, &make<UpdateFirmwareCommand>},
    {"setRelay", Origins::ALL, Params::REQUIRED, &make<SetRelayCommand>},
    {"writeVariable", Origins::ALL, Params::REQUIRED, &make<WriteVariableCommand>},
    {"discoverDevices", Origins::ALL, Params::REQUIRED, &make<DiscoverDevicesCommand>},
    {"detect", Origins::SMS_ONLY, Params::REQUIRED, &make<DetectCommand>},
    {"log", Origins::ALL, Params::REQUIRED, &make<DeviceCommunicationLogCommand>},
    {"getParameters", Origins::ALL, Params::OPTIONAL, &make<GetParametersCommand>},
    {"getData", Origins::ALL, Params::OPTIONAL, &make<GetDataCommand>},
    {"apn", Origins::NOT_MODBUS, Params::JSON_ONLY, &make<ApnCommand>},
    {"ftp", Origins::NOT_MODBUS, Params::REQUIRED, &make<ServerCommand<kFtpServerType>>},
    {"sftp", Origins::NOT_MODBUS, Params::REQUIRED, &make<ServerCommand<kSftpServerType>>},
    {"https", Origins::NOT_MODBUS, Params::REQUIRED, &make<ServerCommand<kWebDavServerType>>},
    {"status", Origins::ALL, Params::NOT_SMS, &make<StatusCommand>},
    {"connect", Origins::NOT_FTP, Params::OPTIONAL, &make<ConnectCommand>},
    {"setKey", Origins::NOT_MODBUS, Params::REQUIRED, &make<SetKeyCommand>},
    {"deleteKey", Origins::NOT_MODBUS, Params::OPTIONAL, &make<DeleteKeyCommand>},
    {"ping", Origins::SMS_ONLY, Params::REQUIRED, &make<PingCommand>},
    {"startScript", Origins::NOT_MODBUS, Params::REQUIRED, &make<StartScriptCommand>},
    {"stopScript", Origins::NOT_MODBUS, Params::REQUIRED, &make<StopScriptCommand>},
};

bool originAllowed(Origins rule, CommandOrigin origin) {
    switch (rule) {
    case Origins::ALL:
        return true;
    case Origins::MQTT_ONLY:
        return origin == CommandOrigin::MQTT;
    case Origins::SMS_ONLY:
        return origin == CommandOrigin::SMS;
    case Origins::NOT_FTP:
        return origin != CommandOrigin::FTP_FILE;
    case Origins::NOT_MODBUS:
        return origin != CommandOrigin::MODBUS_SLAVE;
    }
    return false;
}

bool paramsRequired(Params rule, CommandOrigin origin) {
    switch (rule) {
    case Params::REQUIRED:
        return true;
    case Params::OPTIONAL:
        return false;
    case Params::JSON_ONLY:
        return expectsJsonParams(origin);
    case Params::NOT_SMS:
        return origin != CommandOrigin::SMS;
    }
    return true;
}

const CommandEntry* findCommand(std::string_view name) {
    for (const CommandEntry& entry : kCommands)
        if (UtilsCpp::EqualsNoCase(entry.name, name))
            return &entry;
    return nullptr;
}

[[noreturn]] void throwUnknown(std::string_view name) {
    throw UtilsCpp::NotImplementedException("Unknown command : " + std::string(name));
}

} // namespace

platform::Command MakeCommand(CommandOrigin origin, std::string_view name, std::shared_ptr<UtilsCpp::JsonVal> params,
                              bool blankSeparated, int logChannel) {
    if (static_cast<int>(origin) < 0 || static_cast<int>(origin) >= static_cast<int>(CommandOrigin::END)) {
        U_LogErr(logChannel, "Assertion failed in MakeCommand(): origin %d\n", static_cast<int>(origin));
        throw UtilsCpp::NotAuthorizedException("Command not allowed for this type of connection");
    }
    if (UtilsCpp::EqualsNoCase(name, "reboot") || UtilsCpp::EqualsNoCase(name, "factory"))
        U_LogErr(logChannel, "Assertion failed in MakeCommand(): %.*s reached the command set\n",
                 static_cast<int>(name.size()), name.data());
    const CommandEntry* entry = findCommand(name);
    if (!entry)
        throwUnknown(name);
    if (!originAllowed(entry->origins, origin))
        throw UtilsCpp::NotAuthorizedException("Command not allowed for this type of connection");
    if (paramsRequired(entry->params, origin) && internal::parametersAbsent(params))
        throw UtilsCpp::InvalidArgumentException("Parameters not found");
    if (!entry->maker)
        throwUnknown(name);
    return entry->maker(CommandCall{origin, std::move(params), blankSeparated, logChannel});
}

} // namespace Tolm2CmdSMS
