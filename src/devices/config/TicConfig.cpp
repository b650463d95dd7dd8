#include "devices/config/TicConfig.h"

#include "devices/config/V1Columns.h"
#include "devices/model/SiDefTicConfig.h"
#include "devices/model/SiDefTicFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/base/FilePath.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/StringToNum.h"
#include "settings/ConfigManager.h"

#include <climits>

namespace tic {

namespace {

using Field = UtilsCpp::JsonFields::JsonField;
constexpr const char* kSection = "TIC";

} // namespace

const UtilsCpp::FieldRange* TicConfig::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"acqPeriod", {0, 2147483647}},
        {"baudrate", {0, 4294967295.0}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

TicConfig::TicConfig() {
    m_fields["daqId"] = std::make_shared<Field>(UtilsCpp::FIELD_INDEX, static_cast<void*>(&m_daqId));
    m_fields["acqPeriod"] = std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_acqPeriod));
    m_fields["baudrate"] = std::make_shared<Field>(UtilsCpp::FIELD_INT64, static_cast<void*>(&m_baudrate));
    m_fields["serialNumber"] = std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_serialNumber));
    m_fields["defFileName"] = std::make_shared<Field>(UtilsCpp::FIELD_STRING, static_cast<void*>(&m_defFileName));
}

std::string TicConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    if (value && value->m_type == UtilsCpp::JsonVal::TYPE_OBJECT) {
        const auto name = value->getValue("defFileName");
        if (name && name->m_type == UtilsCpp::JsonVal::TYPE_STRING) {
            try {
                checkDefFileName(value->getString("defFileName"));
            } catch (const UtilsCpp::InvalidArgumentException& e) {
                return std::string("defFileName Invalid argument: ") + e.what();
            }
        }
    }
    return UtilsCpp::JsonFields::fromJsonVal(value);
}

void TicConfig::checkDefFileName(const std::string& name) {
    if (!name.empty() && !U_FileNameIsPlain(name))
        throw UtilsCpp::InvalidArgumentException("Invalid definition file name " + platform::v1::oneColumn(name));
}

void TicConfig::postLoadFromJson() {
    updateTemplate();
}

void TicConfig::updateTemplate() {
    m_devFile = platform::TemplateManager::getConcreteInstance()->checkTicTemplateFromDefFile(m_defFileName);
    U_ASSERT(m_devFile);
}

std::shared_ptr<si::SiTemplate> TicConfig::getTemplate() const {
    if (!m_devFile)
        return nullptr;
    return m_devFile->getTemplateConfig();
}

std::shared_ptr<UtilsCpp::JsonVal> TicConfig::getProtocolParameters() {
    return std::make_shared<UtilsCpp::JsonVal>();
}

int TicConfig::getAcqPeriod() {
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_acqPeriod));
    return static_cast<int>(m_acqPeriod);
}

void TicConfig::writeV1File(int /*position*/, std::ostream& out) {
    const std::string serialNumber = platform::v1::oneColumn(m_serialNumber);
    const std::string defFileName = platform::v1::oneColumn(m_defFileName);
    out << "TIC" << (m_daqId.getId() & 15u) << ";;;;" << m_acqPeriod << ";;" << serialNumber << ';' << m_baudrate << ';'
        << defFileName << ';' << serialNumber << ';' << defFileName << '\n';
}

bool TicConfig::loadV1Config(const std::shared_ptr<platform::FtpConnection>& connection, unsigned dataIndex,
                             const std::shared_ptr<UtilsCpp::JsonVal>& columns) {
    using namespace platform::v1;
    m_daqId.setId(dataIndex);
    try {
        if (!columns)
            throw UtilsCpp::InvalidArgumentException("Empty TIC line");
        const UtilsCpp::JsonVal& line = *columns;
        m_acqPeriod = numberIn(kSection, column(line, 4), "AcqPeriod", 600, connection, false, 1, INT_MAX);
        m_baudrate = numberIn(kSection, column(line, 7), "BaudRate", 1200, connection, false, LLONG_MIN, LLONG_MAX);
        const std::string file = platform::ConfigManager::getConcreteInstance()->getStringFromString(
            kSection, column(line, 10), "FileDefName", "", connection, true, false);
        // The name becomes a path under the template directory and a file fetched from the server.
        if (!U_FileNameIsPlain(file))
            throw UtilsCpp::InvalidArgumentException(badValue(kSection, "FileDefName", file));
        m_defFileName = file;
        const std::string serialNumber = column(line, 6);
        if (!isOneColumn(serialNumber))
            throw UtilsCpp::InvalidArgumentException(badValue(kSection, "SN", serialNumber));
        m_serialNumber = serialNumber;
        return true;
    } catch (const std::exception& e) {
        logOn(connection, std::string("TIC config file parsing failed with error ") + e.what());
        return false;
    }
}

} // namespace tic
