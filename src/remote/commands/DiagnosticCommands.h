// Diagnostic commands: "log" starts the communication trace of one interface for a number of
// minutes, "ping" (SMS only) tests whether an IPv4 address answers. One class each, run once on
// the command executor.
#pragma once

#include "devices/links/DeviceCommunicationLog.h"
#include "remote/commands/CommandCall.h"

#include <string>

namespace Tolm2CmdSMS {

// {"interface", "duration" (minutes, 10)} or one or two arguments. The interface is "ethernet",
// "tic", "serial1", "serial2" or "serial3", any case; the duration 1 to 1440 minutes.
class DeviceCommunicationLogCommand {
public:
    static constexpr int64_t kMaxDurationMin = Device::DeviceCommunicationLog::kMaxTraceMinutes;
    explicit DeviceCommunicationLogCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

// One or two arguments: the target and the source address, both dotted IPv4 texts (a host name
// is refused before anything runs). One echo request, 15 s at most.
class PingCommand {
public:
    static constexpr unsigned kTimeoutSec = 15;
    explicit PingCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
