// The V1 form of a schedule list: one "SECTION_Params[i]=number|type|start|interval|count" line
// per entry, the section "SCHEDULE" for server 0 and "SCHEDULE2" for server 1. The reader takes
// the items over the list in force, position by position, each item on its own: one it refuses
// keeps the entry of its position, the others are taken. The number field is not read, the
// entries taking their numbers from their positions at the next save.
#include "devices/config/SchedulerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/ConfigManager.h"
#include "settings/V1Section.h"

#include <cstdio>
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

std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : ", ") + word;
    return joined;
}

// A number field, read as the manager's readers read one (the whole text, base 0), inside the
// bounds of the entry's member: "" when taken, else the rule it breaks, named by the V1 key.
std::string ReadNumber(const std::string& section, const std::string& text, const char* v1Key, const char* member,
                       int64_t& field) {
    const UtilsCpp::FieldRange* range = SchedulerFields::boundsOf(member);
    U_ASSERT(range);
    if (!range)
        return std::string(v1Key) + " refused";
    char rule[96];
    snprintf(rule, sizeof rule, "%s from %.15g to %.15g expected", v1Key, range->min, range->max);
    try {
        const int64_t value =
            ConfigManager::getConcreteInstance()->getNumberFromString(section, text, v1Key, 0, nullptr, true, false);
        if (range->takenAsMax(static_cast<double>(value))) {
            field = static_cast<int64_t>(range->max);
            return {};
        }
        if (!range->holds(static_cast<double>(value)))
            return rule;
        field = value;
    } catch (const UtilsCpp::InvalidArgumentException&) {
        return rule;
    }
    return {};
}

// The entry an item's text gives: "" when every field reads, else the rule the first bad one
// breaks (the entry is then not to be used).
std::string ReadItem(const std::string& section, const std::string& params, SchedulerFields& entry) {
    const std::vector<std::string> fields = UtilsCpp::Tokenize(params, '|');
    if (fields.size() != kV1Fields)
        return std::to_string(kV1Fields) + " fields number|type|start|interval|count required, " +
               std::to_string(fields.size()) + " found";
    if (!SchedulerFields::isKnownType(fields[1]))
        return "Type one of " + Joined(DayFilters()) + " expected";
    entry.m_type = fields[1];
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!SchedulerFields::parseStartTime(fields[2], hour, minute, second))
        return "StartTime HH:MM:SS expected";
    entry.m_startTime = fields[2];
    if (std::string rule = ReadNumber(section, fields[3], "Interval", "interval", entry.m_interval); !rule.empty())
        return rule;
    return ReadNumber(section, fields[4], "Count", "count", entry.m_count);
}

// A section's item seen as a section of one key, "Params[i]", so that a refusal names the line
// of the file as the settings file's refusals name theirs.
std::shared_ptr<UtilsCpp::JsonVal> ItemAsSection(const std::string& key, const std::string& params) {
    auto item = std::make_shared<UtilsCpp::JsonVal>();
    item->setAttribString(key, params);
    return item;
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
    if (!section || section->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || section->m_items.empty())
        return true;
    UtilsCpp::JsonVector<SchedulerFields> inForce;
    inForce.swap(m_schedules);
    // The entry in force at a position, kept for an item that is left out or refused.
    auto keepInForce = [&](size_t i) {
        if (i < inForce.size() && inForce[i])
            m_schedules.push_back(inForce[i]);
    };
    bool allTaken = true;
    for (size_t i = 0; i < section->m_items.size(); ++i) {
        const std::shared_ptr<UtilsCpp::JsonVal>& item = section->m_items[i];
        std::shared_ptr<UtilsCpp::JsonVal> params = item ? item->getValue("Params") : nullptr;
        if (!params) {
            keepInForce(i);
            continue;
        }
        const std::string key = "Params[" + std::to_string(i) + "]";
        V1Section line(ftpConnection, sectionName, ItemAsSection(key, params->m_text));
        std::string text;
        auto entry = std::make_shared<SchedulerFields>();
        bool taken = line.text(key, text, true);
        if (taken) {
            const std::string rule = ReadItem(sectionName, text, *entry);
            if (!rule.empty()) {
                line.refuse(key, rule);
                taken = false;
            }
        }
        if (!taken) {
            allTaken = false;
            keepInForce(i);
            continue;
        }
        m_schedules.push_back(std::move(entry));
    }
    return allTaken;
}

} // namespace platform
