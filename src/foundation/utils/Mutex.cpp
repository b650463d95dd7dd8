/*
 * Takes a recursive timed mutex within a limit and reports the outcome as a bool, so that
 * exceptions thrown while locking end here as an assertion and false. The interruptible form cuts
 * one long wait into short timed attempts and looks at the terminate event after each failed one.
 * The wrapper's task hands its own stop event to the callable it stores, which is how a stop
 * request reaches such a wait.
 */
#include "foundation/utils/Mutex.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/utils/Countdown.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace UtilsCpp {

namespace {

void AssertException(const std::exception& e, const char* file, int line) {
    g_assertImpl("***** [ASSERT] %s\n in %s (%s, %d)\n", e.what(), "TryLockFor", file, line);
    U_debugbreak();
}

bool TimedAttempt(std::recursive_timed_mutex& mutex, uint32_t timeoutMs) {
    return mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace

bool TryLockFor(std::recursive_timed_mutex& mutex, uint32_t timeoutMs) {
    try {
        if (timeoutMs == U_INFINITE_TIMEOUT) {
            mutex.lock();
            return true;
        }
        // A free mutex is taken without reading the clock the timed wait starts from.
        if (mutex.try_lock())
            return true;
        if (timeoutMs == 0)
            return false;
        return TimedAttempt(mutex, timeoutMs);
    } catch (const std::exception& e) {
        AssertException(e, __FILE__, __LINE__);
        return false;
    }
}

bool TryLockFor(std::recursive_timed_mutex& mutex, uint32_t timeoutMs, const Event& terminate,
                unsigned terminateTestPeriod) {
    try {
        // A single try has no wait to interrupt, so the event is not looked at.
        if (timeoutMs == 0)
            return mutex.try_lock();
        if (terminateTestPeriod < 100 || terminateTestPeriod > 10000) {
            U_ASSERT(terminateTestPeriod >= 100 && terminateTestPeriod <= 10000);
            terminateTestPeriod = std::clamp(terminateTestPeriod, 100u, 10000u);
        }
        const bool infinite = timeoutMs == U_INFINITE_TIMEOUT;
        CountdownBase<unsigned int, false> countdown(timeoutMs);
        unsigned remaining = countdown.GetRemainingTime();
        for (;;) {
            // The last step is shortened to the time left: a limit of 250 with a period of 100
            // waits about 100, 100 and 50 ms.
            unsigned delay = infinite ? terminateTestPeriod : std::min(terminateTestPeriod, remaining);
            if (TimedAttempt(mutex, delay))
                return true;
            if (!infinite)
                U_ASSERT(delay != remaining || countdown.GetRemainingTime() == 0);
            // Tested only after a failed attempt, so a mutex that is free is taken even when the
            // event is already set. The zero timeout makes this a test, not a wait.
            if (terminate.WaitQuietly(0))
                return false;
            if (infinite)
                continue;
            remaining = countdown.GetRemainingTime();
            if (remaining == 0)
                return false;
        }
    } catch (const std::exception& e) {
        AssertException(e, __FILE__, __LINE__);
        return false;
    }
}

InterruptibleCallableWrapper::InterruptibleCallableWrapper(std::function<void(Event&)> callable,
                                                           uint32_t terminationTimeMs)
    : BaseRunnable<false>(-1, terminationTimeMs), m_function(std::move(callable)) {}

InterruptibleCallableWrapper::~InterruptibleCallableWrapper() = default;

void InterruptibleCallableWrapper::Run() {
    // The event is passed by reference, so the callable sees it being set while it runs.
    m_function(m_stopEvent);
}

} // namespace UtilsCpp
