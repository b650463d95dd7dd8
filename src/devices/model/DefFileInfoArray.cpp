#include "devices/model/DefFileInfoArray.h"

#include "devices/model/TemplateManager.h"
#include "devices/model/WebValuePublisher.h"
#include "settings/RecordFields.h"

#include <exception>

namespace DefLibrary {

DefFileInfoFields::DefFileInfoFields() {
    platform::BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
}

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

std::vector<DefFileInfo> DefFileInfoArray::gather(const platform::TemplateManager& manager) {
    std::vector<DefFileInfo> list;
    // The reference library never changes: read without the manager's lock.
    manager.appendZumlexDefFiles(list);
    LockScope lock(manager.getMutex());
    platform::TemplateManager::appendStdDefFiles(manager.getTemplates(), list);
    manager.appendIoDefFile(list);
    manager.appendTicDefFiles(list);
    return list;
}

void DefFileInfoArray::refreshDefFiles(const platform::TemplateManager& manager) {
    LockScope serialised(m_refreshMutex);
    std::vector<DefFileInfo> list;
    bool gathered = true;
    try {
        list = gather(manager);
    } catch (const std::exception&) {
        gathered = false; // silently: the table is left empty, as a failed rebuild leaves it
    }
    LockScope lock(m_mutex);
    removeRows();
    if (gathered) {
        m_defFiles.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            auto row = std::make_shared<DefFileInfoRow>();
            row->m_fields.copyFromNG(&list[i]);
            row->m_fields.m_index.setIndex("_" + std::to_string(i));
            m_defFiles.push_back(row);
            m_rowMap[row->getIndex()] = row;
        }
    }
    updateWeb();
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
    LockScope lock(m_mutex);
    for (const auto& row : m_defFiles)
        row->updated();
}

std::string DefFileInfoArray::getDefFileIndex(const std::string& name) const {
    LockScope lock(m_mutex);
    for (const auto& row : m_defFiles) {
        if (row->m_fields.m_name == name)
            return row->getIndex();
    }
    return {};
}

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
