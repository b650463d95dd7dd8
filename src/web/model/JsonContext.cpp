#include "web/model/JsonContext.h"

#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"

#include <chrono>
#include <thread>
#include <utility>

namespace jsonCtrl {

namespace {

constexpr const char* kSourceNotFound = "Source not found";
constexpr const char* kSourceIsNull = "Source is NULL";
constexpr const char* kSourceNoOwner = "Source no Owner";
constexpr const char* kNoData = "error:no data";
constexpr const char* kDataNotObject = "error:data is not an object";

bool IsDeletedMark(const JsonPtr& data) {
    return data && data->m_type == UtilsCpp::JsonVal::TYPE_STRING && data->m_text == kDeletedMark;
}

JsonPtr OrNull(JsonPtr value) {
    return value ? std::move(value) : std::make_shared<UtilsCpp::JsonVal>();
}

} // namespace

JsonMapJsonRunParameter::JsonMapJsonRunParameter() {
    platform::BindField(m_fields, "path", UtilsCpp::FIELD_STRING, &m_path);
    platform::BindField(m_fields, "action", UtilsCpp::FIELD_STRING, &m_action);
    platform::BindField(m_fields, "data", UtilsCpp::FIELD_OBJECT, &m_data);
}

JsonMapJsonStatusRequest::JsonMapJsonStatusRequest() {
    platform::BindField(m_fields, "dataSetCpt", UtilsCpp::FIELD_INT64, &m_dataSetCpt);
    platform::BindField(m_fields, "cpt", UtilsCpp::FIELD_INT64, &m_cpt);
    platform::BindField(m_fields, "path", UtilsCpp::FIELD_STRING, &m_path);
}

JsonMapJsonStatusReply::JsonMapJsonStatusReply() {
    platform::BindField(m_fields, "cpt", UtilsCpp::FIELD_INT64, &m_cpt);
    platform::BindField(m_fields, "dataSetCpt", UtilsCpp::FIELD_INT64, &m_dataSetCpt);
    platform::BindField(m_fields, "status", UtilsCpp::FIELD_OBJECT, &m_status);
}

// ---- construction ---------------------------------------------------------------------------

ZxJsonContext::ZxJsonContext(std::string name)
    : repos::ZxObject(std::move(name)), m_dataSetCpt(static_cast<long long>(U_Time())) {
    if (m_dataSetCpt < 1)
        m_dataSetCpt = 1;
    repos::ObjectRegistry::getConcreteInstance()->registerSharedObject(this);
}

ZxJsonContext::~ZxJsonContext() {
    // No request may reach the context once its maps start going.
    unRegister();
}

void ZxJsonContext::setNode(repos::ZxNode* node) {
    repos::ZxObject::setNode(node);
    repos::registerWebContextOnNode(node, this);
}

std::string ZxJsonContext::start(JsonPtr, JsonPtr) {
    return "No start";
}

std::string ZxJsonContext::stop(JsonPtr, JsonPtr) {
    return "No stop";
}

void ZxJsonContext::setSleep(Sleep sleep) {
    m_sleep.set(std::move(sleep));
}

void ZxJsonContext::sleepFor(unsigned ms) {
    m_sleep.sleepFor(ms);
}

long long ZxJsonContext::changeCounter() {
    LockScope lock(m_mutex);
    return m_cpt;
}

long long ZxJsonContext::dataSetCounter() {
    LockScope lock(m_mutex);
    return m_dataSetCpt;
}

// ---- registration and publication -----------------------------------------------------------

void ZxJsonContext::registerWebValue(std::shared_ptr<IfWebValueWritable> value) {
    if (!value)
        return;
    const std::string path = value->getPath();
    LockScope lock(m_mutex);
    m_values[path] = std::move(value);
}

void ZxJsonContext::unRegisterWebValue(std::shared_ptr<IfWebValueWritable> value) {
    if (!value)
        return;
    const std::string path = value->getPath();
    std::shared_ptr<IfWebValueWritable> released;
    {
        LockScope lock(m_mutex);
        store(path, kDeletedMark);
        auto found = m_values.find(path);
        if (found != m_values.end()) {
            released = std::move(found->second);
            m_values.erase(found);
        }
        countDeletion();
    }
    // The context's reference goes outside the lock: the value's destructor may reach its owner.
}

void ZxJsonContext::updated(const std::string& path, const std::string& text) {
    LockScope lock(m_mutex);
    store(path, text);
}

void ZxJsonContext::updated(const std::string& path, UtilsCpp::JsonMap* record) {
    if (record == nullptr)
        return;
    const std::string text = record->toJson();
    updated(path, text);
}

void ZxJsonContext::deleted(const std::string& path) {
    LockScope lock(m_mutex);
    store(path, kDeletedMark);
    countDeletion();
}

void ZxJsonContext::store(const std::string& path, const std::string& text) {
    const long long count = ++m_cpt;
    m_counters[path] = count;
    m_texts[path] = text;
}

void ZxJsonContext::countDeletion() {
    if (++m_deletions <= kDeletionsBeforePurge)
        return;
    for (auto it = m_texts.begin(); it != m_texts.end();) {
        if (it->second == kDeletedMark) {
            m_counters.erase(it->first);
            it = m_texts.erase(it);
        } else {
            ++it;
        }
    }
    ++m_dataSetCpt;
    m_deletions = 0;
}

// ---- polls ----------------------------------------------------------------------------------

void ZxJsonContext::mergeReply(long long cpt, const JsonPtr& out) {
    JsonMapJsonStatusReply reply;
    reply.m_cpt = m_cpt;
    reply.m_dataSetCpt = m_dataSetCpt;
    for (const auto& [path, count] : m_counters) {
        if (count <= cpt)
            continue;
        auto text = m_texts.find(path);
        if (text == m_texts.end())
            continue;
        if (!reply.m_status)
            reply.m_status = std::make_shared<UtilsCpp::JsonVal>();
        auto element = reply.m_status->addItemObject();
        element->setAttribString("path", path);
        element->setAttribString("data", text->second);
    }
    reply.updateJson(out);
}

std::string ZxJsonContext::deltaForCpt(long long cpt, JsonPtr out) {
    LockScope lock(m_mutex);
    mergeReply(cpt, out);
    return {};
}

std::string ZxJsonContext::sendDataSet(JsonPtr out) {
    LockScope lock(m_mutex);
    // Counts start at 2: every stored path is above 0.
    mergeReply(0, out);
    return {};
}

std::string ZxJsonContext::status(JsonPtr in, JsonPtr out) {
    JsonMapJsonStatusRequest request;
    std::string error = request.fromJsonVal(in);
    if (!error.empty())
        return error;
    out = OrNull(std::move(out));
    long long cpt = 0;
    for (int wait = 0; wait < kPollWaits; ++wait) {
        long long dataSetCpt = 0;
        {
            LockScope lock(m_mutex);
            cpt = m_cpt;
            dataSetCpt = m_dataSetCpt;
        }
        if (request.m_dataSetCpt != dataSetCpt)
            return sendDataSet(out);
        if (request.m_cpt < cpt)
            return deltaForCpt(request.m_cpt, out);
        sleepFor(kPollWaitMs);
    }
    JsonMapJsonStatusReply reply;
    reply.m_cpt = cpt;
    reply.m_dataSetCpt = request.m_dataSetCpt;
    reply.updateJson(out);
    return {};
}

std::string ZxJsonContext::statusForPath(long long cpt, std::string path, JsonPtr out) {
    out = OrNull(std::move(out));
    for (int wait = 0; wait < kPollWaits; ++wait) {
        long long count = 0;
        {
            LockScope lock(m_mutex);
            auto found = m_counters.find(path);
            if (found == m_counters.end())
                return "Cpt not found for this path";
            count = found->second;
        }
        if (count > cpt)
            break;
        sleepFor(kPathWaitMs);
    }
    LockScope lock(m_mutex);
    auto text = m_texts.find(path);
    if (text == m_texts.end())
        return "Value not found for this path";
    JsonMapJsonStatusReply reply;
    reply.m_cpt = m_cpt;
    reply.m_status = std::make_shared<UtilsCpp::JsonVal>();
    try {
        reply.m_status->parse(text->second);
    } catch (const UtilsCpp::JsonParseException&) {
        reply.m_status->setString(text->second); // the deletion mark
    }
    reply.updateJson(out);
    return {};
}

// ---- run ------------------------------------------------------------------------------------

std::string ZxJsonContext::run(JsonPtr in, JsonPtr out) {
    JsonMapJsonRunParameter request;
    std::string error = request.fromJsonVal(in);
    if (!error.empty())
        return error;
    std::shared_ptr<IfWebValueWritable> value;
    {
        LockScope lock(m_mutex);
        auto found = m_values.find(request.m_path);
        if (found == m_values.end())
            return kSourceNotFound;
        value = found->second;
    }
    if (!value)
        return kSourceIsNull;
    std::shared_ptr<IfWebValueOwner> owner = value->getOwner();
    if (!owner)
        return kSourceNoOwner;
    if (request.m_action == kDeletedMark)
        return owner->eraseRequest(value);
    if (!request.m_action.empty())
        return owner->actionRequest(OrNull(std::move(out)), request.m_action, value, OrNull(request.m_data));
    if (!request.m_data)
        return kNoData;
    if (IsDeletedMark(request.m_data))
        return owner->eraseRequest(value);
    // A record is an object: merging anything else into it would change nothing and say so.
    if (request.m_data->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
        return kDataNotObject;
    return owner->setRequest(value, request.m_data);
}

// ---- the model context and the values' entry points -----------------------------------------

ZxModelContext::ZxModelContext() : ZxJsonContext("model") {}

void IfWebValueReadable::updated(UtilsCpp::JsonMap* record) {
    ZxModelContext::getConcreteInstance()->updated(getPath(), record);
}

void IfWebValueReadable::updated(std::string text) {
    ZxModelContext::getConcreteInstance()->updated(getPath(), text);
}

void IfWebValueReadable::deleted() {
    ZxModelContext::getConcreteInstance()->deleted(getPath());
}

std::string IfWebValueOwner::eraseRequest(std::shared_ptr<IfWebValueWritable>) {
    return kNotImplemented;
}

std::string IfWebValueOwner::setRequest(std::shared_ptr<IfWebValueWritable>, JsonPtr) {
    return kNotImplemented;
}

std::string IfWebValueOwner::actionRequest(JsonPtr, std::string, std::shared_ptr<IfWebValueWritable>, JsonPtr) {
    return kNotImplemented;
}

void IfWebValueOwner::registerWebValue(std::shared_ptr<IfWebValueWritable> value) {
    ZxModelContext::getConcreteInstance()->registerWebValue(std::move(value));
}

void IfWebValueOwner::unRegisterWebValue(std::shared_ptr<IfWebValueWritable> value) {
    ZxModelContext::getConcreteInstance()->unRegisterWebValue(std::move(value));
}

} // namespace jsonCtrl
