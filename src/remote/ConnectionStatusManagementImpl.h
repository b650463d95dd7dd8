// The status log of one connection run (or of one operation that reports like one, such as a
// definition-file import): every line goes to the run's web log, when it has one, and to the
// system log under the run's log module; the final statuses also close the web log with their
// result line before the status is stored and announced.
//
// One object per run, shared by the threads that carry the run out; it holds no lock of its own:
// the web log and the system log serialise their own writes.
#pragma once

#include "settings/ConnectionStatusManagement.h"

#include <memory>
#include <string>

namespace Http {
class WebService;
} // namespace Http

namespace Tolm2_RSI2Mod {

class ConnectionStatusManagementImpl : public ConnectionStatusManagement {
public:
    // `webService` may be empty: every line then goes to the system log only.
    ConnectionStatusManagementImpl(std::shared_ptr<Http::WebService> webService, int logId);

    // Web log: the text. System log: the text at `level`.
    void log(const std::string& text, int level) override;
    // Web log: the interface text by its identifier. System log: its English text as a notice.
    void log(i18n::langTags id) override;
    // Web log: the exception's message for the user. System log: its own text at `level`.
    void logException(const std::exception& e, int level) override;
    // Web log: text, " -> " and the message for the user. System log: "text -> own text".
    void logException(const std::string& text, const std::exception& e, int level) override;
    // Web log: text, " (", the exception's code (-1 outside the exception tree) and ")". System
    // log: "text -> own text" at `level`.
    void logErrorCode(const std::string& text, const std::exception& e, int level) override;
    // SUCCESS ends the web log with "Connection terminated with success", ABORTED and FAILED with
    // "Connection terminated with error" (a failed result); the states of a run (IDLE to
    // CONNECTED) write nothing there, and any other value is asserted. Then the status is stored
    // and announced (RSI2Mod::ReportConnectionStatus), whose failure reaches the caller.
    void setStatus(unsigned id, RSI2Mod::RSI2_Status status) override;

    // The run's web log; may be empty.
    const std::shared_ptr<Http::WebService>& webService() const { return m_webService; }

private:
    std::shared_ptr<Http::WebService> m_webService;
};

} // namespace Tolm2_RSI2Mod
