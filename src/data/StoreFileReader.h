// Careful reading of the data store's own files ("./data/alarms.json",
// "./data/config/last_values.json"): whatever a power cut, a full disk or a hand edit left there
// gives a problem text the caller logs, never an exception, and the records read before the
// first fault are kept. A file that could not be read whole is moved aside, so that the next save
// cannot wipe what it held without a trace.
#pragma once

#include "foundation/json/JsonVal.h"
#include "foundation/json/JsonVector.h"

#include <memory>
#include <string>

namespace sidata {

struct StoreFile {
    // No file at the path: nothing to read and nothing wrong.
    bool missing = false;
    // Why the file could not be read (unreadable, not JSON, not an object); empty when read.
    std::string problem;
    // The parsed object, when read.
    std::shared_ptr<UtilsCpp::JsonVal> tree;
};

StoreFile ReadStoreFile(const std::string& path);

// True for "_" followed by 1 to 20 decimal digits whose value fits 64 bits and is not the
// new-row id.
bool IsIndexNumberText(const std::string& text);

// Renames the file to badPath (replacing an older one); the outcome in words for the log line.
std::string MoveAsideStoreFile(const std::string& path, const std::string& badPath);

// Reads the record list under `key` of an object into `list` (emptied first), one record per
// element, stopping at the first element that is not an object, that the record reports a problem
// for, or that `check` refuses. An absent key or null is an empty list. The problem text names
// the key and the element's position; empty when all was read.
template <typename T, typename Check>
std::string ReadRecordList(const UtilsCpp::JsonVal& object, const std::string& key, UtilsCpp::JsonVector<T>& list,
                           Check check) {
    list.clear();
    auto found = object.m_attribs.find(key);
    if (found == object.m_attribs.end() || !found->second || found->second->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return {};
    const UtilsCpp::JsonVal& array = *found->second;
    if (array.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return "\"" + key + "\" is not an array";
    for (size_t position = 0; position < array.m_items.size(); ++position) {
        const auto& item = array.m_items[position];
        std::string where = "\"" + key + "\" element " + std::to_string(position) + ": ";
        if (!item || item->m_type != UtilsCpp::JsonVal::TYPE_OBJECT)
            return where + "not an object";
        auto record = std::make_shared<T>();
        std::string problem = record->fromJsonVal(item);
        if (problem.empty())
            problem = check(*record);
        if (!problem.empty())
            return where + problem;
        list.push_back(std::move(record));
    }
    return {};
}

} // namespace sidata
