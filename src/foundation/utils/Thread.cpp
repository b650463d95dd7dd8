#include "foundation/utils/Thread.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"

#include <cerrno>

namespace UtilsCpp {

namespace {

// The system's default stack size.
constexpr unsigned DEFAULT_STACK_SIZE = 0;

} // namespace

Thread::Thread(Runnable* runnable, const char* name, int logModule, bool light)
    : m_thread{}, m_name(name != nullptr ? name : ""), m_logModule(logModule),
      m_runnable(runnable, RunnableDeleter{false}) {
    if (runnable == nullptr)
        throw InvalidArgumentException("Thread", __FILE__, __LINE__);
    int ret = U_ThreadInit(&m_thread, light ? ThreadRoutineLight : ThreadRoutine, this, DEFAULT_STACK_SIZE);
    if (ret != 0)
        throw SystemException(ret, "Thread", __FILE__, __LINE__);
}

// The delegated constructor borrows the task; until it has succeeded the parameter still owns it,
// so a failed construction deletes the task.
Thread::Thread(std::unique_ptr<Runnable> runnable, const char* name, int logModule, bool light)
    : Thread(runnable.get(), name, logModule, light) {
    m_runnable.get_deleter().owned = true;
    runnable.release();
}

Thread::~Thread() {
    int ret = U_ThreadClean(&m_thread);
    if (ret == 0)
        return;
    U_LogErr(static_cast<unsigned>(m_logModule), "[%s] U_ThreadClean (%d) for thread %s\r\n", "~Thread", ret,
             m_name.c_str());
    if (m_runnable.get_deleter().owned)
        U_LogErr(static_cast<unsigned>(m_logModule), "[%s] ... so Runnable not deallocated for thread %s\r\n",
                 "~Thread", m_name.c_str());
    // The thread may still run the task: leave it alive.
    (void)m_runnable.release();
}

void Thread::Start() {
    int ret = U_ThreadStart(&m_thread);
    if (ret != 0)
        throw SystemException(ret, UTILS_LOCATION);
    // An empty name would blank the kernel name; the thread keeps its creator's then.
    if (m_name.empty())
        return;
    ret = U_ThreadSetName(&m_thread, m_name.c_str());
    if (ret == 0)
        return;
    if (ret == ENOENT || ret == ESRCH) {
        // The task has already returned and the system no longer knows the thread (ENOENT), or
        // the thread was leaving the system as it was named (ESRCH).
        U_ASSERT(WaitQuietly(0));
        return;
    }
    U_ASSERT_MSG("U_ThreadSetName(%s) %u", m_name.c_str(), static_cast<unsigned>(ret));
}

bool Thread::WaitQuietly(unsigned int timeoutMs) const {
    int err = 0;
    bool b = U_ThreadWaitEx(&m_thread, timeoutMs, nullptr, &err);
    U_ASSERT(b || err == EWTIMEDOUT);
    return b;
}

bool Thread::WaitQuietly(unsigned int timeoutMs, int* status) {
    U_ASSERT(status != NULL);
    int err = 0;
    bool b = U_ThreadWaitEx(&m_thread, timeoutMs, status, &err);
    U_ASSERT(b || err == EWTIMEDOUT);
    return b;
}

unsigned Thread::TerminateTask() {
    U_ASSERT(m_runnable.get() != NULL);
    if (m_runnable.get() == nullptr)
        return 0;
    return m_runnable->Terminate();
}

int Thread::GetWaitHandle() const {
    return U_ThreadGetWaitHandle(&m_thread);
}

void Thread::Reset() {
    int ret = U_ThreadClean(&m_thread);
    if (ret != 0)
        throw SystemException(ret, UTILS_LOCATION);
    ret = U_ThreadInit(&m_thread, ThreadRoutine, this, DEFAULT_STACK_SIZE);
    if (ret != 0)
        throw SystemException(ret, UTILS_LOCATION);
}

void Thread::CreateDetached(void* (*routine)(void*), void* arg, const char* name) {
    int ret = U_ThreadCreateDetached(routine, arg, DEFAULT_STACK_SIZE, name);
    if (ret != 0)
        throw SystemException(ret, UTILS_LOCATION);
}

int Thread::RunLogged(Runnable& task, const std::string& name, int logModule) {
    const unsigned module = static_cast<unsigned>(logModule);
    try {
        task.Run();
        return 0;
    } catch (const ExceptionRoot& e) {
        U_LogErr(module, "[%s] Exception in thread %s : %s\r\n", "ThreadRoutine", name.c_str(), e.what());
        return e.GetCode();
    } catch (const std::exception& e) {
        U_LogErr(module, "[%s] Exception in thread %s : %s\r\n", "ThreadRoutine", name.c_str(), e.what());
        return -1;
    } catch (...) {
        U_LogErr(module, "[%s] Unknown exception in thread %s\r\n", "ThreadRoutine", name.c_str());
        return -1;
    }
}

// After Run the object is not touched: its owner may already be destroying it.
int Thread::ThreadRoutine(void* thread) {
    U_ASSERT(thread != NULL);
    if (thread == nullptr)
        return -1;
    Thread* tmp = static_cast<Thread*>(thread);
    const int logModule = tmp->m_logModule;
    std::string name;
    try {
        name = tmp->m_name;
    } catch (...) {
        U_LogErr(static_cast<unsigned>(logModule), "[%s] Unknown exception in thread %s\r\n", "ThreadRoutine", "");
        return -1;
    }
    U_ASSERT(tmp->m_runnable.get() != NULL);
    if (tmp->m_runnable.get() == nullptr)
        return -1;
    return RunLogged(*tmp->m_runnable, name, logModule);
}

int Thread::ThreadRoutineLight(void* thread) {
    U_ASSERT(thread != NULL);
    if (thread == nullptr)
        return -1;
    Thread* tmp = static_cast<Thread*>(thread);
    U_ASSERT(tmp->m_runnable.get() != NULL);
    if (tmp->m_runnable.get() == nullptr)
        return -1;
    tmp->m_runnable->Run();
    return 0;
}

} // namespace UtilsCpp
