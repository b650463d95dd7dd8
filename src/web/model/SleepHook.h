// The wait of the web contexts between two polls: the thread's own sleep, or the one a test
// injects so that a poll's waits pass without real time.
//
// Locking: its own mutex guards the injected function; it is released before the sleep, so a
// caller may hold its own locks only if the injected function takes none of them.
#pragma once

#include "gateway/Mutex.h"

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace jsonCtrl {

class SleepHook {
public:
    // Sleeps the given milliseconds.
    using Sleep = std::function<void(unsigned ms)>;

    void set(Sleep sleep) {
        LockScope lock(m_mutex);
        m_sleep = std::move(sleep);
    }

    void sleepFor(unsigned ms) {
        Sleep sleep;
        {
            LockScope lock(m_mutex);
            sleep = m_sleep;
        }
        if (sleep)
            sleep(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    Sleep m_sleep;
};

} // namespace jsonCtrl
