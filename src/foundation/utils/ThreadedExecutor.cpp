#include "foundation/utils/ThreadedExecutor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Event.h"
#include "foundation/base/Log.h"
#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"

#include <algorithm>
#include <utility>

namespace UtilsCpp {

ThreadedExecutor::ThreadedExecutor(unsigned short maxThreads, const char* name, int logModule)
    : m_maxThreads(maxThreads), m_name(name != nullptr ? name : ""), m_logModule(logModule) {
    if (maxThreads > U_WAIT_MAX_OBSERVABLE) {
        U_ASSERT_MSG("[%s] max threads exceeds U_WAIT_MAX_OBSERVABLE (%d)", "ThreadedExecutor", U_WAIT_MAX_OBSERVABLE);
        throw InvalidArgumentException(GetStdExceptionMsg("ThreadedExecutor", __FILE__, __LINE__));
    }
}

ThreadedExecutor::~ThreadedExecutor() {
    if (m_threads.empty())
        return;
    U_LogErr(static_cast<unsigned>(m_logModule), "[%s] %zu threads of %s not joined\r\n", "~ThreadedExecutor",
             m_threads.size(), m_name.c_str());
    // Destroying a thread object under a running task would leave the thread behind, still using
    // the task: let the tasks end first, within the time they ask for.
    unsigned allowance = 0;
    for (auto& t : m_threads)
        if (!t->WaitQuietly(0))
            allowance = std::max(allowance, t->TerminateTask());
    WaitForTasks(allowance);
    m_threads.clear();
}

void ThreadedExecutor::Execute(Runnable* task) {
    if (task == nullptr)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(task);
}

void ThreadedExecutor::Execute(std::unique_ptr<Runnable> task) {
    // Taken over here, so that a refused task is destroyed before the exception leaves Execute.
    std::unique_ptr<Runnable> owned = std::move(task);
    if (!owned)
        throw InvalidArgumentException(GetStdExceptionMsg("Execute", __FILE__, __LINE__, nullptr, m_name.c_str()));
    DoExecute(std::move(owned));
}

template <class Task> void ThreadedExecutor::DoExecute(Task&& task) {
    if (m_disabled)
        throw NotAuthorizedException("DoExecute", __FILE__, __LINE__, m_name);
    CleanThreads(m_maxThreads, m_threads);
    U_ASSERT(m_threads.size() <= m_maxThreads && m_maxThreads <= U_WAIT_MAX_OBSERVABLE);
    if (m_threads.size() >= m_maxThreads)
        throw TryAgainException("DoExecute", __FILE__, __LINE__, m_name);
    std::string threadName = m_name + "_" + std::to_string(m_threadCounter);
    // Should the start fail, the new thread object goes with the exception (an owned task with it)
    // and the counter stays as it was.
    auto thread = std::make_unique<Thread>(std::forward<Task>(task), threadName.c_str(), m_logModule);
    thread->Start();
    m_threads.push_back(std::move(thread));
    ++m_threadCounter;
}

void ThreadedExecutor::Disable() {
    if (m_disabled)
        throw AlreadyDoneException(GetStdExceptionMsg("Disable", __FILE__, __LINE__, nullptr, m_name.c_str()));
    m_disabled = true;
}

unsigned ThreadedExecutor::TerminateTasks() {
    unsigned allowance = 0;
    for (auto& t : m_threads)
        allowance = std::max(allowance, t->TerminateTask());
    return allowance;
}

bool ThreadedExecutor::WaitForTasks(unsigned int timeoutMs) {
    U_ASSERT(m_threads.size() <= m_maxThreads && m_maxThreads <= U_WAIT_MAX_OBSERVABLE);
    if (m_threads.empty())
        return true;
    const uint32_t start = U_GetTickCount();
    int handles[U_WAIT_MAX_OBSERVABLE];
    int nbHandles = 0;
    for (auto& t : m_threads) {
        if (nbHandles == U_WAIT_MAX_OBSERVABLE)
            break;
        handles[nbHandles++] = t->GetWaitHandle();
    }
    U_ASSERT(nbHandles > 0);
    int err = 0;
    if (!U_WaitAllNG(handles, nbHandles, timeoutMs, &err))
        U_ASSERT(err == 0 || err == EWTIMEDOUT);
    // The tasks that ended are collected even when the wait timed out. Their joins get what
    // remains of the limit: a loaded system may take a while to let an ended thread go.
    uint32_t joinLimit = 0;
    if (timeoutMs == U_INFINITE_TIMEOUT) {
        joinLimit = U_INFINITE_TIMEOUT;
    } else {
        const uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        joinLimit = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
    }
    CleanThreads(m_maxThreads, m_threads, joinLimit);
    // A thread that ended right after the limit counts as ended.
    return m_threads.empty();
}

void ThreadedExecutor::CleanThreads(unsigned short maxThreads, Threads& threads, uint32_t joinLimitMs) {
    U_ASSERT(threads.size() <= maxThreads && maxThreads <= U_WAIT_MAX_OBSERVABLE);
    for (size_t i = threads.size(); i-- > 0;) {
        // Only a thread whose end is signalled is joined, within the limit; WaitQuietly asserts
        // any status other than the time-out.
        if (!U_WaitNG(threads[i]->GetWaitHandle(), 0, nullptr))
            continue;
        if (threads[i]->WaitQuietly(joinLimitMs))
            threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

} // namespace UtilsCpp
