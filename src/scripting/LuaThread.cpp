#include "scripting/LuaThread.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Event.h"
#include "scripting/LuaButtons.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaExecutor.h"

#include <cctype>
#include <iostream>
#include <unistd.h>

namespace ZxLua {

namespace {

constexpr const char* STOP_EXECUTOR = "stop";

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

LuaThread::LuaThread(std::string scriptName, std::string path, std::shared_ptr<Common::AppLogFileTee> scriptLog)
    : m_luaContext(std::make_shared<LuaContext>(this, std::move(scriptName), fileNameOf(path), std::move(scriptLog))),
      m_id(std::move(path)) {}

// A thread that outlives its stop would use the members after they go: the destructor then
// waits for it without limit, after saying so (the script object abandons such a thread instead).
LuaThread::~LuaThread() {
    if (m_started) {
        unsigned int limit = m_threadExecutor.TerminateTasks();
        if (!m_threadExecutor.WaitForTasks(limit != 0 ? limit : m_stopTimeoutMs)) {
            U_ASSERT_MSG("b");
            U_LogErr(LuaContext::LOG_MODULE, "Lua thread of %s does not end: waiting for it\n", m_id.c_str());
            m_threadExecutor.WaitForTasks(WAIT_FOREVER);
        }
    }
    // Nothing may reach this thread once its members go: no notification, no button press.
    m_luaContext->unRegisterListeners();
    LuaButtons::getConcreteInstance()->removeAllButtons(m_luaContext.get());
    dropPending();
}

std::string LuaThread::load(int logModule) {
    std::string error = m_luaContext->init(m_id, logModule);
    m_loaded = error.empty();
    return error;
}

bool LuaThread::hasErrorMessage() const {
    U_ASSERT(m_luaContext);
    return !m_luaContext->getLastError().empty();
}

std::string LuaThread::getErrorMessage() const {
    return "[" + m_luaContext->getErrorFileName() + " " + m_luaContext->getCurrentLine() + "] " +
           m_luaContext->getLastError();
}

std::string LuaThread::getTimeoutMessage(const char* method) const {
    return "[" + m_luaContext->getErrorFileName() + " " + method + "] " + TIMEOUT_TEXT;
}

void LuaThread::scheduleExecutor(std::shared_ptr<LuaExecutor> executor) {
    std::shared_ptr<LuaExecutor> replaced;
    {
        std::lock_guard lock(m_mutex);
        // A thread that was asked to stop takes nothing more: the call ends now, unrun.
        if (m_stopRequest)
            replaced = std::move(executor);
        else
            replaced = std::exchange(m_pendingExecutors[executor->getName()], std::move(executor));
    }
    if (replaced)
        replaced->endUnrun();
}

bool LuaThread::scheduleExecutorAndWaitQuietly(std::shared_ptr<LuaExecutor> executor, unsigned int timeoutMs) {
    auto event = std::make_shared<UtilsCpp::Event>(false);
    U_ASSERT(executor);
    executor->addTerminationListener([event] { event->SignalAll(); });
    scheduleExecutor(std::move(executor));
    return event->WaitQuietly(timeoutMs);
}

std::pair<std::string, int> LuaThread::enableScript(const std::string& args, int logModule) {
    if (!m_loaded) {
        std::string error = load(logModule);
        if (!error.empty())
            return {error, 0};
    }
    // Cleared here rather than in Run, so that a stop asked before the thread runs is not lost.
    m_stopRequest = false;
    m_breakCurrent = false;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    m_threadExecutor.Execute(static_cast<UtilsCpp::Runnable*>(this));
    m_started = true;
    auto parameters = std::make_shared<UtilsCpp::JsonVal>();
    if (!args.empty()) {
        if (std::isblank(static_cast<unsigned char>(args[0])))
            U_ASSERT_MSG("!isblank(args[0])");
        parameters->setString(args);
    }
    auto init = std::make_shared<LuaExecutorOptionalMethod>("init", "wsInit", parameters);
    if (!scheduleExecutorAndWaitQuietly(init, m_initTimeoutMs))
        return {getTimeoutMessage("wsInit"), EWTIMEDOUT};
    return {init->isTerminatedWithError() ? getErrorMessage() : "", 0};
}

std::pair<std::string, int> LuaThread::disableScript() {
    requestStop();
    std::string text = waitStopFunction(deadlineIn(stopFunctionMs(m_stopTimeoutMs)));
    if (!m_started)
        return {text, 0};
    terminateThread();
    return {text, waitThreadEnd(deadlineIn(m_stopTimeoutMs))};
}

namespace {

unsigned int msUntil(LuaThread::Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<unsigned int>(left.count()) : 0;
}

} // namespace

void LuaThread::requestStop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_breakCurrent = true;
    m_stopEnded = std::make_shared<UtilsCpp::Event>(false);
    m_stopExecutor = std::make_shared<LuaExecutorOptionalMethod>(STOP_EXECUTOR, "wsStop", nullptr);
    m_stopExecutor->addTerminationListener([event = m_stopEnded] { event->SignalAll(); });
    scheduleExecutor(m_stopExecutor);
}

std::string LuaThread::waitStopFunction(Deadline deadline) {
    U_ASSERT(m_stopExecutor);
    if (!m_stopExecutor)
        return "";
    std::string text;
    if (!m_stopEnded->WaitQuietly(msUntil(deadline)))
        text = getTimeoutMessage("wsStop");
    else if (m_stopExecutor->isTerminatedWithError() && m_stopExecutor->getErrorText() != LuaExecutor::NOT_RUN)
        text = getErrorMessage();
    m_stopExecutor.reset();
    return text;
}

void LuaThread::terminateThread() {
    if (m_started)
        (void)m_threadExecutor.TerminateTasks();
}

int LuaThread::waitThreadEnd(Deadline deadline) {
    if (!m_started)
        return 0;
    if (!m_threadExecutor.WaitForTasks(msUntil(deadline)))
        return EWTHREADRUNNING;
    m_started = false;
    dropPending();
    return 0;
}

std::string LuaThread::interpreter() {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        auto executor = std::make_shared<LuaExecutorInterpreter>("lua", line);
        bool terminated = scheduleExecutorAndWaitQuietly(executor, WAIT_FOREVER);
        if (!terminated)
            U_ASSERT_MSG("terminated");
        if (executor->isTerminatedWithError())
            std::cout << getErrorMessage() << std::endl;
    }
    return "";
}

void LuaThread::updateStatus() {
    std::shared_ptr<LuaExecutor> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_currentExecutor;
    }
    if (current)
        current->updateStatus(m_luaContext.get());
}

int LuaThread::callMethod() {
    std::shared_ptr<LuaExecutor> current;
    {
        std::lock_guard lock(m_mutex);
        current = m_currentExecutor;
    }
    return current ? current->callMethod(m_luaContext.get()) : 0;
}

void LuaThread::Run() {
    unsigned halfTick = 0, tick = 0;
    while (true) {
        std::shared_ptr<LuaExecutor> current;
        {
            std::lock_guard lock(m_mutex);
            m_currentExecutor.reset();
            if (m_stopRequest)
                break;
            if (m_stopping) {
                // Only "wsStop" runs once a stop is asked; the other calls end unrun.
                auto stop = m_pendingExecutors.find(STOP_EXECUTOR);
                if (stop != m_pendingExecutors.end()) {
                    m_breakCurrent = false;
                    m_currentExecutor = std::move(stop->second);
                    m_pendingExecutors.erase(stop);
                }
            } else if (!m_pendingExecutors.empty()) {
                auto first = m_pendingExecutors.begin();
                m_currentExecutor = std::move(first->second);
                m_pendingExecutors.erase(first);
            } else if ((halfTick = (halfTick + 1) % 50) == 0) {
                m_currentExecutor = std::make_shared<LuaExecutorOptionalMethod>("halfTick", "wsHalfTick", nullptr);
            } else if ((tick = (tick + 1) % 100) == 0) {
                m_currentExecutor = std::make_shared<LuaExecutorOptionalMethod>("tick", "wsTick", nullptr);
            }
            current = m_currentExecutor;
        }
        if (!current) {
            usleep(10000);
            continue;
        }
        bool error = true;
        try {
            error = current->runLua(m_luaContext.get());
        } catch (const std::exception& e) {
            U_LogErr(LuaContext::LOG_MODULE, "executor %s: %s\n", current->getName().c_str(), e.what());
        }
        current->executionEnded(m_luaContext.get(), error);
        if (m_luaContext->memoryExhausted()) {
            endForMemory();
            break;
        }
    }
    dropPending();
}

// A state that met its limit may stay full: the script is not run again.
void LuaThread::endForMemory() {
    m_stopRequest = true;
    U_LogErr(LuaContext::LOG_MODULE, "script %s ended: %s\n", m_id.c_str(), m_luaContext->memoryLimitText().c_str());
    if (m_failureListener)
        m_failureListener(getErrorMessage());
}

void LuaThread::dropPending() {
    std::map<std::string, std::shared_ptr<LuaExecutor>> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_pendingExecutors);
    }
    for (auto& [name, executor] : dropped)
        executor->endUnrun();
}

uint32_t LuaThread::Terminate() {
    std::lock_guard lock(m_mutex);
    m_stopRequest = true;
    if (m_currentExecutor)
        m_currentExecutor->cancel();
    return m_stopTimeoutMs;
}

} // namespace ZxLua
