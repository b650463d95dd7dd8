// LuaMod::LuaScript: one installed script of the scripts directory. On construction it loads the
// file once to read the header every script declares (a global table "header" with "version",
// "label" and an optional "paramDialog"); afterwards it starts and stops the script's Lua thread,
// changes its argument text and calls its Lua functions for the web, the REST interface, the
// command execution and the console. It is also the web value "scripts." + name, whose record is
// LuaScriptFields.
//
// Ownership: made and held by the script registry (LuaMod::LuaScripts); the thread is shared
// only for the length of a call that reached it, so a stop on one thread never frees a thread a
// call is using on another. A thread that does not end after a stop is abandoned, never freed.
//
// Locking: state changes (enable, disable, arguments) are serialised by the callers (the
// registry's mutex, the script manager's lease). The thread mutex guards only the thread
// pointer; the record mutex guards the record and the argument text and is never held while a
// thread is waited for. The record is published under the record mutex (the model context's lock
// comes after it).
#pragma once

#include "devices/config/ScriptRegistry.h"
#include "foundation/json/JsonFields.h"
#include "scripting/LuaThread.h"
#include "web/model/WebSetting.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace Common {
class AppLogFileTee;
}
namespace UtilsCpp {
class JsonVal;
}

namespace ZxLua {
class LuaExecutor;
}

namespace LuaMod {

// One script as the snapshot of the registry shows it.
using LuaScriptInfo = platform::ScriptRegistry::ScriptInfo;

class LuaScriptFields : public UtilsCpp::CopiedRecord<LuaScriptFields> {
public:
    static constexpr long long STOPPED = 0;
    static constexpr long long RUNNING = 1;
    static constexpr long long ERROR = 2;

    LuaScriptFields();

    std::string label;
    std::string version;
    std::string name;
    long long status = STOPPED;
    std::string error;
    std::string context;
    bool isLocked = false;
    std::string args;
    std::string paramDialog;

private:
    void bind();
};

class LuaScript : public jsonCtrl::WebSettingRw<LuaScriptFields>, public std::enable_shared_from_this<LuaScript> {
public:
    static constexpr const char* DISABLED = "Script is disabled";
    static constexpr const char* NO_HEADER = "header not found";
    static constexpr const char* BAD_HEADER_VALUE = "## Error ##";
    static constexpr const char* EXECUTOR_NAME = "webService";
    // How long executeMethod waits for the script's thread.
    static constexpr unsigned int METHOD_TIMEOUT_MS = 30000;
    // Why a script is not started while a thread of an earlier run, abandoned, still runs.
    static constexpr const char* PREVIOUS_RUN_LIVES = "the previous run of the script has not ended";
    // The bytes each server's copy of the script's log keeps at most (the build setting
    // TOLM_SCRIPT_LOG_BOUND): with a server that does not take them, a script's lines, prints and
    // dumps never fill the disk.
    static const uint64_t LOG_FILE_BOUND;

    // Reads the header; never throws for a bad script: see isValid, the record's status and error.
    // With `keepLoaded`, the state the header was read from is kept for the next enableScript,
    // which then starts on it instead of running the main chunk again: an import that enables
    // its script runs the script's top level once. dropLoadedState lets it go.
    LuaScript(const std::string& name, const std::string& path, int logModule,
              unsigned int initMs = ZxLua::LuaThread::INIT_TIMEOUT_MS,
              unsigned int stopMs = ZxLua::LuaThread::STOP_TIMEOUT_MS, unsigned int methodMs = METHOD_TIMEOUT_MS,
              bool keepLoaded = false);
    ~LuaScript() override;

    bool isValid() const { return m_valid; }
    // The script file now lives at `path` (a staged file installed under its own name).
    void relocate(const std::string& path);
    void dropLoadedState();
    std::string getName();
    std::string getArgs();
    const std::string& getScriptPath() const { return m_scriptPath; }
    bool isEnabled();
    bool isLocked();
    LuaScriptInfo getInfo();
    // The record's JSON, without "context" when `withContext` is false (the REST forms).
    std::shared_ptr<UtilsCpp::JsonVal> toJson(bool withContext);
    std::shared_ptr<Common::AppLogFileTee> getScriptLog() const { return m_scriptLog; }

    // AlreadyDoneException "Context already initialized" when a thread runs; a failed start shows
    // in the record (status 2, error) and isEnabled tells whether a thread stayed.
    void enableScript(const std::string* args);
    // NotInitializedException "Context not initialized" when no thread runs.
    void disableScript(bool* zombie, bool quiet);
    // disableScript in steps (see LuaThread), for stops under shared deadlines.
    // beginDisable queues the stop and hands out the thread (empty when none runs); the caller
    // waits as LuaThread says and hands the outcome to finishDisable.
    std::shared_ptr<ZxLua::LuaThread> beginDisable();
    void finishDisable(std::shared_ptr<ZxLua::LuaThread> stopped, const std::string& error, int code, bool* zombie,
                       bool quiet);
    void changeScriptState(bool* zombie);
    // InvalidStateException "Context currently initialized" while running.
    void setScriptArgs(const std::string& args);
    // The first step of a deletion: stops a running script, announces it as deleted, removes its
    // logs, data file, virtual device and that device's definition file. The script file and the
    // registry's entry are the registry's.
    void prepareDelete(bool* zombie);

    // Calls the script's global function and waits for it (at most the method time limit): "" with
    // the result in `out`, "Script is disabled", or "Error: " + the error text.
    std::string executeMethod(const std::string& method, std::shared_ptr<UtilsCpp::JsonVal> in,
                              std::shared_ptr<UtilsCpp::JsonVal> out);
    // The same without waiting; InvalidStateException "Script is disabled" when no thread runs.
    // The callback, on the script's thread, receives the result's JSON text or an
    // InvalidStateException "Error: " + the error text.
    using Callback = std::function<void(std::future<std::string>)>;
    void executeMethodAsync(const std::string& method, std::shared_ptr<UtilsCpp::JsonVal> in, Callback callback);
    // Queues an executor on the running thread; false (and nothing queued) when no thread runs.
    bool scheduleExecutor(std::shared_ptr<ZxLua::LuaExecutor> executor);
    // The console of the script: starts it when stopped, then reads Lua lines until "quit".
    void interpreter();

    std::string getPath() override { return "scripts." + m_scriptName; }
    // Publishes the record and announces the script as updated to the registry's observers.
    void updateModel();
    std::string setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) override;
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override;

    // Time limits (tests shorten them): init and stop of the thread, and executeMethod.
    void setTimeouts(unsigned int initMs, unsigned int stopMs, unsigned int methodMs);

private:
    void initLua(const std::string& name, const std::string& path, bool keepLoaded);
    void readHeader(ZxLua::LuaContext& context);
    std::shared_ptr<ZxLua::LuaThread> thread();
    std::unique_ptr<ZxLua::LuaThread> makeThread();
    // The record of a thread that ended on its own (the memory limit), if it is still this
    // script's thread.
    void threadFailed(const ZxLua::LuaThread* failed, const std::string& error);

    bool m_valid = false;
    std::string m_scriptName;
    std::string m_scriptPath;
    std::string m_args;
    std::mutex m_threadMutex;
    std::shared_ptr<ZxLua::LuaThread> m_thread;
    std::unique_ptr<ZxLua::LuaThread> m_loaded; // under m_threadMutex: a loaded state not yet started
    std::shared_ptr<Common::AppLogFileTee> m_scriptLog;
    int m_logModule;
    std::mutex m_recordMutex;
    unsigned int m_initTimeoutMs = ZxLua::LuaThread::INIT_TIMEOUT_MS;
    unsigned int m_stopTimeoutMs = ZxLua::LuaThread::STOP_TIMEOUT_MS;
    unsigned int m_methodTimeoutMs = METHOD_TIMEOUT_MS;
};

} // namespace LuaMod
