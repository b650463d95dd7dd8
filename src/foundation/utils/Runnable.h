// The task interface on which the process runs its concurrency, and the bases that carry a
// task's stop event and termination time.
//
// Run is the task body. Terminate asks the task to stop and returns the milliseconds the caller
// should allow for it to end (its termination time), which callers pass straight to the waits of
// the executors. Terminate may be called from any thread, any number of times, before, during
// or after Run: it only sets an event that stays set. A task body watches its stop event
// (usually as entry 0 of a multi-handle wait) and returns when it is set.
#pragma once

#include "foundation/utils/Event.h"

#include <cstdint>

namespace UtilsCpp {

class Runnable {
public:
    virtual ~Runnable();
    virtual void Run() = 0;
    virtual uint32_t Terminate() = 0;
};

template <class EventT> class RootRunnable;

// A task that owns its stop event (created reset).
template <> class RootRunnable<Event> : public Runnable {
public:
    explicit RootRunnable(uint32_t terminationTimeMs = 0);
    ~RootRunnable() override;

    // Signals the stop event and returns the termination time.
    uint32_t Terminate() override;

    Event& GetStopEvent() { return m_stopEvent; }
    const Event& GetStopEvent() const { return m_stopEvent; }
    uint32_t GetTerminationTime() const { return m_terminationTime; }

protected:
    void SetTerminationTime(uint32_t terminationTimeMs) { m_terminationTime = terminationTimeMs; }

    Event m_stopEvent;
    uint32_t m_terminationTime;
};

// A task whose stop event is owned by another object, which must outlive the task.
template <> class RootRunnable<Event&> : public Runnable {
public:
    explicit RootRunnable(Event& stopEvent, uint32_t terminationTimeMs = 0);
    ~RootRunnable() override;

    // Signals the referenced stop event and returns the termination time.
    uint32_t Terminate() override;

    Event& GetStopEvent() const { return m_stopEvent; }
    uint32_t GetTerminationTime() const { return m_terminationTime; }

protected:
    void SetTerminationTime(uint32_t terminationTimeMs) { m_terminationTime = terminationTimeMs; }

    Event& m_stopEvent;
    uint32_t m_terminationTime;
};

template <bool B> class BaseRunnable;

// A task with its own stop event that logs under its own module number.
template <> class BaseRunnable<false> : public RootRunnable<Event> {
public:
    explicit BaseRunnable(int logModule, uint32_t terminationTimeMs = 0);
    ~BaseRunnable() override;

    int GetLogModule() const { return m_logModule; }

protected:
    int m_logModule;
};

// A task that shares the stop event of the object (or task) that runs it.
class LinkedRunnable : public RootRunnable<Event&> {
public:
    explicit LinkedRunnable(Event& stopEvent, uint32_t terminationTimeMs = 0);
    ~LinkedRunnable() override;
};

} // namespace UtilsCpp
