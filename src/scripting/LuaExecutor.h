// ZxLua::LuaExecutor and its kinds: one unit of Lua work for one script (call a function of the
// script, call it only when the script defines it, run one console line), made on any thread and
// run on the script's ZxLua::LuaThread, which carries the outcome back (error flag and text, the
// function's last result as JSON, a termination listener).
//
// Ownership: shared; the thread's queue, its current slot and each waiter hold shares. Locking:
// the call mutex guards the status and the call request, the state mutex the cancel and error flags
// and the error text. Neither is held while Lua code or the listener runs. An executor ends once:
// run, or dropped unrun (replaced in the queue, or still queued when the thread stops), which ends
// it failed so that a waiter is released.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace ZxLua {

class LuaContext;

class LuaExecutor {
public:
    static constexpr const char* NOT_RUN = "Call dropped before it ran";

    explicit LuaExecutor(std::string name);
    virtual ~LuaExecutor();
    LuaExecutor(const LuaExecutor&) = delete;
    LuaExecutor& operator=(const LuaExecutor&) = delete;

    // Runs the work on the Lua thread; true when the run failed.
    virtual bool runLua(LuaContext* context) = 0;

    const std::string& getName() const { return m_name; }
    void preRun();
    // Installs the one listener ("!m_listener" is checked; a second replaces the first).
    void addTerminationListener(std::function<void()> listener);
    // Records the outcome and calls the listener; only the first call per executor counts.
    void executionEnded(LuaContext* context, bool error);
    // Ends an executor that never ran, as failed with NOT_RUN (or `reason`).
    void endUnrun(const std::string& reason = NOT_RUN);
    // The protected call of the function and arguments already pushed; false only when an optional
    // function is absent.
    bool luaPCall(LuaContext* context, bool optional, int nargs, int nresults, int errfunc);
    void updateStatus(LuaContext* context);
    int callMethod(LuaContext* context);
    // Set by the thread's Terminate while this executor runs.
    void cancel();

    bool isTerminatedWithError();
    std::string getErrorText();
    std::shared_ptr<UtilsCpp::JsonVal> getStatus();
    bool hasEnded();

protected:
    void setError(const std::string& text);

private:
    std::string m_name;
    std::mutex m_callMutex;
    std::shared_ptr<UtilsCpp::JsonVal> m_status;
    bool m_callPending = false;
    std::shared_ptr<UtilsCpp::JsonVal> m_callRequest;
    std::shared_ptr<UtilsCpp::JsonVal> m_callAnswer;
    std::mutex m_stateMutex;
    bool m_cancelled = false;
    std::string m_errorText;
    bool m_error = false;
    bool m_ended = false;
    std::function<void()> m_listener;
};

// Calls a global function of the script; an undefined one is an error.
class LuaExecutorMethod : public LuaExecutor {
public:
    LuaExecutorMethod(std::string name, std::string function, std::shared_ptr<UtilsCpp::JsonVal> parameters);
    bool runLua(LuaContext* context) override;

protected:
    bool callFunction(LuaContext* context, bool optional);

private:
    std::string m_function;
    std::shared_ptr<UtilsCpp::JsonVal> m_parameters;
};

// Calls a global function of the script when the script defines it.
class LuaExecutorOptionalMethod : public LuaExecutorMethod {
public:
    using LuaExecutorMethod::LuaExecutorMethod;
    bool runLua(LuaContext* context) override;
};

// Runs one console line; the values it leaves become lines of compact JSON, the last value first.
class LuaExecutorInterpreter : public LuaExecutor {
public:
    LuaExecutorInterpreter(std::string name, std::string line);
    bool runLua(LuaContext* context) override;
    const std::string& getOutput() const { return m_output; }

private:
    std::string m_line;
    std::string m_output;
};

} // namespace ZxLua
