// An executor of plain functions that runs them one after the other, in the order they were
// accepted, on one worker thread with a bounded queue.
//
// A function that does not fit is refused at once (TryAgainException "Function queue is full. Try
// again later."): busy is never waited out. StopAndJoin stops the worker after the running
// function and closes the executor: later submissions are refused (NotAuthorizedException) and
// the functions still queued are dropped unrun.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace UtilsCpp {

class SerializeExecutor2 {
public:
    // Creates the worker and starts its thread. Capacity 0: InvalidArgumentException.
    SerializeExecutor2(unsigned short capacity, std::string name, int logModule);
    // StopAndJoin must have been called; when it was not, that is asserted and done here.
    ~SerializeExecutor2();
    SerializeExecutor2(const SerializeExecutor2&) = delete;
    SerializeExecutor2& operator=(const SerializeExecutor2&) = delete;

    // Queues the function; not taken when refused.
    void DoExecute(std::function<void()>&& fct);

    // Runs the function on the worker, then calls the callback there with the future of its
    // result (or of its exception). When the submission is refused the callback is never called;
    // when it is dropped by StopAndJoin, both are destroyed unrun.
    template <class F, class C> void ExecuteWithCallback(F&& function, C&& callback) {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(function));
        DoExecute(std::function<void()>([task, cb = std::decay_t<C>(std::forward<C>(callback))]() mutable {
            (*task)();
            cb(task->get_future());
        }));
    }

    // Stops the worker once its running function has returned, joins its thread, and drops the
    // functions still queued. Once only (a second call is asserted).
    void StopAndJoin();

    int GetLogChannel() const;
    std::string GetName() const;

private:
    std::shared_ptr<void> m_task;
    std::thread m_thread;
};

} // namespace UtilsCpp
