#include "web/pages/CatalogueTables.h"

#include "devices/model/TemplateManager.h"
#include "settings/RecordFields.h"

#include <utility>

namespace Devices {

CatalogueFields::CatalogueFields() {
    platform::BindField(m_fields, "index", UtilsCpp::FIELD_STRING, &m_index);
    platform::BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
}

template <class Traits>
CatalogueRow<Traits>::CatalogueRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner)
    : jsonCtrl::WebSettingWritable<CatalogueFields>(std::move(owner)) {
    m_settings.m_index = "_new";
    setNew();
}

template <class Traits>
CatalogueRow<Traits>::CatalogueRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule, std::string index,
                                   std::string name)
    : jsonCtrl::WebSettingWritable<CatalogueFields>(std::move(owner)), m_logModule(logModule) {
    m_settings.m_index = std::move(index);
    m_settings.m_name = std::move(name);
}

template <class Traits> CatalogueTable<Traits>::CatalogueTable(int logModule) : m_logModule(logModule) {
    auto templateRow = std::make_shared<Row>(this->m_owner);
    LockScope lock(this->m_mutex);
    this->addJsonSource("_new", templateRow);
    templateRow->updated(&templateRow->m_settings);
}

template <class Traits> std::string CatalogueTable<Traits>::rowCreateRequest(CatalogueFields& fields) {
    (void)Traits::getOrCreate(fields.m_name);
    return "";
}

template <class Traits> void CatalogueTable<Traits>::add(const std::string& index, const std::string& name) {
    auto made = std::make_shared<Row>(this->m_owner, m_logModule, index, name);
    LockScope lock(this->m_mutex);
    this->addJsonSource(index, made);
    made->updated(&made->m_settings);
}

template <class Traits> std::shared_ptr<typename CatalogueTable<Traits>::Row> CatalogueTable<Traits>::row(const std::string& index) {
    LockScope lock(this->m_mutex);
    auto found = this->m_rows.find(index);
    return found == this->m_rows.end() ? nullptr : found->second;
}

std::string CategoryTraits::getOrCreate(std::string name) {
    return platform::TemplateManager::getConcreteInstance()->getOrCreateCategory(std::move(name));
}

std::string ManufacturerTraits::getOrCreate(std::string name) {
    return platform::TemplateManager::getConcreteInstance()->getOrCreateManufacturer(std::move(name));
}

template class CatalogueRow<CategoryTraits>;
template class CatalogueRow<ManufacturerTraits>;
template class CatalogueTable<CategoryTraits>;
template class CatalogueTable<ManufacturerTraits>;

} // namespace Devices
