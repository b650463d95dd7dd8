// An event object: a manual-reset flag that threads signal and wait on, and whose descriptor can
// be watched together with sockets and other events in one multi-handle wait (U_WaitOneNG).
//
// Once signalled it stays set, for every waiter, until Reset. It is neither copied nor moved:
// objects that share an event share it by reference or through std::shared_ptr. It must not be
// destroyed while another thread signals or waits on it.
#pragma once

#include "foundation/base/Event.h"

namespace UtilsCpp {

class Event {
public:
    // Throws SystemException with the base library's status when the event cannot be created.
    explicit Event(bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Sets the event; every current and later waiter sees it set. A failure is only asserted.
    void SignalAll();
    // Resets the event. A failure is only asserted.
    void Reset();
    // True when the event is set within the limit (U_INFINITE_TIMEOUT: none, 0: test). Never
    // throws: a failure other than the time-out is asserted and gives false.
    bool WaitQuietly(unsigned int timeoutMs) const;
    // The event's descriptor, for multi-handle waits.
    int GetWaitHandle() const;

private:
    U_Event m_event;
};

} // namespace UtilsCpp
