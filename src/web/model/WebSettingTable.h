// The owner of the rows of one web table: each row a web value under the table's prefix followed
// by its index ("_" and the row number, or "_new" for the template row of a table that accepts
// new rows). Editable rows (WebSettingWritable<Fields>) are registered with the model context and
// have the table as owner; the browser's requests on a row become calls of the four row hooks,
// which a concrete table overrides. Read-only rows (WebSettingReadable<Fields>) are only kept.
//
// A set request never changes the row it names: the hooks get a merged copy, so the template row
// keeps its starting values and serves any number of creations.
//
// Locking: the recursive table mutex guards the row map; rows are registered and unregistered
// while it is held, so the order is always the table's mutex, then the model context's. The
// dispatch takes no lock: the hooks take the table mutex or their store's locks as they need.
#pragma once

#include "gateway/Mutex.h"
#include "web/model/IfWebValue.h"
#include "web/model/WebSetting.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace jsonCtrl {

inline constexpr const char* kBadRowType = "error:bad row type";

template <class Row, class Fields> class WebSettingTable : public IfWebValueOwner {
public:
    WebSettingTable() : m_owner(std::make_shared<WebSettingOwner>(static_cast<IfWebValueOwner*>(this))) {}
    ~WebSettingTable() override = default;
    WebSettingTable(const WebSettingTable&) = delete;
    WebSettingTable& operator=(const WebSettingTable&) = delete;

    // Puts the row under the index (replacing a row there) and registers an editable row.
    void addJsonSource(std::string index, std::shared_ptr<Row> row) {
        LockScope lock(m_mutex);
        m_rows[index] = row;
        if (auto writable = std::dynamic_pointer_cast<IfWebValueWritable>(row))
            registerWebValue(std::move(writable));
    }

    std::string eraseRequest(std::shared_ptr<IfWebValueWritable> value) override {
        auto row = std::dynamic_pointer_cast<Row>(value);
        return row ? rowEraseRequest(std::move(row)) : kBadRowType;
    }
    std::string setRequest(std::shared_ptr<IfWebValueWritable> value, JsonPtr data) override {
        auto row = std::dynamic_pointer_cast<Row>(value);
        if (!row)
            return kBadRowType;
        Fields merged;
        merged.copyFrom(row->m_settings);
        std::string error = merged.fromJsonVal(data);
        if (!error.empty())
            return error;
        return row->isNew() ? rowCreateRequest(merged) : rowSetRequest(std::move(row), merged);
    }
    std::string actionRequest(JsonPtr result, std::string name, std::shared_ptr<IfWebValueWritable> value,
                              JsonPtr data) override {
        auto row = std::dynamic_pointer_cast<Row>(value);
        if (!row)
            return kBadRowType;
        return rowActionRequest(std::move(result), std::move(name), std::move(row), std::move(data));
    }

    virtual std::string rowEraseRequest(std::shared_ptr<Row>) { return "error:not implemented (rowEraseRequest)"; }
    virtual std::string rowSetRequest(std::shared_ptr<Row>, Fields&) { return "error:not implemented (rowSetRequest)"; }
    virtual std::string rowCreateRequest(Fields&) { return "error:not implemented (rowCreateRequest)"; }
    virtual std::string rowActionRequest(JsonPtr, std::string, std::shared_ptr<Row>, JsonPtr) {
        return "error:not implemented (rowActionRequest)";
    }

protected:
    // Removes the row of the index and unregisters it, which publishes its deletion mark; false
    // when there is none.
    bool removeJsonSource(const std::string& index) {
        LockScope lock(m_mutex);
        auto found = m_rows.find(index);
        if (found == m_rows.end())
            return false;
        std::shared_ptr<Row> row = std::move(found->second);
        m_rows.erase(found);
        if (auto writable = std::dynamic_pointer_cast<IfWebValueWritable>(row))
            unRegisterWebValue(std::move(writable));
        else if (row)
            row->deleted();
        return true;
    }

    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    std::map<std::string, std::shared_ptr<Row>> m_rows;
    // The table as owner of its editable rows.
    std::shared_ptr<IfWebValueOwner> m_owner;
};

} // namespace jsonCtrl
