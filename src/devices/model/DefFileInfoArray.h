// The web table of every definition file a device can be created from: one read-only row per
// definition file, published to the web pages' model context under "status.defFiles._<n>". The
// rows are kept in blocks (reference files, then user templates, the I/O template and the TIC
// templates), each block sorted by name then path. A full rebuild numbers the rows by their
// positions; after it, a file that comes, changes or goes costs its own row only: a new file's
// row takes the next number never given since the rebuild, a changed one keeps its number, a
// removed one's number is left unused, and every other row keeps its number and is not
// published again. The pages refer to a definition file by its row index: after a full rebuild
// the same index may name another file.
//
// Process-wide (Singleton), built on first use and filled at once; rebuilt from the template
// manager at start, and brought up to date row by row as its templates change. No web request
// changes a row.
//
// Locking: one recursive mutex guards the rows; a rebuild replaces them and publishes under it, a
// row's change is made and published under it in one step, and the look-ups read under it, so a
// look-up sees the table before or after a change, never in between. The template manager's
// mutex is taken only while the entries are gathered, before this table's mutex, never while it
// is held. Rebuilds and row changes are serialised, so the last one gathers last.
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

// The blocks of the table, in row order.
enum class DefFileBlock : unsigned char { REFERENCE, USER, IO, TIC };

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
    DefFileBlock m_block = DefFileBlock::REFERENCE;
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
    // Brings the one row of the file to the manager's state (TemplateManager::getDefFileEntry):
    // the user or TIC template of exactly that name, the I/O template whatever its name. A file
    // the manager has (no more) gives its row (no row); a row already there keeps its index and
    // is published again; a new one takes the next number and its place in its block; a row that
    // goes is marked deleted. Nothing else is built or published. A reference row never changes.
    // The caller must not hold the manager's mutex.
    void refreshDefFile(const platform::TemplateManager& manager, DefFileBlock block, const std::string& name);
    // Publishes every row again, in order.
    void updateWeb();

    // The index of the first row of exactly that name; "" when none.
    std::string getDefFileIndex(const std::string& name) const;
    // Copies the row of exactly that index into *out: true; false and *out untouched when none.
    bool getDefFileInfo(const std::string& index, DefFileInfo* out) const;
    size_t size() const;

private:
    struct Gathered {
        std::vector<DefFileInfo> list;
        // Where each block ends in the list, in the order of DefFileBlock.
        size_t ends[4] = {0, 0, 0, 0};
    };
    // The entries in row order; throws what the list builders throw.
    static Gathered gather(const platform::TemplateManager& manager);
    void removeRows();
    // The row of that block and name (any name for the I/O block); m_defFiles.end() when none.
    std::vector<std::shared_ptr<DefFileInfoRow>>::iterator findRow(DefFileBlock block, const std::string& name);
    // Enters a new row of the entry at its place in its block, with the next number, and
    // publishes it.
    void insertRow(DefFileBlock block, const DefFileInfo& entry);

    mutable Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    Mutex m_refreshMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::map<std::string, std::shared_ptr<DefFileInfoRow>> m_rowMap;
    std::vector<std::shared_ptr<DefFileInfoRow>> m_defFiles;
    // The number the next new row takes: one past every number given since the last rebuild.
    size_t m_nextRow = 0;
};

} // namespace DefLibrary
