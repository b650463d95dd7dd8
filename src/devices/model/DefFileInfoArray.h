// The web table of every definition file a device can be created from: one read-only row per
// definition file, published to the web pages' model context under "status.defFiles._<n>", n its
// position in the list (reference files, then user templates, the I/O template and the TIC
// templates, each block sorted by name then path). The pages refer to a definition file by its
// row index, so indexes are positions: after a rebuild the same index may name another file.
//
// Process-wide (Singleton), built on first use and filled at once; rebuilt from the template
// manager whenever its set of templates changes. No web request changes a row.
//
// Locking: one recursive mutex guards the rows; a rebuild replaces them and publishes under it,
// and the look-ups read under it, so a look-up sees either the old rows or the new ones. The
// template manager's mutex is taken only while the entries are gathered, before this table's
// mutex, never while it is held. Rebuilds are serialised, so the last one gathers last.
#pragma once

#include "devices/model/DefFileInfo.h"
#include "foundation/json/JsonIndex.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class TemplateManager;
}

namespace DefLibrary {

// A row's fields: its index ("_" and the row number) and the nine members of the entry.
class DefFileInfoFields : public DefFileInfo {
public:
    DefFileInfoFields();
    DefFileInfoFields(const DefFileInfoFields&) = delete;
    DefFileInfoFields& operator=(const DefFileInfoFields&) = delete;

    // Copies the nine members; the index stays.
    void copyFromNG(const DefFileInfo* info);
    void copyToNG(DefFileInfo* info) const;

    UtilsCpp::JsonIndex m_index;
};

// One row: a readable web value, published, never a target of requests.
class DefFileInfoRow {
public:
    DefFileInfoRow() = default;
    DefFileInfoRow(const DefFileInfoRow&) = delete;
    DefFileInfoRow& operator=(const DefFileInfoRow&) = delete;

    std::string getIndex() const { return m_fields.m_index.getIndex(); }
    // "status.defFiles." and the index.
    std::string getPath() const;
    // Hands the fields' JSON text to the model context under the path.
    void updated();
    // Has the model context mark the path deleted.
    void deleted();

    DefFileInfoFields m_fields;
};

class DefFileInfoArray : public Singleton<DefFileInfoArray, DefFileInfoArray> {
public:
    static constexpr const char* PATH_PREFIX = "status.defFiles.";

    // Fills the table from the process-wide template manager.
    DefFileInfoArray();
    DefFileInfoArray(const DefFileInfoArray&) = delete;
    DefFileInfoArray& operator=(const DefFileInfoArray&) = delete;

    // Marks every old row deleted, rebuilds the rows from the manager and publishes every one. A
    // failure while gathering leaves the table empty, silently. The caller must not hold the
    // manager's mutex.
    void refreshDefFiles();
    void refreshDefFiles(const platform::TemplateManager& manager);
    // Publishes every row again, in order.
    void updateWeb();

    // The index of the first row of exactly that name; "" when none.
    std::string getDefFileIndex(const std::string& name) const;
    // Copies the row of exactly that index into *out: true; false and *out untouched when none.
    bool getDefFileInfo(const std::string& index, DefFileInfo* out) const;
    size_t size() const;

private:
    // The entries in row order; throws what the list builders throw.
    static std::vector<DefFileInfo> gather(const platform::TemplateManager& manager);
    void removeRows();

    mutable Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    Mutex m_refreshMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, std::shared_ptr<DefFileInfoRow>> m_rowMap;
    std::vector<std::shared_ptr<DefFileInfoRow>> m_defFiles;
};

} // namespace DefLibrary
