// The status log of one connection to a remote server, as the settings layer sees it: every
// message of a file exchange or of a V1 reader goes through it to the connection's web log and
// the system log, and the connection's run sets its status through it. The remote link
// implements it; this layer only writes to it.
//
// Implementations are used by the threads that carry out one connection. The log operations
// must not throw; setStatus passes on the failure of storing the status.
#pragma once

#include "settings/ConnectionStatusSetter.h"

#include <exception>
#include <string>

namespace i18n {
// The identifiers of the interface texts; the table itself belongs to the web model.
enum langTags : int;
} // namespace i18n

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagement {
public:
    ConnectionStatusManagement() = default;
    explicit ConnectionStatusManagement(int logModule) : m_logModule(logModule) {}
    virtual ~ConnectionStatusManagement() = default;

    // The log module of the connection; the exchanges write their own notices under it too.
    int getLogModule() const { return m_logModule; }

    // Appends the text to the connection's web log (when it has one) and writes it to the system
    // log at the level (syslog numbering: 3 error, 4 warning, 5 notice, 6 info, 7 debug).
    virtual void log(const std::string& text, int level) = 0;
    // The same for the text followed by the exception's text and error code.
    virtual void logErrorCode(const std::string& text, const std::exception& e, int level) = 0;
    // Adds an entry for the interface text to the web log (when there is one) and writes its
    // English text to the system log as a notice.
    virtual void log(i18n::langTags id) = 0;
    // The exception's message for the user in the web log, its own text in the system log.
    virtual void logException(const std::exception& e, int level) = 0;
    // The same after the text and " -> ".
    virtual void logException(const std::string& text, const std::exception& e, int level) = 0;
    // Closes the web log for a final status and stores the status of connection `id` (1 to 4).
    // Throws what storing the status throws (an id outside 1 to 4, the status file not saved).
    virtual void setStatus(unsigned id, RSI2Mod::RSI2_Status status) = 0;

protected:
    int m_logModule = 0;
};

} // namespace Tolm2_RSI2Mod
