#include "foundation/utils/SingleThreadExecutor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"

#include <mutex>
#include <utility>

namespace UtilsCpp {

namespace {

// An idle thread returns at once when let go; this bounds a thread held up by the system.
constexpr unsigned kThreadEndLimitMs = 5000;

} // namespace

// The thread's body: waits for a task, runs it, says it has returned, and waits for the next
// until it is let go; a thread of one task ends after it. A task is handed only once the previous
// one has returned.
class SingleThreadExecutor::Worker : public RootRunnable<Event> {
public:
    Worker(const std::string& name, int logModule, bool once) : m_name(name), m_logModule(logModule), m_once(once) {}

    void Run() override {
        const int handles[2] = {GetStopEvent().GetWaitHandle(), m_handed.GetWaitHandle()};
        for (;;) {
            int err = 0;
            const int index = U_WaitOneNG(handles, 2, U_INFINITE_TIMEOUT, &err);
            if (index == 0)
                return;
            if (index == 1) {
                RunHanded();
                if (m_once)
                    return;
                continue;
            }
            U_ASSERT_MSG("wait of %s failed (%d)", m_name.c_str(), err);
            // A failing wait would fail again at once: pause, still watching the stop.
            if (GetStopEvent().WaitQuietly(100))
                return;
        }
    }

    void Hand(Runnable* task) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_task = task;
        m_returned.Reset();
        m_handed.SignalAll();
    }

    // True once the task handed last has returned (or when none was handed).
    bool Returned(unsigned int timeoutMs) const { return m_returned.WaitQuietly(timeoutMs); }

private:
    void RunHanded() {
        Runnable* task = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            task = m_task;
            m_task = nullptr;
            m_handed.Reset();
        }
        if (task != nullptr)
            (void)Thread::RunLogged(*task, m_name, m_logModule);
        // From here on the task belongs to the executor again, which may delete it at once.
        m_returned.SignalAll();
    }

    const std::string m_name;
    const int m_logModule;
    const bool m_once;
    std::mutex m_mutex;
    Runnable* m_task = nullptr;
    Event m_handed;
    Event m_returned{true};
};

SingleThreadExecutor::SingleThreadExecutor(std::string name, int logModule, Threads threads)
    : m_name(std::move(name)), m_logModule(logModule), m_keepThread(threads == Threads::KEPT),
      m_startTick(U_GetTickCount64()) {}

SingleThreadExecutor::~SingleThreadExecutor() {
    if (m_task) {
        U_LogErr(static_cast<unsigned>(m_logModule), "[%s] thread of %s not joined\r\n", "~SingleThreadExecutor",
                 m_name.c_str());
        // Letting the thread go under a running task would leave it behind, still using the task:
        // let the task end first, within the time it asks for.
        if (!Ended(0) && !Ended(m_task->Terminate())) {
            // The thread still uses the task: both stay, as a thread left running does.
            U_LogErr(static_cast<unsigned>(m_logModule), "[%s] ... so the task of %s is left running\r\n",
                     "~SingleThreadExecutor", m_name.c_str());
            (void)m_task.release();
            (void)m_thread.release();
            return;
        }
        m_task.reset();
    }
    (void)EndThread();
}

void SingleThreadExecutor::Execute(Runnable* task) {
    if (task == nullptr)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(Task(task, TaskDeleter(false)));
}

void SingleThreadExecutor::Execute(std::unique_ptr<Runnable> task) {
    // Taken over here, so that a refused task is destroyed before the exception leaves Execute.
    Task owned(task.release(), TaskDeleter(true));
    if (!owned)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(std::move(owned));
}

void SingleThreadExecutor::DoExecute(Task task) {
    if (m_disabled)
        throw NotAuthorizedException(GetStdExceptionMsg("DoExecute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    if (!Collect(0))
        throw TryAgainException(GetStdExceptionMsg("DoExecute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    if (!m_thread) {
        // Should the start fail, the thread object goes with the exception (the task with it).
        auto worker = std::make_unique<Worker>(m_name, m_logModule, !m_keepThread);
        Worker* raw = worker.get();
        auto thread = std::make_unique<Thread>(std::move(worker), m_name.c_str(), m_logModule);
        thread->Start();
        m_worker = raw;
        m_thread = std::move(thread);
    }
    m_task = std::move(task);
    m_startTick = U_GetTickCount64();
    m_worker->Hand(m_task.get());
}

bool SingleThreadExecutor::Ended(unsigned int timeoutMs) {
    return m_keepThread ? m_worker->Returned(timeoutMs) : m_thread->WaitQuietly(timeoutMs);
}

bool SingleThreadExecutor::Collect(unsigned int timeoutMs) {
    if (!m_task)
        return true;
    if (!Ended(timeoutMs))
        return false;
    m_task.reset();
    if (!m_keepThread) {
        m_thread.reset();
        m_worker = nullptr;
    }
    return true;
}

bool SingleThreadExecutor::EndThread() {
    if (!m_thread)
        return true;
    m_worker->Terminate();
    if (!m_thread->WaitQuietly(kThreadEndLimitMs)) {
        U_LogErr(static_cast<unsigned>(m_logModule), "[%s] thread of %s did not end within %u ms\r\n", "EndThread",
                 m_name.c_str(), kThreadEndLimitMs);
        // Destroying its object would take the body from under the thread.
        (void)m_thread.release();
        m_worker = nullptr;
        return false;
    }
    m_thread.reset();
    m_worker = nullptr;
    return true;
}

void SingleThreadExecutor::Disable() {
    if (m_disabled)
        throw AlreadyDoneException(GetStdExceptionMsg("Disable", __FILE__, __LINE__, nullptr, m_name.c_str()));
    m_disabled = true;
}

unsigned SingleThreadExecutor::TerminateTasks() {
    return m_task ? m_task->Terminate() : 0;
}

bool SingleThreadExecutor::WaitForTasks(unsigned int timeoutMs) {
    if (!Collect(timeoutMs))
        return false;
    // A disabled executor takes no more tasks: its thread is not kept waiting for one.
    if (m_disabled)
        (void)EndThread();
    return true;
}

bool SingleThreadExecutor::IsTaskInProgress(uint32_t* elapsedMs) {
    if (elapsedMs != nullptr)
        *elapsedMs = 0;
    if (Collect(0))
        return false;
    if (elapsedMs != nullptr)
        *elapsedMs = U_TickElapsed(static_cast<uint32_t>(m_startTick), U_GetTickCount());
    return true;
}

} // namespace UtilsCpp
