// What command execution needs of the subsystems built beside the central module: the remote
// command set's factory, the script module that runs a script's methods on the script's own
// thread, the modem that sends SMS, and the board's restart, reboot and factory reset. The
// application shell installs the real ones at start-up (installCommandServices); a service left
// empty means: every built-in command is unknown, script methods are not allowed, SMS cannot be
// sent (each reported like any failure of that step). The board actions default to the gateway's
// own.
//
// Also here: the one way a request runs (executeRpcRequestAsync), shared by SMS, the built-in
// slave, the command files of the servers and the MQTT control messages.
//
// installCommandServices and commandServices lock for themselves; the services are called
// without that lock.
#pragma once

#include "platform/RemoteRequests.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace UtilsCpp {
class JsonVal;
class SerializeExecutor2;
} // namespace UtilsCpp

namespace platform {

// One call of a script's global function, run on the script's thread. Ends exactly once: with
// the function's result, with the script's error text, or "superseded" when a newer call of the
// same executor name replaced it before it began. The termination listener is called then, on
// the thread that ended the call, without any lock of this object held.
class ScriptMethodCall {
public:
    static constexpr const char* kSuperseded = "superseded";

    ScriptMethodCall(std::string executorName, std::string functionName, std::shared_ptr<UtilsCpp::JsonVal> params);
    ScriptMethodCall(const ScriptMethodCall&) = delete;
    ScriptMethodCall& operator=(const ScriptMethodCall&) = delete;

    const std::string& executorName() const { return m_executorName; }
    const std::string& functionName() const { return m_functionName; }
    // Empty when the request had none.
    const std::shared_ptr<UtilsCpp::JsonVal>& parameters() const { return m_parameters; }

    // Once, before the call is queued (a second listener is asserted and ignored).
    void addTerminationListener(std::function<void(ScriptMethodCall&)> listener);

    // The script's thread calls begin before the function: false when the call has ended already
    // (superseded), and then must not run it.
    bool begin();
    // The function returned this value (an empty pointer reads as null).
    void succeed(std::shared_ptr<UtilsCpp::JsonVal> status);
    // The function raised an error, or could not be called.
    void fail(std::string errorText);
    // Ends a call that has not begun; false when it had begun or ended.
    bool supersede();

    // Valid once ended.
    bool failed() const { return m_failed; }
    const std::string& errorText() const { return m_errorText; }
    const std::shared_ptr<UtilsCpp::JsonVal>& status() const { return m_status; }

private:
    enum State : int { PENDING, RUNNING, ENDED };
    void end();

    const std::string m_executorName;
    const std::string m_functionName;
    const std::shared_ptr<UtilsCpp::JsonVal> m_parameters;
    std::mutex m_mutex;
    State m_state = PENDING;
    std::function<void(ScriptMethodCall&)> m_listener;
    bool m_failed = false;
    std::string m_errorText;
    std::shared_ptr<UtilsCpp::JsonVal> m_status;
};

// An installed script, as the script module hands it out.
class ScriptHandle {
public:
    virtual ~ScriptHandle() = default;
    // Enabled: its thread runs.
    virtual bool isRunning() = 0;
    // Queues the call on the script's thread; a newer call of the same executor name replaces one
    // still pending (which the module then ends with supersede). The function name comes from a
    // remote request: the call may reach only a function the script itself defines as a global,
    // never one of the libraries the interpreter provides (print, load, os...); any other name
    // ends the call failed.
    virtual void scheduleExecutor(std::shared_ptr<ScriptMethodCall> call) = 0;
};

// The script module.
class ScriptMethodHost {
public:
    virtual ~ScriptMethodHost() = default;
    // The script of that name, or an empty pointer.
    virtual std::shared_ptr<ScriptHandle> getScript(const std::string& name) = 0;
};

// A built-in command, ready to run: returns its reply as JSON text (a JSON string, a JSON array of
// strings, or empty when nothing is to be answered); failures are exceptions.
using Command = std::function<std::string()>;

struct CommandServices {
    // (origin, command name, parameters, flag, log module) -> the command; an unknown name throws
    // UtilsCpp::NotImplementedException "Unknown command : <name>".
    std::function<Command(CommandOrigin, const std::string&, std::shared_ptr<UtilsCpp::JsonVal>, uint8_t, int)>
        makeCommand;
    // Empty: the script module is not available.
    std::shared_ptr<ScriptMethodHost> scripts;
    // (message, number, character set, send mode): queues the SMS; failures are exceptions.
    std::function<void(const std::string&, const std::string&, const std::string&, int)> sendSms;
    // The board's actions, (delay in ms, reason); a delay of 0 acts at once. Default: the
    // gateway's restart, reboot and factory reset.
    std::function<void(unsigned, const std::string&)> restartApp;
    std::function<void(unsigned, const std::string&)> rebootSystem;
    std::function<void(unsigned, const std::string&)> factoryReset;
};

// Installs the services (an empty board action takes the default) and returns the previous ones.
CommandServices installCommandServices(CommandServices services);
// A copy of the services in force.
CommandServices commandServices();

// The command of the installed factory; NotImplementedException "Unknown command : <name>" when
// none is installed.
Command MakeCommand(CommandOrigin origin, const std::string& name, std::shared_ptr<UtilsCpp::JsonVal> params,
                    uint8_t flag, int logModule);

using RpcResultCallback = std::function<void(std::future<std::string>)>;

// Runs one request. A built-in command runs on the executor and the callback is called there right
// after it with the future of its reply. A script method runs on the script's thread as the call
// "webService" and the callback is called when it ends: the reply is the function's result as JSON
// text, or an UtilsCpp::InvalidStateException "Error: <script's error>" (also "Error: superseded"
// for a call a newer one replaced). Throws when the request cannot be started: the factory's
// exceptions, UtilsCpp::TryAgainException for a full queue, UtilsCpp::NotAuthorizedException
// "Invoke script method not allowed here" without a script module, UtilsCpp::InvalidStateException
// "<script> is absent" and "Script is disabled". The callback is then never called.
void executeRpcRequestAsync(CommandOrigin origin, const SiRpcRequest& request, UtilsCpp::SerializeExecutor2* executor,
                            RpcResultCallback callback);

} // namespace platform
