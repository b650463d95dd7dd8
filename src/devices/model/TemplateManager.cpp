#include "devices/model/TemplateManager.h"

#include "devices/model/Tools.h"
#include "devices/model/WebdevicesUpdater.h"

namespace platform {

namespace {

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

} // namespace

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
