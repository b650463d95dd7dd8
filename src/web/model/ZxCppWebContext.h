// Native web contexts: web contexts implemented by the system's own classes, offering named
// methods (member functions bound through WebMethod<T>) that a client runs synchronously
// ("/run") or in the background on the context's own thread ("/start"), polling "/status" with
// the counter of its last answer until the run has ended, and "/stop" to end it.
//
// While it runs a method publishes a status value and log lines (setStatus, addStatusLogLine,
// logWeb), each of which increases the counter a poll waits on; when it ends, the poll returns
// the method's result, or the message of the exception it threw as a JSON string.
//
// Registration: the deriving class names the object (its repos::ZxObject part), registers its
// methods, then registers the context with the registry, which puts it under ids 1, 5 and 6.
//
// Threads: run, start, status and stop come from the web server's pool threads (run also from
// script threads), several at once; the method runs on the context's thread. The status mutex
// guards the counter, the status and the result; a poll takes it for each read, never across a
// wait, and answers copies. `running` changes atomically, so one background run at most exists;
// start and stop hold the thread-control lock while they start or join the thread. A synchronous
// run takes no lock of the context: methods offered to it must be safe on several threads.
#pragma once

#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"
#include "gateway/Thread.h"
#include "web/http/Repository.h"
#include "web/model/ObjectRegistry.h"
#include "web/model/SleepHook.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace i18n {
enum langTags : int;
} // namespace i18n

namespace repos {

// The parameters of run and start.
class JsonMapWebContextRunParameter : public UtilsCpp::JsonFields {
public:
    JsonMapWebContextRunParameter();
    std::string m_method;
    JsonPtr m_param; // handed unchanged to the method
};

// The parameters of status.
class JsonMapWebContextStatusParameter : public UtilsCpp::JsonFields {
public:
    JsonMapWebContextStatusParameter();
    long long m_cpt = 0;
};

// What status writes into its result.
class JsonMapWebContextStatusResult : public UtilsCpp::JsonFields {
public:
    JsonMapWebContextStatusResult();
    long long m_cpt = 0;
    JsonPtr m_status;
    JsonPtr m_result;
    std::string m_state;
};

} // namespace repos

namespace ZxCpp {

using JsonPtr = std::shared_ptr<UtilsCpp::JsonVal>;

class WebMethodMap {
public:
    virtual ~WebMethodMap() = default;
    virtual std::string getId() { return "none"; }
    virtual std::string run(JsonPtr params, JsonPtr result) {
        (void)params;
        (void)result;
        return "Not implemented";
    }
};

template <class T> class WebMethod : public virtual WebMethodMap {
public:
    using Function = std::string (T::*)(JsonPtr, JsonPtr);

    // The object is not owned: it holds the method as a member.
    WebMethod(T* object, Function function, std::string name)
        : m_object(object), m_function(function), m_name(std::move(name)) {}

    std::string getId() override { return m_name; }
    std::string run(JsonPtr params, JsonPtr result) override {
        return (m_object->*m_function)(std::move(params), std::move(result));
    }

private:
    T* m_object;
    Function m_function;
    std::string m_name;
};

class CppWebContext : public Thread, public repos::ZxCapWebServiceContext, public repos::ZxObject {
public:
    // A poll waits 19 times one second at most.
    static constexpr int kStatusWaits = 19;
    static constexpr unsigned kStatusWaitMs = 1000;

    // Sleeps the given milliseconds; tests inject their own.
    using Sleep = jsonCtrl::SleepHook::Sleep;

    // Named "contexts." and the object counter.
    CppWebContext();
    // The name under the registry's naming rule.
    explicit CppWebContext(std::string name);
    // Unregisters first, then joins a background run that was not joined.
    ~CppWebContext() override;

    // Stores the method under its name, replacing one of the same name. Not owned.
    void registerMethod(WebMethodMap* method);

    void setNode(repos::ZxNode* node) override;
    std::string getId() override { return getName(); }
    std::string run(JsonPtr params, JsonPtr result) override;
    std::string start(JsonPtr params, JsonPtr result) override;
    std::string status(JsonPtr params, JsonPtr result) override;
    std::string stop(JsonPtr params, JsonPtr result) override;

    bool isRunning() const { return m_running.load(); }
    bool isBreak() const { return m_break.load(); }

    // For the methods: the status value replaced, a line appended to its "log", or the label of
    // an interface text with its arguments appended as a dated line. Each increases the counter.
    void setStatus(JsonPtr status);
    void addStatusLogLine(JsonPtr line);
    void logWeb(i18n::langTags id, JsonPtr line);

    void setSleep(Sleep sleep);

protected:
    void EntryPoint() override;

private:
    WebMethodMap* findMethod(const std::string& name);
    // The method a run or start request names; null with the error ("Method not found" or the
    // request's parse error) in `error`.
    WebMethodMap* requestedMethod(const JsonPtr& params, repos::JsonMapWebContextRunParameter& request,
                                  std::string& error);
    void sleepFor(unsigned ms);

    Mutex m_methodsMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, WebMethodMap*> m_methods;
    Mutex m_statusMutex{Mutex::MUTEX_TYPE_PLAIN};
    int32_t m_cpt = 1;
    JsonPtr m_status;
    std::atomic<bool> m_running{false};
    Mutex m_threadMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::atomic<bool> m_break{false};
    WebMethodMap* m_currentMethod = nullptr;
    JsonPtr m_parameters;
    JsonPtr m_result;
    jsonCtrl::SleepHook m_sleep;
};

// The date of a log line: the local time as "01/01/2018 12:12:12.1234" (ten-thousandths).
std::string LogLineDate();

} // namespace ZxCpp
