// The remote command factory: turns a command name, its parameters and its origin into the
// callable that the command executor runs. The factory checks the name (without regard to
// case), the origin and the presence of parameters, and runs nothing of the command.
//
// Stateless: callable from any thread (the threads of the request parsers).
#pragma once

#include "platform/CommandServices.h"
#include "remote/commands/CommandArgs.h"

#include <memory>
#include <string_view>

namespace Tolm2CmdSMS {

// Throws before anything runs: UtilsCpp::NotAuthorizedException "Command not allowed for this
// type of connection" (30021) for a refused origin; UtilsCpp::InvalidArgumentException
// "Parameters not found" (30003) when required parameters are absent or empty;
// UtilsCpp::NotImplementedException "Unknown command : <name as received>" (30002) for a name
// that matches no command built in (also "reboot" and "factory", which the callers handle).
platform::Command MakeCommand(CommandOrigin origin, std::string_view name, std::shared_ptr<UtilsCpp::JsonVal> params,
                              bool blankSeparated, int logChannel);

} // namespace Tolm2CmdSMS
