#include "web/model/ZxCppWebContext.h"

#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/RecordFields.h"
#include "web/model/I18n.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>

namespace repos {

JsonMapWebContextRunParameter::JsonMapWebContextRunParameter() {
    platform::BindField(m_fields, "method", UtilsCpp::FIELD_STRING, &m_method);
    platform::BindField(m_fields, "param", UtilsCpp::FIELD_OBJECT, &m_param);
}

JsonMapWebContextStatusParameter::JsonMapWebContextStatusParameter() {
    platform::BindField(m_fields, "cpt", UtilsCpp::FIELD_INT64, &m_cpt);
}

JsonMapWebContextStatusResult::JsonMapWebContextStatusResult() {
    platform::BindField(m_fields, "cpt", UtilsCpp::FIELD_INT64, &m_cpt);
    platform::BindField(m_fields, "status", UtilsCpp::FIELD_OBJECT, &m_status);
    platform::BindField(m_fields, "result", UtilsCpp::FIELD_OBJECT, &m_result);
    platform::BindField(m_fields, "state", UtilsCpp::FIELD_STRING, &m_state);
}

} // namespace repos

namespace ZxCpp {

namespace {

constexpr const char* kThreadName = "webContext";

// A deep copy, so that a reply is written while the method goes on changing the original.
JsonPtr Copy(const JsonPtr& value) {
    if (!value)
        return nullptr;
    auto copy = std::make_shared<UtilsCpp::JsonVal>();
    copy->copyFrom(*value);
    return copy;
}

} // namespace

std::string LogLineDate() {
    timespec now{};
    if (U_GetSystemClock(&now) != 0)
        now.tv_sec = U_Time();
    tm local{};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr)
        return "--/--/---- --:--:--.----";
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d.%04ld", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(now.tv_nsec / 100000 % 10000));
    return text;
}

CppWebContext::CppWebContext() : Thread(kThreadName), repos::ZxObject("contexts.") {}

CppWebContext::CppWebContext(std::string name) : Thread(kThreadName), repos::ZxObject(std::move(name)) {}

CppWebContext::~CppWebContext() {
    unRegister();
    LockScope lock(m_threadMutex);
    Join();
}

void CppWebContext::registerMethod(WebMethodMap* method) {
    if (method == nullptr)
        return;
    const std::string name = method->getId();
    LockScope lock(m_methodsMutex);
    m_methods[name] = method;
}

WebMethodMap* CppWebContext::findMethod(const std::string& name) {
    LockScope lock(m_methodsMutex);
    auto found = m_methods.find(name);
    return found == m_methods.end() ? nullptr : found->second;
}

void CppWebContext::setNode(repos::ZxNode* node) {
    repos::ZxObject::setNode(node);
    repos::registerWebContextOnNode(node, this);
}

void CppWebContext::setSleep(Sleep sleep) {
    m_sleep.set(std::move(sleep));
}

void CppWebContext::sleepFor(unsigned ms) {
    m_sleep.sleepFor(ms);
}

WebMethodMap* CppWebContext::requestedMethod(const JsonPtr& params, repos::JsonMapWebContextRunParameter& request,
                                             std::string& error) {
    error = request.fromJsonVal(params);
    if (!error.empty())
        return nullptr;
    WebMethodMap* method = findMethod(request.m_method);
    if (method == nullptr)
        error = "Method not found";
    return method;
}

std::string CppWebContext::run(JsonPtr params, JsonPtr result) {
    repos::JsonMapWebContextRunParameter request;
    std::string error;
    WebMethodMap* method = requestedMethod(params, request, error);
    if (method == nullptr)
        return error;
    return method->run(request.m_param, std::move(result));
}

std::string CppWebContext::start(JsonPtr params, JsonPtr) {
    repos::JsonMapWebContextRunParameter request;
    std::string error;
    WebMethodMap* method = requestedMethod(params, request, error);
    if (method == nullptr)
        return error;
    bool idle = false;
    if (!m_running.compare_exchange_strong(idle, true))
        return "Execution in progress";
    LockScope lock(m_threadMutex);
    Join();
    m_currentMethod = method;
    m_break.store(false);
    m_parameters = request.m_param;
    {
        LockScope status(m_statusMutex);
        m_status.reset();
        m_result.reset();
    }
    try {
        Start();
    } catch (const std::exception& e) {
        m_running.store(false);
        return UtilsCpp::GetWebMsg(e);
    }
    return {};
}

void CppWebContext::EntryPoint() {
    JsonPtr result = std::make_shared<UtilsCpp::JsonVal>();
    {
        LockScope lock(m_statusMutex);
        ++m_cpt;
        m_result = result;
    }
    try {
        (void)m_currentMethod->run(m_parameters, result);
    } catch (const std::exception& e) {
        LockScope lock(m_statusMutex);
        m_result->setString(UtilsCpp::GetWebMsg(e));
    }
    m_running.store(false);
}

std::string CppWebContext::status(JsonPtr params, JsonPtr result) {
    repos::JsonMapWebContextStatusParameter request;
    std::string error = request.fromJsonVal(params);
    if (!error.empty())
        return error;
    if (Started()) {
        for (int wait = 0; wait < kStatusWaits; ++wait) {
            {
                LockScope lock(m_statusMutex);
                if (m_cpt != request.m_cpt)
                    break;
            }
            sleepFor(kStatusWaitMs);
        }
    }
    repos::JsonMapWebContextStatusResult reply;
    {
        LockScope lock(m_statusMutex);
        const bool running = m_running.load();
        reply.m_cpt = m_cpt;
        reply.m_state = running ? "running" : "stopped";
        reply.m_status = Copy(m_status);
        if (!running)
            reply.m_result = Copy(m_result);
    }
    if (result)
        reply.updateJson(result);
    return {};
}

std::string CppWebContext::stop(JsonPtr, JsonPtr) {
    if (!m_running.load())
        return "nothing run";
    {
        LockScope lock(m_threadMutex);
        m_break.store(true);
        SetToStop();
        Join();
    }
    LockScope lock(m_statusMutex);
    ++m_cpt;
    return {};
}

void CppWebContext::setStatus(JsonPtr status) {
    LockScope lock(m_statusMutex);
    m_status = std::move(status);
    ++m_cpt;
}

void CppWebContext::addStatusLogLine(JsonPtr line) {
    LockScope lock(m_statusMutex);
    if (!m_status)
        m_status = std::make_shared<UtilsCpp::JsonVal>();
    m_status->setAttribArray("log")->addItem(std::move(line));
    ++m_cpt;
}

void CppWebContext::logWeb(i18n::langTags id, JsonPtr line) {
    if (!line)
        line = std::make_shared<UtilsCpp::JsonVal>();
    line->setAttribString("message", i18n::I18n::getConcreteInstance()->getLabelText(id));
    line->setAttribString("date", LogLineDate());
    addStatusLogLine(std::move(line));
}

} // namespace ZxCpp
