/*
 * Carries one unit of Lua work from its start to its recorded outcome. The runLua() variants put a
 * script function with its JSON argument, or a loaded console line, on the Lua stack and go
 * through luaPCall(), which turns a failed call into an error flag and text. executionEnded() then
 * seals the outcome and calls the listener, while the locked getters let other threads read the
 * result. The call mutex and the state mutex guard separate fields; where both are held, the call
 * mutex is taken first.
 */
#include "scripting/LuaExecutor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

LuaExecutor::LuaExecutor(std::string name) : m_name(std::move(name)) {
    preRun();
}

LuaExecutor::~LuaExecutor() = default;

// Resets the flags of a run but leaves m_ended alone, so an executor that has ended stays ended.
// Code that needs both mutexes must lock them in this order, or two threads can deadlock.
void LuaExecutor::preRun() {
    std::lock_guard call(m_callMutex);
    std::lock_guard state(m_stateMutex);
    m_callPending = false;
    m_error = false;
    m_cancelled = false;
}

void LuaExecutor::addTerminationListener(std::function<void()> listener) {
    U_ASSERT(!m_listener);
    m_listener = std::move(listener);
}

// The state lock is released before the listener runs, so the listener can call hasEnded() or
// getErrorText(), which lock the same non-recursive mutex. `error` overwrites whatever flag
// setError() left.
void LuaExecutor::executionEnded(LuaContext*, bool error) {
    {
        std::lock_guard state(m_stateMutex);
        if (m_ended)
            return;
        m_ended = true;
        m_error = error;
    }
    if (!m_listener)
        return;
    try {
        m_listener();
    } catch (const std::exception& e) {
        U_LogErr(0, "Exception invoking quietly : %s\n", e.what());
    }
}

void LuaExecutor::endUnrun(const std::string& reason) {
    // The text is stored first, so a listener that reads it finds the reason.
    setError(reason);
    executionEnded(nullptr, true);
}

void LuaExecutor::setError(const std::string& text) {
    std::lock_guard state(m_stateMutex);
    m_errorText = text;
    m_error = true;
}

// True does not mean success: a failed call also returns true, and callers learn of the failure
// from the error flag.
bool LuaExecutor::luaPCall(LuaContext* context, bool optional, int nargs, int nresults, int errfunc) {
    lua_State* L = context->getState();
    const bool wasArmed = context->armMemoryLimit(true);
    int status = lua_pcallk(L, nargs, nresults, errfunc, 0, nullptr);
    // The former setting is put back rather than switched off, so a nested call does not disarm
    // the limit of the call around it.
    context->armMemoryLimit(wasArmed);
    std::shared_ptr<LuaException> raised = context->takePendingException();
    if (status == LUA_OK && context->memoryExhausted()) {
        // The script caught its own memory error: it ends all the same.
        lua_pushstring(L, context->memoryLimitText().c_str());
        setError(context->logLuaError());
        return true;
    }
    if (status == LUA_OK)
        return true;
    context->describeMemoryError(status);
    // A kept C++ exception outranks the Lua error value, which only stands in for it.
    if (raised) {
        context->log(raised->what());
        setError(raised->what());
        return true;
    }
    // The absent optional function leaves the error flag and text untouched.
    if (optional && context->getIsErrorUnknownMethod())
        return false;
    setError(context->logLuaError());
    return true;
}

void LuaExecutor::updateStatus(LuaContext* context) {
    std::shared_ptr<UtilsCpp::JsonVal> status = context->luaToJson();
    std::lock_guard call(m_callMutex);
    m_status = std::move(status);
}

int LuaExecutor::callMethod(LuaContext* context) {
    std::shared_ptr<UtilsCpp::JsonVal> request = context->luaToJson();
    {
        std::lock_guard call(m_callMutex);
        m_callRequest = std::move(request);
        m_callPending = true;
    }
    while (true) {
        bool cancelled;
        {
            // The cancel flag is copied and its mutex released before the call mutex is taken, so
            // this loop never holds both.
            std::lock_guard state(m_stateMutex);
            cancelled = m_cancelled;
        }
        std::shared_ptr<UtilsCpp::JsonVal> answer;
        {
            std::lock_guard call(m_callMutex);
            if (!m_callPending)
                answer = m_callAnswer;
            else if (cancelled)
                return 0;
            else
                answer = nullptr;
            if (!m_callPending)
                return context->jsonToLua(answer);
        }
        U_Sleep(10);
    }
}

void LuaExecutor::cancel() {
    std::lock_guard state(m_stateMutex);
    m_cancelled = true;
}

bool LuaExecutor::isTerminatedWithError() {
    std::lock_guard state(m_stateMutex);
    return m_error;
}

std::string LuaExecutor::getErrorText() {
    std::lock_guard state(m_stateMutex);
    return m_errorText;
}

std::shared_ptr<UtilsCpp::JsonVal> LuaExecutor::getStatus() {
    std::lock_guard call(m_callMutex);
    return m_status;
}

bool LuaExecutor::hasEnded() {
    std::lock_guard state(m_stateMutex);
    return m_ended;
}

LuaExecutorMethod::LuaExecutorMethod(std::string name, std::string function,
                                     std::shared_ptr<UtilsCpp::JsonVal> parameters)
    : LuaExecutor(std::move(name)), m_function(std::move(function)), m_parameters(std::move(parameters)) {}

bool LuaExecutorMethod::runLua(LuaContext* context) {
    return callFunction(context, false);
}

bool LuaExecutorOptionalMethod::runLua(LuaContext* context) {
    return callFunction(context, true);
}

// Only functions the script defines can be called by name: a library function ("dofile", "os")
// or the script's own non-function globals are refused before Lua is entered.
bool LuaExecutorMethod::callFunction(LuaContext* context, bool optional) {
    lua_State* L = context->getState();
    if (L == nullptr) {
        setError("Context not started");
        return true;
    }
    if (!context->isScriptFunction(m_function)) {
        std::string text = "Method " + m_function + " is not a function of the script";
        context->log(text);
        setError(text);
        return true;
    }
    // lua_pcallk expects the function below its arguments, so this order is fixed; the parameters
    // travel as a single argument.
    context->pushRawGlobal(m_function);
    context->jsonToLua(m_parameters);
    luaPCall(context, optional, 1, LUA_MULTRET, 0);
    // The status has to be taken before lua_settop() drops the results.
    context->updateStatus();
    lua_settop(L, 0);
    return isTerminatedWithError();
}

LuaExecutorInterpreter::LuaExecutorInterpreter(std::string name, std::string line)
    : LuaExecutor(std::move(name)), m_line(std::move(line)) {}

bool LuaExecutorInterpreter::runLua(LuaContext* context) {
    lua_State* L = context->getState();
    if (L == nullptr) {
        m_output = "Context not started";
        return false;
    }
    // Mode "t" accepts source text only, so a precompiled chunk is refused as a load error.
    if (luaL_loadbufferx(L, m_line.data(), m_line.size(), "=stdin", "t") == LUA_OK)
        luaPCall(context, false, 0, LUA_MULTRET, 0);
    else
        setError(context->logLuaError());
    std::string output;
    while (lua_gettop(L) > 0) {
        output += context->luaToJson()->toJson(0) + "\n";
        lua_pop(L, 1);
    }
    m_output = std::move(output);
    return isTerminatedWithError();
}

} // namespace ZxLua
