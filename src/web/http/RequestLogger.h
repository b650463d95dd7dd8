// The progress logs of long operations (a clock synchronisation, a connection to a server, a
// device scan, a firmware upload, a communication trace, a user script): dated lines, a state
// ("running", "stopped") and the last result line, kept under a dotted name and published whole as
// the web value of that name, so that the pages polling it see each new line. A REST client
// reads the lines added since its last read with getRestLog.
//
// The first line after a result starts a new log; the line counter keeps counting until
// clearWebLog, which also starts a new log generation (identifier). At most MAX_LINES lines are
// kept; older ones go first.
//
// `WebLogger` is the registry by name; `WebLoggerRegistry` hands its loggers to the remote link
// (Tolm2_RSI2Mod::WebLogRegistry) and `DiagnosticRequestLog` is the log "status.logs.diag" as
// the field-device links see it (Device::DiagnosticWebLog).
//
// Threads: any thread. Each logger's mutex guards its record and counters and is held while it
// publishes (order: logger, then the web values' context); the registry's mutex only while a
// logger is found or made.
#pragma once

#include "devices/links/DiagnosticWebLog.h"
#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "gateway/WebService.h"
#include "remote/WebLogRegistry.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Http {

class LogFields : public UtilsCpp::JsonFields {
public:
    LogFields();
    std::shared_ptr<UtilsCpp::JsonVal> m_status;
    std::shared_ptr<UtilsCpp::JsonVal> m_result;
    std::string m_state = "stopped";
};

// The reply of the REST log endpoint.
class RestLogReply : public UtilsCpp::JsonFields {
public:
    RestLogReply();
    long long m_logId = 0;
    long long m_logFirstLine = 0;
    long long m_logNextLine = 0;
    std::shared_ptr<UtilsCpp::JsonVal> m_lines;
    std::string m_lastStatus;
};

class RequestLogger : public WebService {
public:
    static constexpr uint32_t MAX_LINES = 1000;

    explicit RequestLogger(std::string name);
    ~RequestLogger() override = default;

    using WebService::logWeb;
    using WebService::setResult;
    void logWeb(i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> values) override;
    void setResult(bool success, i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> values) override;
    void logWeb(const std::string& text) override;
    void getWebLog(std::list<std::pair<std::string, std::string>>& lines) override;
    void clearWebLog() override;

    void addStatusLogLine(std::shared_ptr<UtilsCpp::JsonVal> line);
    void updateWeb();
    std::string getLogStatus();
    std::string getInternalLogStatus();
    std::shared_ptr<RestLogReply> getRestLog(long long logId, long long firstLine);

    const std::string& getName() const { return m_name; }
    // The record as published (tests, diagnostics).
    std::string getPublishedText();

    // The text of a line: its message in the default language with its values put in.
    static std::string RenderLine(const UtilsCpp::JsonVal& line);
    // The current local time "%F %T"; "--/--/--- --:--:--" when it cannot be formatted.
    static std::string Now();

private:
    void addStatusLogLineLocked(std::shared_ptr<UtilsCpp::JsonVal> line);
    void updateWebLocked();

    std::string m_name;
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    bool m_logAttached = false;
    LogFields m_fields;
    uint32_t m_maxLines = MAX_LINES;
    long long m_logId = 1;
    long long m_lineCounter = 0;
};

class WebLogger : public Singleton<WebLogger> {
public:
    std::shared_ptr<RequestLogger> getWebLogger(std::string name);
    // The first logger in name order whose name ends with `suffix`; empty when none does.
    std::shared_ptr<RequestLogger> getRestLogger(std::string suffix);

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, std::shared_ptr<RequestLogger>> m_loggers;
};

// The registry as the remote link sees it.
class WebLoggerRegistry : public Tolm2_RSI2Mod::WebLogRegistry {
public:
    std::shared_ptr<WebService> getWebLogger(const std::string& name) override;
};

// The log "status.logs.diag" as the field-device links see it.
class DiagnosticRequestLog : public Device::DiagnosticWebLog {
public:
    static constexpr const char* NAME = "status.logs.diag";
    void clear() override;
    void log(const std::string& text) override;
};

} // namespace Http
