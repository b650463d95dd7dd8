#include "settings/FirmwareUpdateConfig.h"

#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

namespace platform {

namespace {

constexpr const char* kSection = "BIN";

} // namespace

FirmwareUpdateConfig::FirmwareUpdateConfig() : JsonConfig("firmware") {
    BindField(m_fields, "fileName", UtilsCpp::FIELD_STRING, &m_fileName);
    BindField(m_fields, "checkSum", UtilsCpp::FIELD_STRING, &m_checkSum);
}

bool FirmwareUpdateConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                        std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1 ? configV1->getValue(kSection) : nullptr;
    if (!section)
        return true;
    try {
        ConfigManager* manager = ConfigManager::getConcreteInstance();
        m_fileName = manager->getStringFromIdentifier(kSection, section, "FileName", "", ftpConnection, true, true);
        m_checkSum = manager->getStringFromIdentifier(kSection, section, "Checksum", "", ftpConnection, true, true);
        const std::string bin = kSection;
        if (!m_fileName.empty() && m_checkSum.empty())
            RefuseV1Value(ftpConnection, bin + "_Checksum cannot be empty if " + bin + "_FileName is not empty.");
        if (m_fileName.empty() && !m_checkSum.empty())
            RefuseV1Value(ftpConnection, bin + "_FileName cannot be empty if " + bin + "_Checksum is not empty.");
        // The package is fetched into a local folder under this name.
        if (!m_fileName.empty() && !U_FileNameIsPlain(m_fileName))
            RefuseV1Value(ftpConnection, "Invalid value for " + bin + "_FileName (" + m_fileName + ").");
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
    return true;
}

void FirmwareUpdateConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    section->setAttribString("FileName", m_fileName);
    section->setAttribString("Checksum", m_checkSum);
    configV1->setAttribObject(kSection, section);
}

} // namespace platform
