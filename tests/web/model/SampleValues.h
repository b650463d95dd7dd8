// The sample web values of the web model's tests: a record of three members, a settings page over
// it that records what reaches it, and a table of such records with a template row "_new" that
// creates, changes and removes rows in memory.
#pragma once

#include "foundation/json/JsonVal.h"
#include "settings/RecordFields.h"
#include "web/model/JsonContext.h"
#include "web/model/WebSetting.h"
#include "web/model/WebSettingTable.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolmtest {

class SampleFields : public UtilsCpp::JsonFields {
public:
    SampleFields() {
        platform::BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
        platform::BindField(m_fields, "count", UtilsCpp::FIELD_INT64, &m_count);
        platform::BindField(m_fields, "on", UtilsCpp::FIELD_BOOL, &m_on);
    }
    std::string m_name = "start";
    long long m_count = 1;
    bool m_on = false;
};

// A page that accepts every merged record, publishes it and keeps what reached it.
class SamplePage : public jsonCtrl::WebObjectRw<SampleFields> {
public:
    explicit SamplePage(std::string path, bool overrides = true)
        : jsonCtrl::WebObjectRw<SampleFields>(std::move(path)), m_overrides(overrides) {}

    std::string set(SampleFields* merged) override {
        if (!m_overrides)
            return jsonCtrl::WebObjectRw<SampleFields>::set(merged);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.copyFrom(*merged);
        m_sets.push_back(merged->toJson());
        publish();
        return {};
    }
    std::string action(jsonCtrl::JsonPtr result, std::string name, jsonCtrl::JsonPtr data) override {
        if (!m_overrides)
            return jsonCtrl::WebObjectRw<SampleFields>::action(result, name, data);
        result->setAttribString("did", name);
        result->setAttribObject("with", data);
        return name == "##refuse##" ? "page refuses" : "";
    }
    // Publishes to the given context, or to the model context.
    void publish() {
        if (m_context != nullptr)
            m_context->updated(getPath(), &m_settings);
        else
            updated(&m_settings);
    }
    std::vector<std::string> sets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sets;
    }

    jsonCtrl::ZxJsonContext* m_context = nullptr;

private:
    bool m_overrides;
    std::mutex m_mutex;
    std::vector<std::string> m_sets;
};

class SampleRow : public jsonCtrl::WebSettingWritable<SampleFields> {
public:
    SampleRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, std::string prefix, std::string index)
        : jsonCtrl::WebSettingWritable<SampleFields>(std::move(owner)), m_path(prefix + index), m_index(index) {}
    std::string getPath() override { return m_path; }
    std::string m_path;
    std::string m_index;
};

class ReadOnlyRow : public jsonCtrl::WebSettingReadable<SampleFields> {
public:
    explicit ReadOnlyRow(std::string path) : m_path(std::move(path)) {}
    std::string getPath() override { return m_path; }
    std::string m_path;
};

// Rows in memory under the prefix; "_new" creates "_<n>", erase removes, the action "count"
// answers the number of rows.
class SampleTable : public jsonCtrl::WebSettingTable<SampleRow, SampleFields> {
public:
    explicit SampleTable(std::string prefix) : m_prefix(std::move(prefix)) {
        auto row = std::make_shared<SampleRow>(m_owner, m_prefix, "_new");
        row->setNew();
        row->m_settings.m_name = "new row";
        addJsonSource("_new", row);
    }
    std::string rowCreateRequest(SampleFields& fields) override {
        LockScope lock(m_mutex);
        const std::string index = "_" + std::to_string(++m_last);
        auto row = std::make_shared<SampleRow>(m_owner, m_prefix, index);
        row->m_settings.copyFrom(fields);
        addJsonSource(index, row);
        row->updated(&row->m_settings);
        return {};
    }
    std::string rowSetRequest(std::shared_ptr<SampleRow> row, SampleFields& fields) override {
        LockScope lock(m_mutex);
        row->m_settings.copyFrom(fields);
        row->updated(&row->m_settings);
        return {};
    }
    std::string rowEraseRequest(std::shared_ptr<SampleRow> row) override {
        return removeJsonSource(row->m_index) ? "" : "error:no such row";
    }
    std::string rowActionRequest(jsonCtrl::JsonPtr result, std::string name, std::shared_ptr<SampleRow>,
                                 jsonCtrl::JsonPtr) override {
        if (name != "count")
            return "error:unknown action";
        LockScope lock(m_mutex);
        result->setAttribNumber("rows", static_cast<int64_t>(m_rows.size()));
        return {};
    }
    std::shared_ptr<SampleRow> row(const std::string& index) {
        LockScope lock(m_mutex);
        auto found = m_rows.find(index);
        return found == m_rows.end() ? nullptr : found->second;
    }
    using jsonCtrl::WebSettingTable<SampleRow, SampleFields>::removeJsonSource;

private:
    std::string m_prefix;
    int m_last = 0;
};

// A table of read-only rows and hooks left as they are.
class PlainTable : public jsonCtrl::WebSettingTable<ReadOnlyRow, SampleFields> {
public:
    using jsonCtrl::WebSettingTable<ReadOnlyRow, SampleFields>::m_owner;
};

// The JSON value of a text; a null value for text that does not parse.
inline std::shared_ptr<UtilsCpp::JsonVal> Json(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

} // namespace tolmtest
