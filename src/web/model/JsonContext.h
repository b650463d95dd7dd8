// The JSON web context: the hub through which the web pages see the process's live objects.
//
// Per dotted path it keeps the registered web value, the compact JSON text of the path's last
// published state (or the deletion mark "##deleted##") and the change count of that state.
// Browsers poll ("/status") with the two counters of their last reply and get the paths changed
// since ("cpt"), or every path when their data-set counter is stale ("dataSetCpt"), or, after 19
// waits of 100 ms without change, an empty reply; they send run requests ("/run") that the
// context hands to the owner of the addressed value: set, erase or a named action.
//
// The process has one, ZxModelContext ("model"), registered in the object registry as web
// context (ids 5 and 6); the model controller lives at the same path. It is also the web value
// publisher of the device model's tables and of the request logs (WebValuePublisher).
//
// Counters: the change counter starts at 1, the data-set counter at the start time in seconds
// since the epoch (below 2^53, so a browser's number holds it exactly): a browser that polls
// across a restart gets a full data set. Every 31st deletion purges the deletion marks and
// increases the data-set counter.
//
// Locking: one recursive mutex guards the maps and counters. It is held for map work only, never
// while an owner or a value is called, nor while a poll sleeps; owners publish again through
// `updated`, which takes it. Tables take their own mutex before it, never after.
#pragma once

#include "devices/model/WebValuePublisher.h"
#include "foundation/json/JsonFields.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"
#include "web/http/Repository.h"
#include "web/model/IfWebValue.h"
#include "web/model/ObjectRegistry.h"
#include "web/model/SleepHook.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace jsonCtrl {

// The body of a run request.
class JsonMapJsonRunParameter : public UtilsCpp::JsonFields {
public:
    JsonMapJsonRunParameter();
    std::string m_path;
    std::string m_action;
    JsonPtr m_data; // any kind; empty when absent or null
};

// The body of a poll.
class JsonMapJsonStatusRequest : public UtilsCpp::JsonFields {
public:
    JsonMapJsonStatusRequest();
    long long m_dataSetCpt = 0;
    long long m_cpt = 0;
    std::string m_path; // read and ignored
};

// What a poll merges into its reply.
class JsonMapJsonStatusReply : public UtilsCpp::JsonFields {
public:
    JsonMapJsonStatusReply();
    long long m_cpt = 0;
    long long m_dataSetCpt = 0;
    JsonPtr m_status; // an array of {"path", "data"}, or null
};

class ZxJsonContext : public repos::ZxCapWebServiceContext, public repos::ZxObject, public WebValuePublisher {
public:
    // The waits of polls: 19 of 100 ms for the model, 19 of 1 s for one path.
    static constexpr int kPollWaits = 19;
    static constexpr unsigned kPollWaitMs = 100;
    static constexpr unsigned kPathWaitMs = 1000;
    // Deletions kept visible before a purge.
    static constexpr int kDeletionsBeforePurge = 30;

    // Sleeps the given milliseconds; tests inject their own.
    using Sleep = jsonCtrl::SleepHook::Sleep;

    // Registers the context in the process's object registry under the name.
    explicit ZxJsonContext(std::string name);
    ~ZxJsonContext() override;

    void setNode(repos::ZxNode* node) override;
    std::string getId() override { return getName(); }

    std::string run(JsonPtr in, JsonPtr out) override;
    std::string status(JsonPtr in, JsonPtr out) override;
    std::string start(JsonPtr in, JsonPtr out) override;
    std::string stop(JsonPtr in, JsonPtr out) override;

    // The changes after `cpt` merged into `out`; "".
    std::string deltaForCpt(long long cpt, JsonPtr out);
    // Every stored path merged into `out`; "".
    std::string sendDataSet(JsonPtr out);
    // Waits (19 times 1 s at most) for the path to change after `cpt`, then merges its state.
    std::string statusForPath(long long cpt, std::string path, JsonPtr out);

    void registerWebValue(std::shared_ptr<IfWebValueWritable> value);
    void unRegisterWebValue(std::shared_ptr<IfWebValueWritable> value);
    // WebValuePublisher: the path's new state, and its deletion (the value stays addressable).
    void updated(const std::string& path, const std::string& text) override;
    void deleted(const std::string& path) override;
    // Serialises the record (outside the lock), then as above.
    void updated(const std::string& path, UtilsCpp::JsonMap* record);

    void setSleep(Sleep sleep);
    long long changeCounter();
    long long dataSetCounter();

private:
    // Under the lock: the next change count given to the path with its text.
    void store(const std::string& path, const std::string& text);
    // Under the lock: counts a deletion and purges the marks on the 31st.
    void countDeletion();
    // Under the lock: the reply of every path with a text whose count is above `cpt`.
    void mergeReply(long long cpt, const JsonPtr& out);
    void sleepFor(unsigned ms);

    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::map<std::string, std::shared_ptr<IfWebValueWritable>> m_values;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, long long> m_counters;
    long long m_dataSetCpt;
    long long m_cpt = 1;
    int m_deletions = 0;
    jsonCtrl::SleepHook m_sleep;
};

// The model context, "model", created on first use.
class ZxModelContext : public Singleton<ZxModelContext, ZxModelContext>, public ZxJsonContext {
public:
    ZxModelContext();
};

} // namespace jsonCtrl
