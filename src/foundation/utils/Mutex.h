// Timed locks: no thread of the system waits for a lock without a limit.
//
// Shared objects are guarded by recursive timed mutexes, taken with TryLockFor or held for a
// scope with TimedLockGuard, which turns a lock not obtained in time into an exception. The
// interruptible TryLockFor also watches a terminate event, so that a stop request cuts a long
// wait short. Limits are measured on the steady clock, never the wall clock.
//
// InterruptibleCallableWrapper turns a callable that watches a stop event into a task that
// Terminate can interrupt.
#pragma once

#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Runnable.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace UtilsCpp {

// True when the calling thread now holds the mutex (once more when it held it already).
// U_INFINITE_TIMEOUT blocks; 0 tries once; any other limit waits up to that many milliseconds.
// A failure of the mutex itself is asserted and gives false.
bool TryLockFor(std::recursive_timed_mutex& mutex, uint32_t timeoutMs);

// The same, waiting in steps of terminateTestPeriod (brought into 100..10000 ms) between which
// the terminate event is tested. False when the limit passed or the event is set; the caller
// tells them apart by testing the event, which is only read here.
bool TryLockFor(std::recursive_timed_mutex& mutex, uint32_t timeoutMs, const Event& terminate,
                unsigned terminateTestPeriod);

namespace Internal {
inline constexpr const char* kTimedLockFailed = "TimedLockable::Lock failed";
} // namespace Internal

// Holds the mutex for a scope; a lock not obtained within the limit throws. With WithMessage the
// exception is built with a message ("TimedLockable::Lock failed", or the standard diagnostic
// text of the location given); without, by its default constructor.
template <class Mutex = std::recursive_timed_mutex, class Exception = LockException, bool WithMessage = true>
class TimedLockGuard {
public:
    TimedLockGuard(Mutex& mutex, uint32_t timeoutMs) : m_mutex(mutex) {
        if (!TryLockFor(m_mutex, timeoutMs)) {
            if constexpr (WithMessage)
                throw Exception(Internal::kTimedLockFailed);
            else
                throw Exception();
        }
    }

    TimedLockGuard(Mutex& mutex, uint32_t timeoutMs, const char* function, const char* file, int line)
        : m_mutex(mutex) {
        if (!TryLockFor(m_mutex, timeoutMs))
            throw Exception(GetStdExceptionMsg(function, file, line));
    }

    ~TimedLockGuard() { m_mutex.unlock(); }

    TimedLockGuard(const TimedLockGuard&) = delete;
    TimedLockGuard& operator=(const TimedLockGuard&) = delete;
    TimedLockGuard(TimedLockGuard&&) = delete;
    TimedLockGuard& operator=(TimedLockGuard&&) = delete;

private:
    Mutex& m_mutex;
};

// A task that runs one callable with its stop event. The callable watches the event (in its
// waits, through the interruptible TryLockFor, or by testing it) and returns soon after it is set.
// Exceptions are not caught here; they reach the thread routine that runs the task.
class InterruptibleCallableWrapper : public BaseRunnable<false> {
public:
    InterruptibleCallableWrapper(std::function<void(Event&)> callable, uint32_t terminationTimeMs);

    // For a callable that also takes the log module number.
    template <class Callable>
    InterruptibleCallableWrapper(Callable&& callable, uint32_t terminationTimeMs, int logModule)
        : BaseRunnable<false>(logModule, terminationTimeMs),
          m_function([c = std::forward<Callable>(callable), logModule](Event& stop) mutable { c(stop, logModule); }) {}

    ~InterruptibleCallableWrapper() override;

    void Run() override;

private:
    std::function<void(Event&)> m_function;
};

} // namespace UtilsCpp
