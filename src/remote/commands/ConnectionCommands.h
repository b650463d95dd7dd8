// Commands that make the system connect to a remote server at once and wait for the outcome:
// "connect" (server 1 or 2) and "getData" (fresh values, then server 2 when it is an MQTT server). manageConnection is
// the one wait they share: it asks the remote-link scheduler for a run "on request (command)" and waits for its outcome
// for at most the connection wait (300 s), blocking the command executor meanwhile.
#pragma once

#include "remote/commands/CommandCall.h"

#include <memory>
#include <string>

namespace rsi {
class ServerConfig;
}

namespace Tolm2CmdSMS {

namespace internal {
// Returns when the run succeeded (status 9). Throws: UtilsCpp::TimeoutException "timeout" (30027)
// when the outcome is not there in time (the run goes on); the run's own exception unchanged;
// UtilsCpp::CanceledException with the run's text (30025) for an aborted run (4);
// UtilsCpp::SystemException with the run's text and code -1 for a failed run (5 to 8);
// UtilsCpp::NotImplementedException for any other status; the scheduler's request errors.
void manageConnection(CommandOrigin origin, unsigned connectionId);
// The same for the server record of a download (firmware or script key).
void manageConnection(CommandOrigin origin, std::shared_ptr<rsi::ServerConfig> record);
} // namespace internal

// Parameters optional: none or an object keep the default server (2 over MQTT, 1 otherwise); a
// text array holds exactly one identifier, 1 or 2 ("Invalid connection id : <n>" otherwise).
class ConnectCommand {
public:
    explicit ConnectCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    int64_t connectionId() const;
    CommandCall m_call;
};

// Fresh values of every real device; when server 2 is an MQTT server, waits for them (10 s at
// most) and connects it.
class GetDataCommand {
public:
    static constexpr uint32_t kFreshValuesWaitMs = 10000;
    explicit GetDataCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
