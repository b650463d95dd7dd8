// The process-wide registry of the device model. For now it holds the catalogue: the categories
// and manufacturers that the templates name, each kept under the web index of its name
// (Tools::stringToIndex), so that a device, its template and the web pages meet on one key.
//
// At most one record per web index: two names with the same index share the record created
// first, which keeps the first name. Records are never removed.
//
// Locking: one plain mutex guards the maps. Every operation holds it only for its look-up and
// insertion; a new record is announced to the web pages (Devices::WebdevicesUpdater) after it is
// released. No operation fails.
#pragma once

#include "devices/model/PtrMap.h"
#include "devices/model/SiCatalogue.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

class TemplateManager : public Singleton<TemplateManager, TemplateManager> {
public:
    TemplateManager() = default;
    virtual ~TemplateManager() = default;
    TemplateManager(const TemplateManager&) = delete;
    TemplateManager& operator=(const TemplateManager&) = delete;

    // The web index of the category (manufacturer) of that name, created and announced when
    // new. The name is stored without its outer white space.
    std::string getOrCreateCategory(std::string name);
    std::string getOrCreateManufacturer(std::string name);
    // The web index of the category of that name when it exists, else ""; creates nothing.
    std::string getCategory(std::string name);
    // The name of the category stored under exactly that web index, else "".
    std::string getCategoryName(std::string webIndex);
    // The names of all categories, in ascending order of their web indexes.
    std::vector<std::string> getCategoryList();

private:
    Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    Common::PtrMap<std::string, std::shared_ptr<si::SiCategory>> m_categories;
    Common::PtrMap<std::string, std::shared_ptr<si::SiManufacturer>> m_manufacturers;
};

} // namespace platform
