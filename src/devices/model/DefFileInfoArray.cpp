/*
 * Keeps a table of definition files in four consecutive blocks (reference, standard, I/O, TIC) and
 * publishes its changes to the web. A full refresh gathers all entries and rebuilds the rows; a
 * single refresh updates, inserts or removes one row. Both hold m_refreshMutex throughout and
 * query the template manager before taking m_mutex, so look-ups are not held up by the gathering
 * and a slower refresh cannot overwrite a newer one. The row vector gives the order, while
 * m_rowMap finds the same rows by index.
 */
#include "devices/model/DefFileInfoArray.h"

#include "devices/model/TemplateManager.h"
#include "devices/model/WebValuePublisher.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace DefLibrary {

DefFileInfoFields::DefFileInfoFields() {
    platform::BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
}

// Assigns only the DefFileInfo part, so m_index survives and a refreshed row keeps its web path.
// Null changes nothing.
void DefFileInfoFields::copyFromNG(const DefFileInfo* info) {
    if (info != nullptr)
        DefFileInfo::operator=(*info);
}

void DefFileInfoFields::copyToNG(DefFileInfo* info) const {
    if (info != nullptr)
        *info = *this;
}

std::string DefFileInfoRow::getPath() const {
    return DefFileInfoArray::PATH_PREFIX + getIndex();
}

void DefFileInfoRow::updated() {
    // Sends the whole row rather than the changed fields.
    jsonCtrl::WebValuePublisher::getInstance()->updated(getPath(), m_fields.toJson());
}

void DefFileInfoRow::deleted() {
    jsonCtrl::WebValuePublisher::getInstance()->deleted(getPath());
}

DefFileInfoArray::DefFileInfoArray() {
    refreshDefFiles();
}

void DefFileInfoArray::refreshDefFiles() {
    refreshDefFiles(*platform::TemplateManager::getConcreteInstance());
}

// Each end is the list size after its block. With 5 reference, 3 standard, no I/O and 2 TIC
// entries the ends are 5, 8, 8 and 10.
DefFileInfoArray::Gathered DefFileInfoArray::gather(const platform::TemplateManager& manager) {
    Gathered gathered;
    auto& list = gathered.list;
    // The reference library never changes: read without the manager's lock.
    manager.appendZumlexDefFiles(list);
    gathered.ends[0] = list.size();
    // Held across the remaining three blocks, so they describe one state of the manager, and
    // released on return.
    LockScope lock(manager.getMutex());
    platform::TemplateManager::appendStdDefFiles(manager.getTemplates(), list);
    gathered.ends[1] = list.size();
    manager.appendIoDefFile(list);
    gathered.ends[2] = list.size();
    manager.appendTicDefFiles(list);
    gathered.ends[3] = list.size();
    return gathered;
}

void DefFileInfoArray::refreshDefFiles(const platform::TemplateManager& manager) {
    LockScope serialised(m_refreshMutex);
    Gathered gathered;
    bool done = true;
    try {
        gathered = gather(manager);
    } catch (const std::exception&) {
        done = false; // silently: the table is left empty, as a failed rebuild leaves it
    }
    LockScope lock(m_mutex);
    // Old rows are reported deleted before numbering restarts at 0, because the new rows reuse the
    // same web paths.
    removeRows();
    m_nextRow = 0;
    if (done) {
        const auto& list = gathered.list;
        m_defFiles.reserve(list.size());
        size_t block = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            // A loop rather than a single step, to pass over empty blocks: with ends 5, 8, 8 and
            // 10, entry 8 moves from block 1 straight to block 3. The values of DefFileBlock must
            // follow the order in which gather appends.
            while (block < 3 && i >= gathered.ends[block])
                ++block;
            auto row = std::make_shared<DefFileInfoRow>();
            row->m_fields.copyFromNG(&list[i]);
            row->m_fields.m_index.setIndex("_" + std::to_string(i));
            row->m_block = static_cast<DefFileBlock>(block);
            m_defFiles.push_back(row);
            m_rowMap[row->getIndex()] = row;
        }
        // Rows inserted later continue after the last index, so they cannot collide with the rows
        // just built.
        m_nextRow = list.size();
    }
    updateWeb();
}

void DefFileInfoArray::refreshDefFile(const platform::TemplateManager& manager, DefFileBlock block,
                                      const std::string& name) {
    // Reference files do not change, so they have no single refresh.
    if (block == DefFileBlock::REFERENCE)
        return;
    LockScope serialised(m_refreshMutex);
    std::optional<DefFileInfo> entry;
    try {
        entry = manager.getDefFileEntry(block, name);
    } catch (const std::exception&) {
        entry.reset(); // silently, as a rebuild leaves out an entry it cannot build
    }
    LockScope lock(m_mutex);
    auto found = findRow(block, name);
    if (found == m_defFiles.end()) {
        if (entry)
            insertRow(block, *entry);
        return;
    }
    // A copy of the shared pointer, not a reference: it keeps the row alive after the erase, so
    // that deleted() can still use its path.
    auto row = *found;
    if (!entry) {
        m_rowMap.erase(row->getIndex());
        m_defFiles.erase(found);
        row->deleted();
        return;
    }
    // Same name, so same place; the I/O block's one row takes a renamed template in place.
    row->m_fields.copyFromNG(&*entry);
    row->updated();
}

std::vector<std::shared_ptr<DefFileInfoRow>>::iterator DefFileInfoArray::findRow(DefFileBlock block,
                                                                                 const std::string& name) {
    // The name is ignored for the I/O block; searching by the new name would miss the row of a
    // renamed template and add a second one.
    return std::find_if(m_defFiles.begin(), m_defFiles.end(), [&](const auto& row) {
        return row->m_block == block && (block == DefFileBlock::IO || row->m_fields.m_name == name);
    });
}

void DefFileInfoArray::insertRow(DefFileBlock block, const DefFileInfo& entry) {
    auto row = std::make_shared<DefFileInfoRow>();
    row->m_fields.copyFromNG(&entry);
    // The counter only grows between rebuilds, so the index of a removed row is not given out
    // again and an index need not match the row's position.
    row->m_fields.m_index.setIndex("_" + std::to_string(m_nextRow++));
    row->m_block = block;
    // After the earlier blocks and the rows of its own block that sort before it or equal it.
    auto at = std::find_if(m_defFiles.begin(), m_defFiles.end(), [&](const auto& other) {
        return other->m_block > block || (other->m_block == block && entry < other->m_fields);
    });
    m_defFiles.insert(at, row);
    m_rowMap[row->getIndex()] = row;
    row->updated();
}

void DefFileInfoArray::removeRows() {
    for (const auto& row : m_defFiles) {
        auto found = m_rowMap.find(row->getIndex());
        if (found == m_rowMap.end())
            continue;
        row->deleted();
        m_rowMap.erase(found);
    }
    m_defFiles.clear();
}

void DefFileInfoArray::updateWeb() {
    // refreshDefFiles calls this with m_mutex already held, so the mutex has to allow locking
    // again by the same thread.
    LockScope lock(m_mutex);
    for (const auto& row : m_defFiles)
        row->updated();
}

// The first match in table order wins, so a reference file hides a user file of the same name. An
// unknown name gives an empty string.
std::string DefFileInfoArray::getDefFileIndex(const std::string& name) const {
    LockScope lock(m_mutex);
    for (const auto& row : m_defFiles) {
        if (row->m_fields.m_name == name)
            return row->getIndex();
    }
    return {};
}

// Copies under the lock, so the caller's entry is unaffected by later refreshes. An unknown index
// or a null `out` returns false and writes nothing.
bool DefFileInfoArray::getDefFileInfo(const std::string& index, DefFileInfo* out) const {
    LockScope lock(m_mutex);
    auto found = m_rowMap.find(index);
    if (found == m_rowMap.end() || out == nullptr)
        return false;
    found->second->m_fields.copyToNG(out);
    return true;
}

size_t DefFileInfoArray::size() const {
    LockScope lock(m_mutex);
    return m_defFiles.size();
}

} // namespace DefLibrary
