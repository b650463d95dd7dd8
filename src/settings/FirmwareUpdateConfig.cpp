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

std::vector<V1Key> FirmwareUpdateConfig::v1Keys() const {
    return {{kSection, "FileName", V1Kind::EmptyText}, {kSection, "Checksum", V1Kind::EmptyText}};
}

bool FirmwareUpdateConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                        std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    V1Section section(ftpConnection, kSection, configV1 ? configV1->getValue(kSection) : nullptr);
    // The name and its checksum go together: a file that gives either gives the pair (the other
    // then empty), taken whole or not at all; a file that gives neither keeps the pair in force.
    const std::vector<V1Key> keys = v1Keys();
    if (!section.has(keys[0].key) && !section.has(keys[1].key))
        return true;
    std::string fileName;
    std::string checkSum;
    std::string* fields[] = {&fileName, &checkSum};
    size_t next = 0;
    for (const V1Key& key : keys)
        section.read(key, fields[next++]);
    if (!section.refused().empty())
        return false;
    const std::string bin = kSection;
    if (!fileName.empty() && checkSum.empty()) {
        section.note(bin + "_Checksum cannot be empty if " + bin + "_FileName is not empty.");
        return false;
    }
    if (fileName.empty() && !checkSum.empty()) {
        section.note(bin + "_FileName cannot be empty if " + bin + "_Checksum is not empty.");
        return false;
    }
    // The package is fetched into a local folder under this name.
    if (!fileName.empty() && !U_FileNameIsPlain(fileName)) {
        section.refuse("FileName", "a plain file name expected");
        return false;
    }
    m_fileName = fileName;
    m_checkSum = checkSum;
    return true;
}

void FirmwareUpdateConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    const std::string* fields[] = {&m_fileName, &m_checkSum};
    size_t next = 0;
    for (const V1Key& key : v1Keys())
        section->setAttribString(key.key, *fields[next++]);
    configV1->setAttribObject(kSection, section);
}

} // namespace platform
