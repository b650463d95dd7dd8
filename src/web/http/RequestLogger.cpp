/*
 * Keeps named progress logs and publishes each as one JSON record whenever logWeb or setResult
 * adds to it. Both stamp a line with date and message, append it through addStatusLogLineLocked
 * and publish under the same lock. setResult also closes the log, so that the next line starts a
 * fresh array. Readers get rendered lines from getWebLog, or only the new ones from getRestLog,
 * which works from m_logId and m_lineCounter. WebLogger creates loggers on first use, and the two
 * adapter classes at the end forward to it.
 */
#include "web/http/RequestLogger.h"

#include "devices/model/Tools.h"
#include "devices/model/WebValuePublisher.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Strings.h"
#include "remote/InterfaceTexts.h"

#include <ctime>

namespace Http {

namespace {

using UtilsCpp::JsonVal;

std::string Label(i18n::langTags tag) {
    return Tolm2_RSI2Mod::InterfaceTexts::getInstance()->getLabelText(tag);
}

// The type is set explicitly so that a log without lines is already an array, which getRestLog
// checks for.
std::shared_ptr<JsonVal> NewArray() {
    auto array = std::make_shared<JsonVal>();
    array->m_type = JsonVal::TYPE_ARRAY;
    return array;
}

// "date", a blank and the text.
std::string DatedText(const JsonVal& line) {
    return line.getString("date") + " " + RequestLogger::RenderLine(line);
}

} // namespace

// The registered fields point at this object's own members, so toJson reads whatever they hold at
// that moment.
LogFields::LogFields() {
    m_fields["status"] = std::make_shared<JsonField>(UtilsCpp::FIELD_OBJECT, &m_status);
    m_fields["result"] = std::make_shared<JsonField>(UtilsCpp::FIELD_OBJECT, &m_result);
    m_fields["state"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_state);
}

RestLogReply::RestLogReply() : m_lines(NewArray()) {
    m_fields["logId"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_logId);
    m_fields["logFirstLine"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_logFirstLine);
    m_fields["logNextLine"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_logNextLine);
    m_fields["lines"] = std::make_shared<JsonField>(UtilsCpp::FIELD_ARRAY, &m_lines);
    m_fields["lastStatus"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, &m_lastStatus);
}

// Publishes at once, so the web value exists with state "stopped" before the first line is logged.
RequestLogger::RequestLogger(std::string name) : m_name(std::move(name)) {
    updateWeb();
}

// localtime_r fills a local buffer, because loggers are used from several threads and localtime
// shares a static one.
std::string RequestLogger::Now() {
    const time_t now = time(nullptr);
    struct tm local {};
    char text[64];
    if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof text, "%F %T", &local) == 0)
        return "--/--/--- --:--:--";
    return text;
}

// Each member other than message and date replaces its placeholder: "Step {n} of {total}" with n=3
// and total=10 becomes "Step 3 of 10". Lines are stored unrendered, so this runs at each read.
std::string RequestLogger::RenderLine(const JsonVal& line) {
    std::string text = Tools::getDefaultI18Text(line.getString("message"));
    for (const auto& member : line.m_attribs) {
        const std::string_view key = member.first.view();
        if (key == "message" || key == "date" || !member.second)
            continue;
        text = UtilsCpp::Replace(std::move(text), "{" + std::string(key) + "}", member.second->m_text.view());
    }
    return text;
}

// The caller must hold m_mutex. A new array is started when there is none or when a result has
// detached the old one; until then the finished log stays readable. The counter also counts lines
// that the size limit later drops, which getRestLog relies on.
void RequestLogger::addStatusLogLineLocked(std::shared_ptr<JsonVal> line) {
    if (!m_fields.m_status)
        m_fields.m_status = std::make_shared<JsonVal>();
    std::shared_ptr<JsonVal> log = m_fields.m_status->getValue("log");
    if (!m_logAttached || !log)
        log = m_fields.m_status->setAttribObject("log", NewArray());
    m_logAttached = true;
    log->addItem(std::move(line));
    log->resizeFifo(m_maxLines);
    ++m_lineCounter;
}

// Only stores the line; the published value changes with the next updateWeb, logWeb or setResult.
void RequestLogger::addStatusLogLine(std::shared_ptr<JsonVal> line) {
    LockScope lock(m_mutex);
    addStatusLogLineLocked(std::move(line));
}

// Runs with m_mutex held, so that records are published in the order in which they changed.
void RequestLogger::updateWebLocked() {
    jsonCtrl::WebValuePublisher::getInstance()->updated(m_name, m_fields.toJson());
}

void RequestLogger::updateWeb() {
    LockScope lock(m_mutex);
    updateWebLocked();
}

std::string RequestLogger::getPublishedText() {
    LockScope lock(m_mutex);
    return m_fields.toJson();
}

void RequestLogger::logWeb(const std::string& text) {
    auto line = std::make_shared<JsonVal>();
    line->setAttribString("date", Now());
    line->setAttribString("message", text);
    LockScope lock(m_mutex);
    m_fields.m_state = "running";
    addStatusLogLineLocked(std::move(line));
    updateWebLocked();
}

// `values` is stamped in place and becomes the stored line, so a caller must pass a new object
// each time; reusing one would rewrite the earlier line.
void RequestLogger::logWeb(i18n::langTags tag, std::shared_ptr<JsonVal> values) {
    if (!values)
        values = std::make_shared<JsonVal>();
    values->setAttribString("date", Now());
    values->setAttribString("message", Label(tag));
    LockScope lock(m_mutex);
    m_fields.m_state = "running";
    addStatusLogLineLocked(std::move(values));
    updateWebLocked();
}

void RequestLogger::setResult(bool success, i18n::langTags tag, std::shared_ptr<JsonVal> values) {
    if (!values)
        values = std::make_shared<JsonVal>();
    values->setAttribString("date", Now());
    values->setAttribString("message", Label(tag));
    values->setAttribBool("success", success);
    LockScope lock(m_mutex);
    addStatusLogLineLocked(values);
    // The result is the same object as the log's last line. It outlives that log and stays the
    // last status until the next setResult.
    m_fields.m_result = values;
    m_fields.m_state = "stopped";
    // Detaches the log without emptying it: pages still see the finished run until a new line
    // arrives.
    m_logAttached = false;
    updateWebLocked();
}

// Appends to the caller's list without clearing it first.
void RequestLogger::getWebLog(std::list<std::pair<std::string, std::string>>& lines) {
    LockScope lock(m_mutex);
    if (!m_fields.m_status)
        return;
    auto log = m_fields.m_status->getValue("log");
    if (!log)
        return;
    for (const auto& line : log->m_items) {
        if (line)
            lines.emplace_back(line->getString("date"), RenderLine(*line));
    }
}

void RequestLogger::clearWebLog() {
    LockScope lock(m_mutex);
    if (!m_fields.m_status)
        return;
    m_fields.m_status->setAttribObject("log", NewArray());
    // A new identifier tells getRestLog that line numbers from earlier replies no longer apply,
    // since counting restarts at 0.
    ++m_logId;
    m_lineCounter = 0;
}

// Takes no lock itself; getLogStatus and getRestLog call it with m_mutex held. Empty until a first
// result is set.
std::string RequestLogger::getInternalLogStatus() {
    return m_fields.m_result ? DatedText(*m_fields.m_result) : std::string();
}

std::string RequestLogger::getLogStatus() {
    LockScope lock(m_mutex);
    return getInternalLogStatus();
}

// Returns the lines from number firstLine on, as far as they are kept. With counter 1200, 1000
// lines stored and firstLine 1150, n is 50 and indexes 950 to 999 are sent. With firstLine 100, n
// drops from 1100 to 1000 and logFirstLine is 200, which shows the caller that lines are missing.
// The caller passes logId and logNextLine back on its next read.
std::shared_ptr<RestLogReply> RequestLogger::getRestLog(long long logId, long long firstLine) {
    auto reply = std::make_shared<RestLogReply>();
    LockScope lock(m_mutex);
    if (!m_fields.m_status)
        return reply;
    auto log = m_fields.m_status->getValue("log");
    if (!log || log->m_type != JsonVal::TYPE_ARRAY)
        return reply;
    // A position from another log generation means nothing here, so reading starts over.
    if (logId != m_logId)
        firstLine = 0;
    reply->m_lastStatus = getInternalLogStatus();
    const long long stored = static_cast<long long>(log->m_items.size());
    // A caller ahead of the counter gets nothing, one behind what is kept gets what is kept.
    long long n = m_lineCounter - firstLine;
    if (n < 0)
        n = 0;
    if (n > stored)
        n = stored;
    reply->m_logId = m_logId;
    reply->m_logNextLine = m_lineCounter;
    reply->m_logFirstLine = m_lineCounter - n;
    for (long long i = stored - n; i < stored; ++i) {
        const auto& line = log->m_items[static_cast<size_t>(i)];
        if (line)
            reply->m_lines->addItemString(DatedText(*line));
    }
    return reply;
}

// The name is copied as the map key before it is moved into the logger. The constructor publishes
// while the registry mutex is held, so a logger must not call back into the registry under its own
// lock.
std::shared_ptr<RequestLogger> WebLogger::getWebLogger(std::string name) {
    LockScope lock(m_mutex);
    auto& logger = m_loggers[name];
    if (!logger)
        logger = std::make_shared<RequestLogger>(std::move(name));
    return logger;
}

std::shared_ptr<RequestLogger> WebLogger::getRestLogger(std::string suffix) {
    LockScope lock(m_mutex);
    for (const auto& [name, logger] : m_loggers) {
        // The length is checked first because the unsigned subtraction would wrap for a name
        // shorter than the suffix. "logs.diag" finds "status.logs.diag"; an empty suffix matches
        // the first logger.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return logger;
    }
    return nullptr;
}

std::shared_ptr<WebService> WebLoggerRegistry::getWebLogger(const std::string& name) {
    return WebLogger::getConcreteInstance()->getWebLogger(name);
}

// Looks the logger up by name on each call, creating it if needed, so this adapter holds no state.
void DiagnosticRequestLog::clear() {
    WebLogger::getConcreteInstance()->getWebLogger(NAME)->clearWebLog();
}

void DiagnosticRequestLog::log(const std::string& text) {
    WebLogger::getConcreteInstance()->getWebLogger(NAME)->logWeb(text);
}

} // namespace Http
