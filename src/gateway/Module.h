// A thread driven by numbered events. Each of the 32 events has a counter: a signal adds one and
// wakes the module's thread, which consumes an event by setting its counter back to 0 (an event
// signalled several times before it is handled is handled once). Event 0 is the stop request.
//
// The counters belong to the module lock (the plain mutex of m_condition). A module's body keeps
// that lock from the test of its counters to the wait, so that no signal is lost in between:
//
//     std::unique_lock<std::timed_mutex> lock(m_condition.GetLockerObj());
//     while (!Stopping()) {
//         if (!IsEventPending())
//             m_condition.m_cond.wait_for(lock, period);
//         if (GetEventCount(EVENT_NEW_LEVELS) > 0) {
//             SetEventCount(EVENT_NEW_LEVELS, 0);
//             ... handle it
//         }
//         ... periodic work
//     }
//
// Timed waits run to a deadline on the monotonic clock.
#pragma once

#include "gateway/Mutex.h"
#include "gateway/Thread.h"

#include <cstdint>
#include <string>

class Module : public Thread {
public:
    static constexpr int EVENT_STOP = 0;
    static constexpr int EVENT_COUNT = 32;

    explicit Module(const std::string& name);
    ~Module() override;

    void Lock();
    void Unlock();

    // Adds 1 to the counter of an event 1 to 31 (a larger number changes no counter) and wakes
    // the module's thread. Event 0 is Stop()'s alone: a number below 1 is asserted.
    void SignalEvent(int event);
    // Sets the stop request, signals event 0, and joins the thread.
    void Stop();

    // The caller holds the module lock for these three.
    bool IsEventPending() const;
    // The index must be 0 to 31 (asserted; another index reads 0 and writes nothing).
    int GetEventCount(int index) const;
    void SetEventCount(int index, int value);

    // Waits once for a wake-up (a notification or a spurious one), taking the module lock
    // itself: the caller must not hold it. Does not look at the counters.
    void WaitForEvent();
    // The same with a time limit: true when woken before it, false when it ran out.
    bool WaitForEvent(unsigned long ms);

protected:
    Condition m_condition{Mutex::MUTEX_TYPE_PLAIN};
    int32_t m_eventCounts[EVENT_COUNT] = {};
};
