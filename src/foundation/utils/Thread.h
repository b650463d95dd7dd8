// A named operating-system thread that runs one task, and RunTask, which runs a task on a
// standard-library thread after an optional delay.
//
// Whatever escapes the task body is caught and logged with the thread's name (except on a light
// thread, whose task must not throw); the thread then ends normally. The thread's end is a wait
// handle, so it can be watched together with sockets and events.
//
// A thread object is used by one owner thread: Start, WaitQuietly, Reset and the destructor are
// not called concurrently on one object. Whoever destroys it first lets the task end (its
// Terminate, then a wait): a task still running is never deleted.
#pragma once

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Thread.h"
#include "foundation/base/ThreadCpu.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Runnable.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>

namespace UtilsCpp {

class Thread {
public:
    // Borrowed task: the caller keeps it alive until the thread has ended. A null task throws
    // InvalidArgumentException; a failed record set-up throws SystemException. A light thread
    // catches nothing.
    Thread(Runnable* runnable, const char* name, int logModule, bool light = false);
    // Owned task: deleted with the thread object once the thread is collected, or at once when
    // the construction fails.
    Thread(std::unique_ptr<Runnable> runnable, const char* name, int logModule, bool light = false);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the system thread and gives it the first 15 characters of the name as its kernel
    // name. Throws SystemException when the thread cannot start (EWALREADY when already started).
    void Start();

    // True when the thread has ended and was joined within the limit. A failure other than the
    // time-out is asserted and gives false.
    bool WaitQuietly(unsigned int timeoutMs) const;
    // The same, also giving the thread routine's result: 0 when Run returned, the code of an
    // ExceptionRoot that escaped it, -1 for any other exception.
    bool WaitQuietly(unsigned int timeoutMs, int* result);

    // Asks the task to stop; returns the milliseconds to allow for it to end.
    unsigned TerminateTask();

    // Readable once the thread's routine has returned.
    int GetWaitHandle() const;

    // Makes an ended thread startable again, with the catching routine. Throws SystemException
    // (EWTHREADRUNNING while the thread still runs).
    void Reset();

    const std::string& GetName() const { return m_name; }

    // Runs task.Run() with the catching of a thread's routine: whatever escapes is logged with
    // the name under logModule. 0 when Run returned, the code of an ExceptionRoot that escaped
    // it, -1 for any other exception. For a thread that runs several tasks in turn.
    static int RunLogged(Runnable& task, const std::string& name, int logModule);

    // Runs routine(arg) on a detached, named thread; nothing is kept to wait for. Throws
    // SystemException when the thread cannot be created.
    static void CreateDetached(void* (*routine)(void*), void* arg, const char* name);

private:
    // Deletes the task only when the thread owns it.
    struct RunnableDeleter {
        bool owned = false;
        void operator()(Runnable* runnable) const {
            if (owned)
                delete runnable;
        }
    };

    static int ThreadRoutine(void* thread);
    static int ThreadRoutineLight(void* thread);

    mutable U_Thread m_thread;
    std::string m_name;
    int m_logModule;
    std::unique_ptr<Runnable, RunnableDeleter> m_runnable;
};

// Runs task->Run() on a standard-library thread after delayMs (0: at once) and returns the
// thread, which the caller joins. The task is not owned and must outlive the thread. An exception
// escaping Run is logged at error level under logModule with the name, and the thread ends. No
// kernel thread name is set.
template <class T> std::thread RunTask(int logModule, std::string name, T* task, unsigned delayMs = 0) {
    return std::thread([logModule, name = std::move(name), task, delayMs]() {
        U_ThreadCountCpuAtEnd();
        U_ASSERT(task != nullptr);
        if (task == nullptr)
            return;
        if (delayMs != 0)
            U_Sleep(delayMs);
        try {
            task->Run();
        } catch (const std::exception& e) {
            U_LogErr(static_cast<unsigned>(logModule), "Exception in thread %s : %s\n", name.c_str(), e.what());
        } catch (...) {
            U_LogErr(static_cast<unsigned>(logModule), "Unknown exception in thread %s\n", name.c_str());
        }
    });
}

} // namespace UtilsCpp
