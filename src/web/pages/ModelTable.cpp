#include "web/pages/ModelTable.h"

#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/TemplateManager.h"
#include "web/pages/DeviceConfigBorrow.h"

#include <utility>

namespace Model {

namespace {

platform::TemplateManager* Manager() {
    return platform::TemplateManager::getConcreteInstance();
}

// Whether a template kind serves the protocol; the probe is built and dropped, nothing stored.
bool HasTemplateKind(const std::string& protocol) {
    return platform::SiTemplateConfig::createTemplate("probe.ini", protocol) != nullptr;
}

} // namespace

ModelRow::ModelRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner)
    : jsonCtrl::WebSettingWritable<platform::ModelFields>(std::move(owner)) {
    m_settings.m_index = "_new";
    m_settings.m_protocol = "modbusRTU";
    setNew();
}

ModelRow::ModelRow(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner, int logModule, std::string index,
                   const std::shared_ptr<si::SiTemplate>& model)
    : jsonCtrl::WebSettingWritable<platform::ModelFields>(std::move(owner)), m_logModule(logModule) {
    m_settings.m_name = model->getTemplateName();
    m_settings.m_index = std::move(index);
    m_settings.m_isGeneric = model->isLocalModel();
    m_settings.m_manufacturerId = model->getManufacturerWebIndex();
    m_settings.m_categoryId = model->getCategoryWebIndex();
    m_settings.m_protocol = model->getProtocolName();
    m_settings.m_defFileName = model->getDefinitionFileName();
    m_webEditable = model->isWebCanEditTemplate();
    if (m_webEditable)
        m_settings.m_parameters = model->getTemplateParams();
    m_settings.m_canCreateDevice = model->isWebCanCreateDevice();
}

ModelTable::ModelTable(int logModule) : m_logModule(logModule) {
    auto templateRow = std::make_shared<ModelRow>(m_owner);
    LockScope lock(m_mutex);
    addJsonSource("_new", templateRow);
    templateRow->updated(&templateRow->m_settings);
}

std::string ModelTable::rowSetRequest(std::shared_ptr<ModelRow> row, platform::ModelFields& fields) {
    if (!row->m_settings.m_isGeneric)
        return "Local models only";
    if (!row->isWebEditable())
        return si::NOT_WEB_EDITABLE;
    auto store = http::borrowDeviceConfig("ModelTable::rowSetRequest()");
    return Manager()->updateTemplateFromWeb(fields, *store);
}

std::string ModelTable::rowCreateRequest(platform::ModelFields& fields) {
    if (!HasTemplateKind(fields.m_protocol))
        return "Unknown protocol";
    fields.m_categoryId = Manager()->getOrCreateCategory(fields.m_categoryId);
    fields.m_manufacturerId = Manager()->getOrCreateManufacturer(fields.m_manufacturerId);
    return Manager()->getCreateEmptyTemplate(fields.m_name, fields.m_categoryId, fields.m_manufacturerId,
                                             fields.m_protocol);
}

void ModelTable::addTemplate(const std::shared_ptr<si::SiTemplate>& model) {
    if (!model)
        return;
    const std::string index = model->getWebIndex();
    auto made = std::make_shared<ModelRow>(m_owner, m_logModule, index, model);
    LockScope lock(m_mutex);
    addJsonSource(index, made);
    made->updated(&made->m_settings);
}

void ModelTable::delTemplate(const std::string& index) {
    if (index == "_new")
        return;
    LockScope lock(m_mutex);
    (void)removeJsonSource(index);
}

std::shared_ptr<ModelRow> ModelTable::row(const std::string& index) {
    LockScope lock(m_mutex);
    auto found = m_rows.find(index);
    return found == m_rows.end() ? nullptr : found->second;
}

} // namespace Model
