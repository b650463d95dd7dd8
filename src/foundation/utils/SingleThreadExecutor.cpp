#include "foundation/utils/SingleThreadExecutor.h"

#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <utility>

namespace UtilsCpp {

SingleThreadExecutor::SingleThreadExecutor(std::string name, int logModule)
    : m_name(std::move(name)), m_logModule(logModule), m_startTick(U_GetTickCount64()) {}

SingleThreadExecutor::~SingleThreadExecutor() {
    if (!m_thread)
        return;
    U_LogErr(static_cast<unsigned>(m_logModule), "[%s] thread of %s not joined\r\n", "~SingleThreadExecutor",
             m_name.c_str());
    // Destroying the thread object under a running task would leave the thread behind, still using
    // the task: let the task end first, within the time it asks for.
    if (!m_thread->WaitQuietly(0))
        m_thread->WaitQuietly(m_thread->TerminateTask());
    m_thread.reset();
}

void SingleThreadExecutor::Execute(Runnable* task) {
    if (task == nullptr)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(task);
}

void SingleThreadExecutor::Execute(std::unique_ptr<Runnable> task) {
    // Taken over here, so that a refused task is destroyed before the exception leaves Execute.
    std::unique_ptr<Runnable> owned = std::move(task);
    if (!owned)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(std::move(owned));
}

template <class Task> void SingleThreadExecutor::DoExecute(Task&& task) {
    if (m_disabled)
        throw NotAuthorizedException(GetStdExceptionMsg("DoExecute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    if (m_thread) {
        if (!m_thread->WaitQuietly(0))
            throw TryAgainException(GetStdExceptionMsg("DoExecute", __FILE__, __LINE__, nullptr, m_name.c_str()));
        m_thread.reset();
    }
    // Should the start fail, the new thread object goes with the exception (an owned task with it).
    auto thread = std::make_unique<Thread>(std::forward<Task>(task), m_name.c_str(), m_logModule);
    thread->Start();
    m_thread = std::move(thread);
    m_startTick = U_GetTickCount64();
}

void SingleThreadExecutor::Disable() {
    if (m_disabled)
        throw AlreadyDoneException(GetStdExceptionMsg("Disable", __FILE__, __LINE__, nullptr, m_name.c_str()));
    m_disabled = true;
}

unsigned SingleThreadExecutor::TerminateTasks() {
    return m_thread ? m_thread->TerminateTask() : 0;
}

bool SingleThreadExecutor::WaitForTasks(unsigned int timeoutMs) {
    if (!m_thread)
        return true;
    if (!m_thread->WaitQuietly(timeoutMs))
        return false;
    m_thread.reset();
    return true;
}

bool SingleThreadExecutor::IsTaskInProgress(uint32_t* elapsedMs) {
    if (elapsedMs != nullptr)
        *elapsedMs = 0;
    if (!m_thread)
        return false;
    if (m_thread->WaitQuietly(0)) {
        m_thread.reset();
        return false;
    }
    if (elapsedMs != nullptr)
        *elapsedMs = U_TickElapsed(static_cast<uint32_t>(m_startTick), U_GetTickCount());
    return true;
}

} // namespace UtilsCpp
