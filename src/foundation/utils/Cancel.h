// A cancellation token: an event that the canceller signals, and the message of the
// CanceledException that its user throws when it finds the event set. The event is safe to signal
// and test from any thread; the message is fixed at construction.
#pragma once

#include "foundation/utils/Event.h"

#include <string>

namespace UtilsCpp {

class Cancel {
public:
    explicit Cancel(std::string message = std::string());
    Cancel(const Cancel&) = delete;
    Cancel& operator=(const Cancel&) = delete;

    Event& GetEvent() { return m_cancelEvent; }
    const Event& GetEvent() const { return m_cancelEvent; }
    const std::string& GetMessage() const { return m_message; }

    // Throws CanceledException with the token's message.
    [[noreturn]] void Throw() const;

private:
    Event m_cancelEvent;
    std::string m_message;
};

} // namespace UtilsCpp
