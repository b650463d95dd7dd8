// What a command keeps of its request: the origin, the shared parameters, the blank-separated
// flag and the log module. Built on the caller's thread, read only afterwards.
#pragma once

#include "remote/commands/CommandArgs.h"

#include <memory>

namespace Tolm2CmdSMS {

struct CommandCall {
    CommandOrigin origin = CommandOrigin::MQTT;
    // May be null.
    std::shared_ptr<UtilsCpp::JsonVal> params;
    bool blankSeparated = false;
    int logChannel = kCommandLogModule;
};

} // namespace Tolm2CmdSMS
