// A cancellation token: an event that the canceller signals, and the message of the
// CanceledException that its user throws when it finds the event set. The event is safe to signal
// and test from any thread; the message is fixed at construction. The token has an event of its
// own, or watches one that its maker owns (a connection's cancel event), which must outlive it.
#pragma once

#include "foundation/utils/Event.h"

#include <string>

namespace UtilsCpp {

class Cancel {
public:
    explicit Cancel(std::string message = std::string());
    Cancel(Event& event, std::string message);
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    Event& GetEvent() { return *m_event; }
    const Event& GetEvent() const { return *m_event; }
    const std::string& GetMessage() const { return m_message; }

    // Throws CanceledException with the token's message.
    [[noreturn]] void Throw() const;

private:
    Event m_ownEvent;
    Event* m_event;
    std::string m_message;
};

} // namespace UtilsCpp
