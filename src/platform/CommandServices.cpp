#include "platform/CommandServices.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "gateway/System.h"

#include <map>
#include <utility>

namespace platform {

namespace {

constexpr const char* kScriptExecutorName = "webService";

std::mutex g_servicesMutex;
CommandServices g_services;

void FillDefaults(CommandServices& services) {
    if (!services.restartApp)
        services.restartApp = [](unsigned delayMs, const std::string& reason) {
            if (delayMs)
                RestartAppAsync(delayMs, reason);
            else
                RestartAppNotBlocking(reason);
        };
    if (!services.rebootSystem)
        services.rebootSystem = [](unsigned delayMs, const std::string& reason) {
            if (delayMs)
                RebootSystemAsync(delayMs, reason);
            else
                RebootSystem(reason);
        };
    if (!services.factoryReset)
        services.factoryReset = [](unsigned delayMs, const std::string& reason) {
            if (delayMs)
                FactoryResetAsync(delayMs, reason);
            else
                FactoryReset(reason);
        };
}

// The call of each script still waiting for its thread. A newer call ends the older one as
// superseded here, whatever the script module does with it, so every request gets its answer.
std::mutex g_pendingMutex;
std::map<std::string, std::weak_ptr<ScriptMethodCall>> g_pendingCalls;

void SupersedePending(const std::string& scriptName, const std::shared_ptr<ScriptMethodCall>& newer) {
    std::shared_ptr<ScriptMethodCall> older;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        for (auto it = g_pendingCalls.begin(); it != g_pendingCalls.end();)
            it = it->second.expired() ? g_pendingCalls.erase(it) : std::next(it);
        auto& slot = g_pendingCalls[scriptName];
        older = slot.lock();
        slot = newer;
    }
    if (older)
        older->supersede();
}

void RunBuiltIn(CommandOrigin origin, const SiRpcRequest& request, UtilsCpp::SerializeExecutor2* executor,
                RpcResultCallback callback) {
    Command command =
        MakeCommand(origin, request.m_methodName, request.m_parameters, request.m_flag, executor->GetLogChannel());
    U_ASSERT(command);
    if (!command)
        throw UtilsCpp::NotImplementedException("Unknown command : " + request.m_methodName);
    executor->ExecuteWithCallback(std::move(command), std::move(callback));
}

// The future of a finished script call, as the callers of a built-in command get it.
std::future<std::string> ReplyOf(const ScriptMethodCall& call) {
    std::promise<std::string> promise;
    if (call.failed()) {
        promise.set_exception(std::make_exception_ptr(UtilsCpp::InvalidStateException("Error: " + call.errorText())));
    } else {
        promise.set_value(call.status() ? call.status()->toJson(0) : std::string("null"));
    }
    return promise.get_future();
}

void RunScriptMethod(const SiRpcRequest& request, RpcResultCallback callback) {
    auto scripts = commandServices().scripts;
    if (!scripts)
        throw UtilsCpp::NotAuthorizedException("Invoke script method not allowed here");
    auto script = scripts->getScript(request.m_scriptName);
    if (!script)
        throw UtilsCpp::InvalidStateException(request.m_scriptName + " is absent");
    if (!script->isRunning())
        throw UtilsCpp::InvalidStateException("Script is disabled");
    auto call = std::make_shared<ScriptMethodCall>(kScriptExecutorName, request.m_methodName, request.m_parameters);
    call->addTerminationListener(
        [callback = std::move(callback)](ScriptMethodCall& ended) { callback(ReplyOf(ended)); });
    script->scheduleExecutor(call);
    SupersedePending(request.m_scriptName, call);
}

} // namespace

ScriptMethodCall::ScriptMethodCall(std::string executorName, std::string functionName,
                                   std::shared_ptr<UtilsCpp::JsonVal> params)
    : m_executorName(std::move(executorName)), m_functionName(std::move(functionName)),
      m_parameters(std::move(params)) {}

void ScriptMethodCall::addTerminationListener(std::function<void(ScriptMethodCall&)> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    U_ASSERT(!m_listener);
    if (!m_listener)
        m_listener = std::move(listener);
}

bool ScriptMethodCall::begin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != PENDING)
        return false;
    m_state = RUNNING;
    return true;
}

void ScriptMethodCall::succeed(std::shared_ptr<UtilsCpp::JsonVal> status) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == ENDED)
            return;
        m_status = std::move(status);
    }
    end();
}

void ScriptMethodCall::fail(std::string errorText) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == ENDED)
            return;
        m_failed = true;
        m_errorText = std::move(errorText);
    }
    end();
}

bool ScriptMethodCall::supersede() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != PENDING)
            return false;
        m_failed = true;
        m_errorText = kSuperseded;
    }
    end();
    return true;
}

void ScriptMethodCall::end() {
    std::function<void(ScriptMethodCall&)> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = ENDED;
        listener = std::move(m_listener);
        m_listener = nullptr;
    }
    if (listener)
        listener(*this);
}

CommandServices installCommandServices(CommandServices services) {
    FillDefaults(services);
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    std::swap(g_services, services);
    return services;
}

CommandServices commandServices() {
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    FillDefaults(g_services);
    return g_services;
}

Command MakeCommand(CommandOrigin origin, const std::string& name, std::shared_ptr<UtilsCpp::JsonVal> params,
                    uint8_t flag, int logModule) {
    auto factory = commandServices().makeCommand;
    if (!factory)
        throw UtilsCpp::NotImplementedException("Unknown command : " + name);
    return factory(origin, name, std::move(params), flag, logModule);
}

void executeRpcRequestAsync(CommandOrigin origin, const SiRpcRequest& request, UtilsCpp::SerializeExecutor2* executor,
                            RpcResultCallback callback) {
    if (request.isCommand()) {
        U_ASSERT(executor);
        if (!executor)
            throw UtilsCpp::NotInitializedException("No command executor");
        RunBuiltIn(origin, request, executor, std::move(callback));
        return;
    }
    RunScriptMethod(request, std::move(callback));
}

} // namespace platform
