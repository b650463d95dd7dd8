// An executor that runs one task at a time, each on a fresh thread named after the executor.
//
// A new task is refused (TryAgainException) while the previous one still runs; once that one has
// ended, the next Execute collects it and starts the new task. One owner drives the object: its
// operations take no lock.
#pragma once

#include "foundation/utils/Executor.h"
#include "foundation/utils/Thread.h"

#include <cstdint>
#include <memory>
#include <string>

namespace UtilsCpp {

class SingleThreadExecutor : public Executor {
public:
    SingleThreadExecutor(std::string name, int logModule);
    // A thread still held here is logged as not joined; a task still running is asked to stop and
    // given its termination time to end before the thread object goes.
    ~SingleThreadExecutor() override;
    SingleThreadExecutor(const SingleThreadExecutor&) = delete;
    SingleThreadExecutor& operator=(const SingleThreadExecutor&) = delete;

    void Execute(Runnable* task) override;
    void Execute(std::unique_ptr<Runnable> task) override;
    void Disable() override;
    unsigned TerminateTasks() override;
    bool WaitForTasks(unsigned int timeoutMs) override;

    // True while a task runs, with the milliseconds since it started in *elapsedMs (may be null).
    // An ended task is collected here.
    bool IsTaskInProgress(uint32_t* elapsedMs = nullptr);

    const std::string& GetName() const { return m_name; }

private:
    template <class Task> void DoExecute(Task&& task);

    std::string m_name;
    int m_logModule;
    bool m_disabled = false;
    std::unique_ptr<Thread> m_thread;
    uint64_t m_startTick;
};

} // namespace UtilsCpp
