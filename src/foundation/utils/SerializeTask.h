// The worker of the executors of plain functions: one thread's loop over a bounded, closable
// queue of functions, watching a stop event at entry 0 of its wait.
//
// Submissions take the queue's mutex only for the push; the worker takes it only to pop (and, for
// a pool worker, to close the queue while it is busy and to reopen it), never while a function
// runs. Once stopped, the queue is closed for good: later submissions are refused, and what was
// still queued is dropped unrun by DropQueued, so that nothing it holds is kept waiting.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/MsgQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace UtilsCpp {
namespace Internal {

class SerializeTask {
public:
    // capacity 0: InvalidArgumentException (from the queue); an event that cannot be created:
    // SystemException. With closeWhileBusy, the queue is closed while a function runs, so that the
    // worker accepts nothing while busy.
    SerializeTask(unsigned short capacity, std::string&& name, int logModule, bool closeWhileBusy);
    // The worker must have been stopped; functions still queued are destroyed unrun.
    ~SerializeTask();
    SerializeTask(const SerializeTask&) = delete;
    SerializeTask& operator=(const SerializeTask&) = delete;

    // Queues the function. Full queue (or closed while busy): TryAgainException "Function queue
    // is full. Try again later." Stopped: NotAuthorizedException. The function is not taken when
    // refused.
    void Execute(std::function<void()>&& fct);
    // Closes the queue for good and signals the stop event; the running function is not cut.
    void Stop();
    // The worker loop; returns once the stop event is set.
    void Run();
    // Destroys the functions still queued, unrun, without holding the queue's lock meanwhile.
    void DropQueued();

    const std::string& GetName() const { return m_name; }
    int GetLogModule() const { return m_logModule; }

    // The worker held by an untyped pointer.
    static SerializeTask& GetTask(const std::shared_ptr<void>& task);

private:
    void RunOne();

    std::string m_name;
    int m_logModule;
    Event m_terminate;
    ClosableMsgQueue<std::function<void()>> m_fctQueue;
    bool m_closeWhileBusy;
    bool m_stopped = false; // guarded by the queue's mutex
};

} // namespace Internal
} // namespace UtilsCpp
