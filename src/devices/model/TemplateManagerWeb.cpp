// The template manager's changes of templates from the web catalogue and the REST interface.
// Every change is made on a fresh template, private to the operation until installed.
#include "devices/model/TemplateManager.h"

#include "devices/model/InterfaceType.h"
#include "devices/model/IoFileNameSource.h"
#include "devices/model/ModelFields.h"
#include "devices/model/RestIoConfig.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/SiIoFile.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/SiTemplateVorna.h"
#include "foundation/utils/Exceptions.h"

namespace platform {

namespace {

constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_INTERNAL_ERROR = 500;

// Installs the fresh template unless the web fields were refused, registers the file again and
// has every device take its template again. Returns the refusal; "" once installed.
template <class File, class Config, class Register>
std::string InstallUnlessRefused(const std::string& refused, const File& file, const Config& fresh,
                                 Register&& registerFile, IoFileNameSource& writable) {
    if (!refused.empty())
        return refused;
    file->setLocalConfig(fresh);
    registerFile(file);
    writable.updateTemplates();
    return "";
}

} // namespace

std::string TemplateManager::updateTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable) {
    std::string result;
    if (Common::isProtocolModbus(fields.m_protocol, false) || Common::isProtocolInv(fields.m_protocol, false))
        result = updateModbusTemplateFromWeb(fields, writable);
    else if (fields.m_protocol == "io")
        result = updateIOTemplateFromWeb(fields, writable);
    else if (fields.m_protocol == "tic")
        result = updateTICTemplateFromWeb(fields, writable);
    else
        return "unknown protocol " + fields.m_protocol;
    writable.updateTemplates();
    return result;
}

std::string TemplateManager::updateModbusTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable) {
    auto file = getTemplate(fields.m_index);
    auto installed = file ? file->getTemplateConfig() : nullptr;
    if (!installed)
        return "Unknown template";
    if (!installed->isLocalModel())
        return "Generic templates only";
    if (fields.m_protocol != installed->m_protocolName)
        return "can't change Protocol";
    if (fields.m_defFileName != installed->m_defFileName)
        return "can't change defFileName";
    // The web record carries no variables: a kind the web may not edit is refused here, before
    // a fresh template could replace the installed one's variables with nothing.
    if (!installed->isWebCanEditTemplate())
        return si::NOT_WEB_EDITABLE;
    auto fresh = SiTemplateConfig::createTemplate(installed->m_defFileName, fields.m_protocol);
    if (!fresh)
        return "unknown protocol";
    fresh->copyFromWithoutVars(*installed);
    if (!installed->getVariables().empty())
        fresh->setVariables(installed->getVariables());
    std::string refused = fresh->updateTemplateFromWeb(fields);
    if (refused.empty() && !fresh->isValid())
        refused = "Invalid model";
    return InstallUnlessRefused(
        refused, file, fresh, [this](const auto& f) { updateTemplate(f); }, writable);
}

std::string TemplateManager::updateTICTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable) {
    auto file = checkTicTemplateFromDefFile(fields.m_defFileName);
    auto installed = file ? file->getTemplateConfig() : nullptr;
    if (!installed)
        return "Unknown template";
    if (!installed->isLocalModel())
        return "Generic templates only";
    if (installed->getDefinitionFileName() != fields.m_defFileName)
        return "can't change ticFileName";
    auto fresh = std::make_shared<si::SiDefTicConfig>(fields.m_defFileName);
    return InstallUnlessRefused(
        fresh->updateFromWeb(fields), file, fresh, [this](const auto& f) { updateTemplate(f); }, writable);
}

std::string TemplateManager::updateIOTemplateFromWeb(ModelFields& fields, IoFileNameSource& writable) {
    auto file = getTemplateVornaFile();
    auto installed = file ? file->getTemplate() : nullptr;
    if (!installed)
        return "Unknown template";
    if (!installed->isLocalModel())
        return "Generic templates only";
    if (installed->m_ioFileName != fields.m_defFileName)
        return "can't change ioFileName";
    auto fresh = std::make_shared<SiTemplateVorna>(installed->m_ioFileName);
    return InstallUnlessRefused(
        fresh->updateIoTemplateFromWeb(fields), file, fresh, [this](const auto& f) { updateTemplate(f); }, writable);
}

void TemplateManager::createRestIo(std::shared_ptr<Devices::RestIoConfig> restIo, IoFileNameSource& writable) {
    auto file = getTemplateVorna(writable.getIoFileName());
    auto installed = file ? file->getTemplate() : nullptr;
    if (!installed)
        throw UtilsCpp::RestException("Unknown template", HTTP_NOT_FOUND, {});
    if (!installed->isLocalModel())
        throw UtilsCpp::RestException("Generic templates only", HTTP_INTERNAL_ERROR, {});
    auto fresh = std::make_shared<SiTemplateVorna>(installed->m_ioFileName);
    fresh->copyFrom(*installed);
    fresh->m_ioFileName = installed->m_ioFileName;
    fresh->postLoadFromJson();
    fresh->createRestIo(restIo);
    file->setLocalConfig(fresh);
    updateTemplate(file);
    writable.updateTemplates();
}

} // namespace platform
