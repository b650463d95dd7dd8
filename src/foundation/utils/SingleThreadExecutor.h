// An executor that runs one task at a time on a thread named after the executor: by default a
// fresh thread for each task; made to keep its thread, one thread for all its tasks, started with
// the first and waiting between them, so that a task that comes every minute costs no thread
// start.
//
// A new task is refused (TryAgainException) while the previous one still runs; once that one has
// ended, the next Execute collects it and starts the new task. A kept thread lives until the
// executor, once disabled, has seen its last task end (WaitForTasks), or until the executor goes.
// One owner drives the object: its operations take no lock; the hand-over to the thread has its
// own.
#pragma once

#include "foundation/utils/Executor.h"
#include "foundation/utils/Thread.h"

#include <cstdint>
#include <memory>
#include <string>

namespace UtilsCpp {

class SingleThreadExecutor : public Executor {
public:
    // A fresh thread for each task, or one thread kept for all of them.
    enum class Threads { PER_TASK, KEPT };

    SingleThreadExecutor(std::string name, int logModule, Threads threads = Threads::PER_TASK);
    // A task still held here is logged as not joined; a task still running is asked to stop and
    // given its termination time to end before the thread goes.
    ~SingleThreadExecutor() override;
    SingleThreadExecutor(const SingleThreadExecutor&) = delete;
    SingleThreadExecutor& operator=(const SingleThreadExecutor&) = delete;

    void Execute(Runnable* task) override;
    void Execute(std::unique_ptr<Runnable> task) override;
    void Disable() override;
    unsigned TerminateTasks() override;
    // Once disabled, a kept thread ends too, and is joined, when the last task has ended.
    bool WaitForTasks(unsigned int timeoutMs) override;

    // True while a task runs, with the milliseconds since it started in *elapsedMs (may be null).
    // An ended task is collected here.
    bool IsTaskInProgress(uint32_t* elapsedMs = nullptr);

    const std::string& GetName() const { return m_name; }

private:
    class Worker;

    // Deletes the task only when the executor owns it.
    struct TaskDeleter {
        TaskDeleter() noexcept : owned(false) {}
        explicit TaskDeleter(bool ownedTask) noexcept : owned(ownedTask) {}
        bool owned;
        void operator()(Runnable* task) const {
            if (owned)
                delete task;
        }
    };
    using Task = std::unique_ptr<Runnable, TaskDeleter>;

    void DoExecute(Task task);
    // True when the task held has ended within the limit: it has returned on a kept thread, its
    // thread has ended otherwise.
    bool Ended(unsigned int timeoutMs);
    // True when no task is held any more (an ended one is released here, with its own thread).
    bool Collect(unsigned int timeoutMs);
    // Ends and joins the thread; false when it did not end within its limit (it is then left).
    bool EndThread();

    std::string m_name;
    int m_logModule;
    bool m_keepThread;
    bool m_disabled = false;
    Task m_task;
    Worker* m_worker = nullptr; // owned by m_thread
    std::unique_ptr<Thread> m_thread;
    uint64_t m_startTick;
};

} // namespace UtilsCpp
