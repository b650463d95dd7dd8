#include "devices/model/TemplateManager.h"

#include "devices/model/DefFileInfoArray.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "devices/model/Tools.h"
#include "devices/model/WebdevicesUpdater.h"
#include "devices/model/ZumlexDefFileRepository.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"

#include <dirent.h>

#include <cstring>
#include <exception>
#include <utility>

namespace platform {

namespace {

// The name a file object carries until loadFromFile gives it the template's own.
constexpr const char* TMP_NAME = "TmpName";

// Stores a new record of the name under its web index unless one is there; true when stored.
// The name loses its outer white space.
template <class Record, class Map> bool insertNamed(Mutex& mutex, Map& map, std::string& name, std::string& key) {
    key = Tools::stringToIndex(name);
    LockScope lock(mutex);
    if (map.count(key) != 0)
        return false;
    map.emplace(key, std::make_shared<Record>(name));
    return true;
}

bool isTemplateFileName(const char* name) {
    size_t n = std::strlen(name);
    return n >= 5 && std::memcmp(name + n - 5, ".json", 5) == 0;
}

// The first entry whose stored name is exactly `name`; the map is walked in key order.
template <class Map, class NameOf>
typename Map::mapped_type findByName(const Map& map, std::string_view name, NameOf nameOf) {
    for (const auto& item : map) {
        U_ASSERT(item.second);
        if (item.second && nameOf(*item.second) == name)
            return item.second;
    }
    return nullptr;
}

const std::string& nameOfFile(const si::SiTemplateFile& f) {
    return f.getDefinitionFileName();
}
const std::string& nameOfTic(const si::SiDefTicFile& f) {
    return f.getName();
}

} // namespace

// ---- loading -------------------------------------------------------------------------------------

void TemplateManager::loadConfig(std::string_view refDir, int logId) {
    m_logId = logId;
    std::vector<std::shared_ptr<si::SiTemplate>> announced;
    auto io = std::make_shared<si::SiIoFile>();
    io->loadConfig();
    if (auto t = storeTemplate(io))
        announced.push_back(std::move(t));
    m_zumlexDefFileRepository = std::make_shared<DefLibrary::ZumlexDefFileRepository>(std::string(refDir), m_logId);
    loadTemplateDir(si::TEMPLATE_DEV_DIR, false, announced);
    loadTemplateDir(si::SiDefTicFile::TEMPLATE_TIC_DIR, true, announced);
    // Each template reaches the web pages; the table is rebuilt once, which ends in the same rows
    // as a rebuild per template.
    for (const auto& t : announced)
        announce(t);
    DefLibrary::DefFileInfoArray::getConcreteInstance()->refreshDefFiles(*this);
}

void TemplateManager::loadTemplateDir(const char* dir, bool tic,
                                      std::vector<std::shared_ptr<si::SiTemplate>>& announced) {
    DIR* d = opendir(dir);
    if (d == nullptr)
        return;
    while (const dirent* entry = readdir(d)) {
        if (!isTemplateFileName(entry->d_name))
            continue;
        std::string path = std::string(dir) + "/" + entry->d_name;
        try {
            std::shared_ptr<si::SiTemplate> t;
            bool readable;
            if (tic) {
                auto file = std::make_shared<si::SiDefTicFile>(TMP_NAME);
                file->loadFromFile(path);
                // A TIC file that cannot be read still gives an empty template, named as the
                // object was: that name tells it apart.
                readable = file->isValid() && file->getName() != TMP_NAME;
                if (readable)
                    t = storeTemplate(file);
            } else {
                auto file = std::make_shared<si::SiTemplateFile>(TMP_NAME);
                file->loadFromFile(path);
                readable = file->isValid();
                t = storeTemplate(file); // empty for a virtual device's template: not announced
            }
            if (!readable)
                U_LogWarning(m_logId, "Template file %s unreadable, skipped\n", path.c_str());
            if (t)
                announced.push_back(std::move(t));
        } catch (const std::exception& e) {
            U_LogWarning(m_logId, "Template file %s unreadable, skipped: %s\n", path.c_str(), e.what());
        }
    }
    closedir(d);
}

// ---- registering ---------------------------------------------------------------------------------

std::shared_ptr<si::SiTemplate> TemplateManager::storeTemplate(const std::shared_ptr<si::SiTemplateFile>& file,
                                                               std::string* displaced) {
    if (!file)
        return nullptr;
    auto t = file->getTemplateConfig();
    if (!t)
        return nullptr;
    bool isVirtual = t->isVirtual();
    {
        LockScope lock(m_mutex);
        auto& slot = (isVirtual ? m_virtualDeviceTemplates : m_templates)[file->getWebIndex()];
        if (displaced != nullptr)
            *displaced = slot && slot->getDefinitionFileName() != file->getDefinitionFileName()
                             ? slot->getDefinitionFileName()
                             : std::string();
        slot = file;
        m_placeholders.erase(file->getDefinitionFileName());
    }
    return isVirtual ? nullptr : t;
}

std::shared_ptr<si::SiTemplate> TemplateManager::storeTemplate(const std::shared_ptr<si::SiDefTicFile>& file,
                                                               std::string* displaced) {
    if (!file)
        return nullptr;
    auto t = file->getTemplateConfig();
    if (!t)
        return nullptr;
    LockScope lock(m_mutex);
    auto& slot = m_ticTemplates[file->getWebIndex()];
    if (displaced != nullptr)
        *displaced = slot && slot->getName() != file->getName() ? slot->getName() : std::string();
    slot = file;
    return t;
}

std::shared_ptr<si::SiTemplate> TemplateManager::storeTemplate(const std::shared_ptr<si::SiIoFile>& file) {
    if (!file)
        return nullptr;
    auto t = file->getTemplate();
    if (!t || t->m_ioFileName.empty())
        return nullptr;
    LockScope lock(m_mutex);
    m_templateVorna = file;
    return t;
}

// Each new, changed or replaced file costs its own row of the table, never a rebuild of every
// row: a server's acquisition file may bring a hundred files one after the other.
void TemplateManager::updateTemplate(std::shared_ptr<si::SiTemplateFile> modelTemplate) {
    U_ASSERT(modelTemplate);
    std::string displaced;
    if (auto t = storeTemplate(modelTemplate, &displaced)) {
        announce(t);
        refreshRows(DefLibrary::DefFileBlock::USER, modelTemplate->getDefinitionFileName(), displaced);
    }
}

void TemplateManager::updateTemplate(std::shared_ptr<si::SiDefTicFile> ticTemplate) {
    std::string displaced;
    if (auto t = storeTemplate(ticTemplate, &displaced)) {
        announce(t);
        refreshRows(DefLibrary::DefFileBlock::TIC, ticTemplate->getName(), displaced);
    }
}

void TemplateManager::updateTemplate(std::shared_ptr<si::SiIoFile> ioTemplate) {
    if (auto t = storeTemplate(ioTemplate)) {
        announce(t);
        refreshRows(DefLibrary::DefFileBlock::IO, {});
    }
}

void TemplateManager::announce(const std::shared_ptr<si::SiTemplate>& modelTemplate) {
    U_ASSERT(modelTemplate);
    if (modelTemplate)
        Devices::WebdevicesUpdater::getInstance()->addTemplate(modelTemplate);
}

void TemplateManager::refreshRows(DefLibrary::DefFileBlock block, const std::string& name,
                                  const std::string& displaced) {
    auto* table = DefLibrary::DefFileInfoArray::getConcreteInstance();
    if (!displaced.empty())
        table->refreshDefFile(*this, block, displaced);
    table->refreshDefFile(*this, block, name);
}

// ---- finding -------------------------------------------------------------------------------------

std::shared_ptr<si::SiTemplateFile> TemplateManager::getTemplate(std::string webIndex) {
    LockScope lock(m_mutex);
    auto found = m_templates.find(webIndex);
    return found != m_templates.end() ? found->second : nullptr;
}

std::shared_ptr<si::SiTemplateFile> TemplateManager::getTemplateFromDefFile(std::string defFileName) {
    LockScope lock(m_mutex);
    if (auto found = findByName(m_templates, defFileName, nameOfFile))
        return found;
    // The devices of one acquisition file and its transfer share the placeholder of a name, so
    // that the template the transfer installs is the devices' own. It is kept apart from the
    // templates: it has no file to list, to send or to delete.
    for (auto it = m_placeholders.begin(); it != m_placeholders.end();) {
        if (it->second.expired())
            it = m_placeholders.erase(it);
        else
            ++it;
    }
    auto known = m_placeholders.find(defFileName);
    if (known != m_placeholders.end())
        if (auto held = known->second.lock())
            return held;
    // Made before anything is kept: a name that is not plain is refused here.
    auto placeholder = std::make_shared<si::SiTemplateFile>(defFileName);
    m_placeholders[defFileName] = placeholder;
    return placeholder;
}

bool TemplateManager::isPlaceholderHeld(std::string_view defFileName) const {
    LockScope lock(m_mutex);
    auto known = m_placeholders.find(std::string(defFileName));
    return known != m_placeholders.end() && !known->second.expired();
}

std::shared_ptr<si::SiTemplateFile> TemplateManager::checkTemplateFromDefFile(std::string_view defFileName) const {
    LockScope lock(m_mutex);
    return findByName(m_templates, defFileName, nameOfFile);
}

std::shared_ptr<si::SiTemplateFile>
TemplateManager::checkVirtualDeviceTemplateFromDefFile(std::string_view defFileName) const {
    LockScope lock(m_mutex);
    return findByName(m_virtualDeviceTemplates, defFileName, nameOfFile);
}

std::shared_ptr<si::SiDefTicFile> TemplateManager::checkTicTemplateFromDefFile(std::string_view defFileName) const {
    LockScope lock(m_mutex);
    return findByName(m_ticTemplates, defFileName, nameOfTic);
}

// ---- the I/O template ----------------------------------------------------------------------------

std::shared_ptr<si::SiIoFile> TemplateManager::getTemplateVornaFile() const {
    LockScope lock(m_mutex);
    return m_templateVorna;
}

std::shared_ptr<si::SiIoFile> TemplateManager::getTemplateVorna(const std::string& ioFileName) {
    auto current = getTemplateVornaFile();
    auto t = current ? current->getTemplate() : nullptr;
    // An empty name would replace the installed template by a nameless one that nothing can
    // register: the installed one stays.
    if (ioFileName.empty() || (t && !t->m_ioFileName.empty() && t->m_ioFileName == ioFileName))
        return current;
    auto file = std::make_shared<si::SiIoFile>();
    file->setLocalConfig(std::make_shared<SiTemplateVorna>(ioFileName));
    updateTemplate(file);
    return file;
}

void TemplateManager::changeTemplateVornaFileName(const std::string& ioFileName) {
    auto current = getTemplateVornaFile();
    auto t = current ? current->getTemplate() : nullptr;
    if (!t || t->m_ioFileName.empty() || t->m_ioFileName == ioFileName)
        return;
    auto renamed = std::make_shared<SiTemplateVorna>(ioFileName);
    renamed->copyFrom(*t);
    renamed->m_ioFileName = ioFileName;
    renamed->postLoadFromJson();
    auto file = std::make_shared<si::SiIoFile>();
    file->setLocalConfig(renamed);
    updateTemplate(file);
}

// ---- the catalogue -------------------------------------------------------------------------------

std::string TemplateManager::getOrCreateCategory(std::string name) {
    std::string key;
    if (insertNamed<si::SiCategory>(m_mutex, m_categories, name, key))
        Devices::WebdevicesUpdater::getInstance()->addCategory(key, name);
    return key;
}

std::string TemplateManager::getOrCreateManufacturer(std::string name) {
    std::string key;
    if (insertNamed<si::SiManufacturer>(m_mutex, m_manufacturers, name, key))
        Devices::WebdevicesUpdater::getInstance()->addManufacturer(key, name);
    return key;
}

std::string TemplateManager::getCategory(std::string name) {
    std::string key = Tools::stringToIndex(name);
    LockScope lock(m_mutex);
    return m_categories.count(key) != 0 ? key : std::string();
}

std::string TemplateManager::getCategoryName(std::string webIndex) {
    LockScope lock(m_mutex);
    auto found = m_categories.find(webIndex);
    return found != m_categories.end() && found->second ? found->second->m_name : std::string();
}

std::vector<std::string> TemplateManager::getCategoryList() {
    std::vector<std::string> names;
    LockScope lock(m_mutex);
    names.reserve(m_categories.size());
    for (const auto& [key, category] : m_categories)
        names.push_back(category ? category->m_name : std::string());
    return names;
}

} // namespace platform
