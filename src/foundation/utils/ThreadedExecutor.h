// An executor that runs up to a fixed number of tasks at once (at most U_WAIT_MAX_OBSERVABLE,
// because WaitForTasks watches every thread's end in one wait), each on its own thread named
// after the executor, "_" and a running number that is never reused.
//
// A task beyond the maximum is refused (TryAgainException); ended threads are collected by the
// next Execute or WaitForTasks. One owner drives the object: its operations take no lock.
#pragma once

#include "foundation/utils/Executor.h"
#include "foundation/utils/Thread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace UtilsCpp {

class ThreadedExecutor : public Executor {
public:
    // More than U_WAIT_MAX_OBSERVABLE threads is asserted and refused with
    // InvalidArgumentException; 0 is accepted (every task is then refused as busy). A null name
    // is taken as empty.
    ThreadedExecutor(unsigned short maxThreads, const char* name, int logModule);
    // Threads still held here are logged as not joined; tasks still running are asked to stop and
    // given their termination time to end before their thread objects go.
    ~ThreadedExecutor() override;
    ThreadedExecutor(const ThreadedExecutor&) = delete;
    ThreadedExecutor& operator=(const ThreadedExecutor&) = delete;

    void Execute(Runnable* task) override;
    void Execute(std::unique_ptr<Runnable> task) override;
    void Disable() override;
    unsigned TerminateTasks() override;
    bool WaitForTasks(unsigned int timeoutMs) override;

    const std::string& GetName() const { return m_name; }

private:
    using Threads = std::vector<std::unique_ptr<Thread>>;

    template <class Task> void DoExecute(Task&& task);
    // Destroys the ended threads, keeping the order of the others; each join may take up to
    // joinLimitMs (at least the base library's grace for an ending thread).
    static void CleanThreads(unsigned short maxThreads, Threads& threads, uint32_t joinLimitMs = 0);

    unsigned short m_maxThreads;
    std::string m_name;
    unsigned m_threadCounter = 0;
    int m_logModule;
    bool m_disabled = false;
    Threads m_threads;
};

} // namespace UtilsCpp
