// ZxLua::LuaThread: the thread of one enabled script, named "luaExecutor". It owns the script's
// LuaContext and is the only thread that touches its Lua state: everything the script runs is an
// executor taken from its queue. When nothing is queued it calls "wsHalfTick" about twice a second
// and "wsTick" about once a second.
//
// Ownership: made and destroyed by the script object; the context is shared with callers that
// read it. Locking: the mutex guards the current executor and the pending executors; it is never
// held while Lua code runs; the order is this mutex, then an executor's state mutex. The stop
// request is atomic and read by the line hook without the mutex. Waiters block on their own event.
//
// A pending executor replaced by a newer one of the same name, or still queued when the thread
// ends, is ended failed (LuaExecutor::NOT_RUN) so that its waiter and listener are released.
#pragma once

#include "foundation/utils/Runnable.h"
#include "foundation/utils/SingleThreadExecutor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Common {
class AppLogFileTee;
}
namespace UtilsCpp {
class Event;
}

namespace ZxLua {

class LuaContext;
class LuaExecutor;

class LuaThread : public UtilsCpp::Runnable {
public:
    static constexpr unsigned int INIT_TIMEOUT_MS = 30000;
    static constexpr unsigned int STOP_TIMEOUT_MS = 30000;
    static constexpr unsigned int WAIT_FOREVER = 0xFFFFFFFF;
    static constexpr const char* TIMEOUT_TEXT = "Failure to execute in expected delay";
    // The longest wait for "wsStop" at a stop: the call it interrupts and "wsStop" itself are
    // then broken, so that a stop takes a few seconds whatever the script runs.
    static constexpr unsigned int STOP_FUNCTION_MS = 3000;
    static unsigned int stopFunctionMs(unsigned int stopMs) { return std::min(stopMs, STOP_FUNCTION_MS); }

    LuaThread(std::string scriptName, std::string path, std::shared_ptr<Common::AppLogFileTee> scriptLog);
    // Stops a started thread and waits for it (see the .cpp for a thread that does not end).
    ~LuaThread() override;

    std::shared_ptr<LuaContext> getLuaContext() const { return m_luaContext; }
    // Makes the state and runs the main chunk ("" on success, else the error text). A thread
    // whose load succeeded starts on that state: enableScript does not run the main chunk again.
    std::string load(int logModule);
    bool isLoaded() const { return m_loaded; }
    // The script file of a loaded thread moved (a staged import installed under its own name).
    void relocate(std::string path) { m_id = std::move(path); }
    const std::string& getId() const { return m_id; }
    // True once the thread is to end, and from a stop request until "wsStop" starts: the call
    // that runs at the request is broken so that "wsStop" runs at once.
    bool isBreakRequested() const { return m_stopRequest.load() || m_breakCurrent.load(); }
    // Whether the thread's work still runs (a thread abandoned after its stop may).
    bool runs() { return m_threadExecutor.IsTaskInProgress(); }
    bool hasErrorMessage() const;
    std::string getErrorMessage() const;
    std::string getTimeoutMessage(const char* method) const;

    // Called on the thread when the script met its memory limit: the thread then takes no more
    // work and ends. Set before the thread starts.
    using FailureListener = std::function<void(const std::string& error)>;
    void setFailureListener(FailureListener listener) { m_failureListener = std::move(listener); }

    void scheduleExecutor(std::shared_ptr<LuaExecutor> executor);
    bool scheduleExecutorAndWaitQuietly(std::shared_ptr<LuaExecutor> executor, unsigned int timeoutMs);

    // (error text, code): code 0, 30027 (init did not end in time) or 30170 (thread did not end).
    std::pair<std::string, int> enableScript(const std::string& args, int logModule);
    std::pair<std::string, int> disableScript();

    // disableScript in steps, so that several threads stop under shared deadlines: queue
    // "wsStop"; wait for it until the deadline (its error or time-out text, "" when it ended
    // well); ask the thread to end; wait for the end until the deadline (0, or 30170 when the
    // thread still runs). A thread never started ends at once.
    using Deadline = std::chrono::steady_clock::time_point;
    void requestStop();
    std::string waitStopFunction(Deadline deadline);
    void terminateThread();
    int waitThreadEnd(Deadline deadline);
    static Deadline deadlineIn(unsigned int ms) {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    unsigned int stopTimeoutMs() const { return m_stopTimeoutMs; }
    std::string interpreter();

    void updateStatus();
    int callMethod();

    void Run() override;
    uint32_t Terminate() override;

    // Time limits of enable, disable and stop (tests shorten them).
    void setTimeouts(unsigned int initMs, unsigned int stopMs) {
        m_initTimeoutMs = initMs;
        m_stopTimeoutMs = stopMs;
    }
    bool isStarted() const { return m_started; }

private:
    void dropPending();
    void endForMemory();

    std::shared_ptr<LuaContext> m_luaContext;
    FailureListener m_failureListener;
    std::mutex m_mutex;
    std::atomic<bool> m_stopRequest{false};
    std::atomic<bool> m_breakCurrent{false};
    bool m_stopping = false; // under m_mutex: a stop was asked, only "wsStop" is taken
    std::shared_ptr<LuaExecutor> m_currentExecutor;
    std::map<std::string, std::shared_ptr<LuaExecutor>> m_pendingExecutors;
    std::string m_id;
    // The queued "wsStop" of a stop in steps and the event its end signals (controller only).
    std::shared_ptr<LuaExecutor> m_stopExecutor;
    std::shared_ptr<UtilsCpp::Event> m_stopEnded;
    unsigned int m_initTimeoutMs = INIT_TIMEOUT_MS;
    unsigned int m_stopTimeoutMs = STOP_TIMEOUT_MS;
    bool m_started = false;
    bool m_loaded = false;
    // Last: it goes first, so the thread has ended before the members it uses go.
    UtilsCpp::SingleThreadExecutor m_threadExecutor{"luaExecutor", 0};
};

} // namespace ZxLua
