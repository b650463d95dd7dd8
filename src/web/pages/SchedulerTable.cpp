/*
 * Turns a server's stored schedule list into web rows, and web requests on those rows into new
 * lists for the schedule store. Data runs in a circle: a request is merged into a private copy of
 * the row's fields, then into a private copy of the list, which `store` hands over; the shown rows
 * change when a list comes back through `apply`. Requests and `apply` share `m_list` and the rows'
 * fields, both guarded by the list mutex.
 */
#include "web/pages/SchedulerTable.h"

#include "devices/config/SchedulerManager.h"
#include "foundation/json/JsonVal.h"

#include <set>
#include <utility>
#include <vector>

namespace server {

namespace {

constexpr const char* kNewRow = "_new";

platform::SchedulerManager* Store() {
    return platform::SchedulerManager::getConcreteInstance();
}

} // namespace

SchedulerRow::SchedulerRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, std::string prefix)
    : jsonCtrl::WebSettingWritable<platform::SchedulerFields>(std::move(owner)), m_prefix(std::move(prefix)) {}

std::string SchedulerRow::getPath() {
    return "config.schedulers." + m_prefix + ".scheduler." + m_settings.m_index.getIndex();
}

void SchedulerRow::set(platform::SchedulerFields& entry) {
    m_settings.copyFrom(entry);
}

SchedulerTable::SchedulerTable(int, std::string prefix, int serverNumber)
    : m_prefix(std::move(prefix)), m_serverNumber(serverNumber) {
    auto creation = std::make_shared<SchedulerRow>(m_owner, m_prefix);
    // A set on this row is read over a copy of these fields, so they serve as the defaults of a
    // new entry.
    creation->m_settings.m_index.setNew();
    creation->m_settings.m_type = "everyday";
    creation->m_settings.m_startTime = "00:00:00";
    creation->setNew();
    addJsonSource(kNewRow, creation);
    creation->updated(&creation->m_settings);
    // The store counts servers from 0: server 1 asks for list 0.
    apply(Store()->getSchedulerConfig(static_cast<unsigned>(serverNumber - 1)));
}

void SchedulerTable::apply(std::shared_ptr<platform::SchedulerConfig> list) {
    if (!list)
        return;
    LockScope listLock(m_listMutex);
    m_list = list;
    // Keys of the rows that may have to go. With rows _1, _2 and _new and a list of _1 and _3, it
    // starts as _1 and _2 and loses _1 when that entry is met; _2 is removed at the end, and _3
    // gets a new row.
    std::set<std::string> left;
    {
        LockScope lock(m_mutex);
        for (const auto& [key, row] : m_rows)
            left.insert(key);
    }
    // The creation row is no entry of the list; left in the set it would be removed below.
    left.erase(kNewRow);
    for (const auto& entry : list->m_schedules) {
        if (!entry)
            continue;
        const std::string key = entry->m_index.getIndex();
        std::shared_ptr<SchedulerRow> row;
        {
            LockScope lock(m_mutex);
            auto found = m_rows.find(key);
            if (found != m_rows.end())
                row = found->second;
        }
        if (!row)
            row = std::make_shared<SchedulerRow>(m_owner, m_prefix);
        left.erase(key);
        // Filled before it is published: getPath builds the row's path from the index set here.
        row->set(*entry);
        addJsonSource(key, row);
        row->updated(&row->m_settings);
    }
    for (const std::string& key : left)
        removeJsonSource(key);
}

std::string SchedulerTable::setRequest(std::shared_ptr<jsonCtrl::IfWebValueWritable> value, jsonCtrl::JsonPtr data) {
    auto row = std::dynamic_pointer_cast<SchedulerRow>(value);
    if (!row)
        return jsonCtrl::kBadRowType;
    // Reading the data into a separate record leaves the shown row untouched when a field is
    // refused.
    platform::SchedulerFields merged;
    {
        // The row's value is rewritten by `apply` under the list mutex.
        LockScope lock(m_listMutex);
        merged.copyFrom(row->m_settings);
    }
    std::string problem = merged.fromJsonVal(data);
    if (!problem.empty())
        return problem;
    return row->isNew() ? rowCreateRequest(merged) : rowSetRequest(std::move(row), merged);
}

std::shared_ptr<platform::SchedulerConfig> SchedulerTable::copyOfList() {
    auto list = std::make_shared<platform::SchedulerConfig>(m_serverNumber - 1, false);
    LockScope lock(m_listMutex);
    if (m_list)
        list->copyFrom(*m_list);
    return list;
}

bool SchedulerTable::holds(platform::SchedulerConfig& list, const std::string& index) const {
    for (const auto& entry : list.m_schedules)
        if (entry && entry->m_index.getIndex() == index)
            return true;
    return false;
}

std::string SchedulerTable::rowCreateRequest(platform::SchedulerFields& entry) {
    auto list = copyOfList();
    auto added = std::make_shared<platform::SchedulerFields>();
    added->copyFrom(entry);
    list->addSchedule(added);
    store(list);
    return "";
}

std::string SchedulerTable::rowSetRequest(std::shared_ptr<SchedulerRow>, platform::SchedulerFields& entry) {
    auto list = copyOfList();
    const std::string index = entry.m_index.getIndex();
    // The row may have outlived its entry, as another list can be applied after the request found
    // the row; the check is therefore made on the copy about to be stored.
    if (!holds(*list, index))
        return kNoSuchEntry;
    auto changed = std::make_shared<platform::SchedulerFields>();
    changed->copyFrom(entry);
    list->setSchedule(index, changed);
    store(list);
    return "";
}

std::string SchedulerTable::rowEraseRequest(std::shared_ptr<SchedulerRow> row) {
    std::string index;
    {
        // `apply` can rewrite the index meanwhile. The scope ends before `copyOfList`, which takes
        // the same mutex.
        LockScope lock(m_listMutex);
        index = row->m_settings.m_index.getIndex();
    }
    // The creation row stands for no entry: nothing to remove.
    if (row->isNew())
        return "";
    auto list = copyOfList();
    if (!holds(*list, index))
        return kNoSuchEntry;
    list->deleteSchedule(index);
    store(list);
    return "";
}

void SchedulerTable::store(std::shared_ptr<platform::SchedulerConfig> list) {
    try {
        Store()->setSchedulerConfig(static_cast<unsigned>(m_serverNumber - 1), std::move(list));
    } catch (...) {
        republishStored();
        throw;
    }
}

void SchedulerTable::republishStored() {
    auto stored = Store()->getSchedulerConfig(static_cast<unsigned>(m_serverNumber - 1));
    if (stored)
        apply(stored);
}

} // namespace server
