// The interface of the executors that run tasks on threads of their own.
//
// An executor never queues a task: it starts it at once on a new thread or refuses it (busy:
// TryAgainException; disabled: NotAuthorizedException), and the caller retries, drops or reports.
// Its owner stops it with Disable, then WaitForTasks with the time that TerminateTasks returns.
#pragma once

#include "foundation/utils/Runnable.h"

#include <memory>

namespace UtilsCpp {

class Executor {
public:
    virtual ~Executor() = default;

    // Borrowed task: the caller keeps it alive until it has ended.
    virtual void Execute(Runnable* task) = 0;
    // Owned task: deleted once its thread is collected; a refused task is destroyed before the
    // exception leaves Execute.
    virtual void Execute(std::unique_ptr<Runnable> task) = 0;
    // Refuses every later task; the running ones go on. A second call throws AlreadyDoneException.
    virtual void Disable() = 0;
    // Asks the running tasks to stop; returns the milliseconds to allow for them to end.
    virtual unsigned TerminateTasks() = 0;
    // True once every task has ended within the limit; the ended ones are collected either way.
    virtual bool WaitForTasks(unsigned int timeoutMs) = 0;
};

} // namespace UtilsCpp
