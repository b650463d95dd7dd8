// The V1 form of a schedule list: one "SECTION_Params[i]=number|type|start|interval|count" line
// per entry, the section "SCHEDULE" for server 0 and "SCHEDULE2" for server 1. The reader takes
// the items in order and stops at the first bad one; the number field is not read, the entries
// taking their numbers from their positions at the next save.
#include "devices/config/SchedulerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/RecordFields.h"

#include <string>
#include <vector>

namespace platform {

namespace {

constexpr size_t kV1Fields = 5;

const std::vector<std::string>& DayFilters() {
    static const std::vector<std::string> filters = {"everyday", "monday", "tuesday", "wednesday", "thursday", "friday",
                                                     "saturday", "sunday", "first",   "middle",    "last"};
    return filters;
}

std::shared_ptr<SchedulerFields> ReadItem(const std::shared_ptr<FtpConnection>& connection, const std::string& section,
                                          size_t position, const std::string& params) {
    const std::string where = section + "_Params[" + std::to_string(position) + "] : ";
    const std::vector<std::string> fields = UtilsCpp::Tokenize(params, '|');
    if (fields.size() != kV1Fields)
        RefuseV1Value(connection,
                      where + std::to_string(kV1Fields) + " fields required. Found " + std::to_string(fields.size()));
    const ConfigManager& reader = *ConfigManager::getConcreteInstance();
    auto entry = std::make_shared<SchedulerFields>();
    entry->m_type =
        reader.getStringFromStringByList(section, fields[1], "Type", DayFilters(), "", connection, true, false);
    entry->m_startTime = reader.getStringFromString(section, fields[2], "StartTime", "", connection, true, false);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!SchedulerFields::parseStartTime(entry->m_startTime, hour, minute, second))
        RefuseV1Value(connection, where + "Invalid StartTime value : " + entry->m_startTime);
    entry->m_interval = reader.getNumberFromString(section, fields[3], "Interval", 0, connection, true, false);
    if (entry->m_interval < 0)
        RefuseV1Value(connection, where + "Invalid Interval value : " + std::to_string(entry->m_interval));
    entry->m_count = reader.getNumberFromString(section, fields[4], "Count", 0, connection, true, false);
    if (entry->m_count < 0)
        RefuseV1Value(connection, where + "Invalid Count value : " + std::to_string(entry->m_count));
    return entry;
}

} // namespace

void SchedulerConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (m_schedules.empty())
        return;
    U_ASSERT(configV1);
    if (!configV1)
        return;
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1->setAttribObject(getV1SectionName());
    for (const auto& entry : m_schedules) {
        if (entry)
            section->addItemObject()->setAttribString("Params", entry->toV1String());
    }
}

bool SchedulerConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                                   std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    const std::string sectionName = getV1SectionName();
    std::shared_ptr<UtilsCpp::JsonVal> section = configV1 ? configV1->getValue(sectionName) : nullptr;
    if (!section || section->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return true;
    try {
        for (size_t i = 0; i < section->m_items.size(); ++i) {
            const std::shared_ptr<UtilsCpp::JsonVal>& item = section->m_items[i];
            std::shared_ptr<UtilsCpp::JsonVal> params = item ? item->getValue("Params") : nullptr;
            if (!params)
                continue;
            m_schedules.push_back(ReadItem(ftpConnection, sectionName, i, params->m_text));
        }
    } catch (const UtilsCpp::ExceptionRoot&) {
        return false;
    }
    return true;
}

} // namespace platform
