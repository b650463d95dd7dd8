#include "devices/config/SchedulerConfig.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigFile.h"
#include "settings/RecordFields.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace platform {

namespace {

constexpr int kMinutesPerDay = 1440;

// Minutes between two occurrences (0 is taken as 1; beyond a day no second one falls), and
// occurrences of one day (one a minute at most). Above a day either works as a day, so what a
// board stored or a server sends above it is taken as a day.
constexpr UtilsCpp::KeyedRange kRanges[] = {
    {"count", {0, kMinutesPerDay, true}},
    {"interval", {0, kMinutesPerDay, true}},
};

struct DayFilter {
    const char* type;
    int number;
};

// Weekday numbers as tm_wday counts them, Sunday being 0.
constexpr DayFilter kWeekdays[] = {{"monday", 1}, {"tuesday", 2},  {"wednesday", 3}, {"thursday", 4},
                                   {"friday", 5}, {"saturday", 6}, {"sunday", 0}};
// "last" is day 31 only: a month of 30 days or fewer has no occurrence.
constexpr DayFilter kMonthDays[] = {{"first", 1}, {"middle", 15}, {"last", 31}};

const DayFilter* FindFilter(const std::string& type, const DayFilter* begin, const DayFilter* end) {
    const DayFilter* found = std::find_if(begin, end, [&](const DayFilter& f) { return type == f.type; });
    return found == end ? nullptr : found;
}

// Reads `count` ":"-separated non-empty decimal parts, each at most its limit. Digits are
// accumulated only while the value stays in range, so no text can overflow.
bool ParseClock(std::string_view text, size_t count, const int* limits, int* values) {
    size_t part = 0;
    int value = 0;
    bool digits = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        const bool end = i == text.size();
        if (end || text[i] == ':') {
            if (!digits || part >= count)
                return false;
            values[part++] = value;
            value = 0;
            digits = false;
            continue;
        }
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        if (value > limits[part < count ? part : 0])
            return false;
        digits = true;
    }
    return part == count;
}

bool ParseHourMinute(const std::string& text, int& minuteOfDay) {
    static constexpr int kLimits[] = {23, 59};
    int values[2] = {0, 0};
    if (!ParseClock(text, 2, kLimits, values))
        return false;
    minuteOfDay = values[0] * 60 + values[1];
    return true;
}

bool StartMinute(const std::string& startTime, int& minuteOfDay) {
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!SchedulerFields::parseStartTime(startTime, hour, minute, second))
        return false;
    minuteOfDay = hour * 60 + minute;
    return true;
}

std::string FormatHourMinute(int64_t minuteOfDay) {
    char text[32];
    snprintf(text, sizeof(text), "%02d:%02d", static_cast<int>(minuteOfDay / 60), static_cast<int>(minuteOfDay % 60));
    return text;
}

// A text that would split a V1 line ("|" separates its fields, CR and LF end it).
bool BreaksV1Line(const std::string& text) {
    return text.find_first_of("|\r\n") != std::string::npos;
}

std::string WithoutLineBreakers(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '|' || c == '\r' || c == '\n'; }),
               text.end());
    return text;
}

} // namespace

SchedulerFields::SchedulerFields() {
    BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
    BindField(m_fields, "type", UtilsCpp::FIELD_STRING, &m_type);
    BindField(m_fields, "start_time", UtilsCpp::FIELD_STRING, &m_startTime);
    BindField(m_fields, "interval", UtilsCpp::FIELD_INT64, &m_interval);
    BindField(m_fields, "count", UtilsCpp::FIELD_INT64, &m_count);
}

std::string SchedulerFields::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    const std::string startBefore = m_startTime;
    const std::string typeBefore = m_type;
    std::string problem = UtilsCpp::JsonFields::fromJsonVal(value);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!parseStartTime(m_startTime, hour, minute, second)) {
        m_startTime = startBefore;
        UtilsCpp::ReadProblems::note("start_time", " non valide");
        if (problem.empty())
            problem = "start_time non valide";
    }
    if (BreaksV1Line(m_type)) {
        m_type = typeBefore;
        UtilsCpp::ReadProblems::note("type", " non valide");
        if (problem.empty())
            problem = "type non valide";
    }
    return problem;
}

const UtilsCpp::FieldRange* SchedulerFields::boundsOf(std::string_view key) {
    return UtilsCpp::RangeOfKey(kRanges, key);
}

bool SchedulerFields::isKnownType(const std::string& type) {
    return type == "everyday" || FindFilter(type, std::begin(kWeekdays), std::end(kWeekdays)) != nullptr ||
           FindFilter(type, std::begin(kMonthDays), std::end(kMonthDays)) != nullptr;
}

bool SchedulerFields::parseStartTime(const std::string& text, int& hour, int& minute, int& second) {
    static constexpr int kLimits[] = {23, 59, 59};
    int values[3] = {0, 0, 0};
    if (!ParseClock(text, 3, kLimits, values))
        return false;
    hour = values[0];
    minute = values[1];
    second = values[2];
    return true;
}

std::string SchedulerFields::getStartTime() const {
    int start = 0;
    return StartMinute(m_startTime, start) ? FormatHourMinute(start) : std::string();
}

std::string SchedulerFields::getEndTime() const {
    int start = 0;
    if (!StartMinute(m_startTime, start))
        return {};
    const __int128 interval = m_interval == 0 ? 1 : m_interval;
    // The last of `count` occurrences. 128 bits: interval x count of two 64-bit values cannot
    // overflow.
    __int128 end = start + interval * (static_cast<__int128>(m_count) - 1);
    end = std::clamp<__int128>(end, 0, kMinutesPerDay);
    return FormatHourMinute(static_cast<int64_t>(end));
}

void SchedulerFields::setStartTime(const std::string& hhmm) {
    int minuteOfDay = 0;
    if (!ParseHourMinute(hhmm, minuteOfDay))
        throw UtilsCpp::InvalidArgumentException("Invalid StartTime value : " + hhmm);
    m_startTime = hhmm + ":00";
}

void SchedulerFields::setEndTime(const std::string& hhmm) {
    int start = 0;
    if (!StartMinute(m_startTime, start)) {
        m_count = 0;
        return;
    }
    int end = kMinutesPerDay - 1;
    if (hhmm != "24:00" && !ParseHourMinute(hhmm, end)) {
        m_count = 0;
        return;
    }
    if (end < start)
        throw UtilsCpp::InvalidArgumentException("End time " + hhmm + " is before the start time " + getStartTime());
    if (m_interval == 0)
        m_interval = 1;
    // The count servers read: the occurrences from the start to the end, both included.
    m_count = (end - start) / m_interval + 1;
}

bool SchedulerFields::isNow(int logModule, tm& now) {
    const unsigned module = static_cast<unsigned>(logModule);
    if (const DayFilter* day = FindFilter(m_type, std::begin(kWeekdays), std::end(kWeekdays));
        day && now.tm_wday != day->number) {
        U_LogDebug(module, "Other day: nothing to do %d<>%d", now.tm_wday, day->number);
        return false;
    }
    if (const DayFilter* day = FindFilter(m_type, std::begin(kMonthDays), std::end(kMonthDays));
        day && now.tm_mday != day->number) {
        U_LogDebug(module, "Other day: nothing to do %d<>%d", now.tm_mday, day->number);
        return false;
    }
    int start = 0;
    if (!StartMinute(m_startTime, start)) {
        U_LogWarning(module, "Invalid input for [date]time:  %s", m_startTime.c_str());
        return false;
    }
    const int minuteOfDay = now.tm_hour * 60 + now.tm_min;
    if (minuteOfDay < start) {
        U_LogDebug(module, "Not started minute of Day %d < %d", minuteOfDay, start);
        return false;
    }
    const int64_t diff = minuteOfDay - start;
    int64_t occurrence = diff;
    if (m_interval == 0) {
        m_interval = 1;
    } else {
        // A negative interval would make every multiple of it a negative occurrence, due all day.
        const int64_t remainder = m_interval > 0 ? diff % m_interval : 1;
        if (remainder != 0) {
            U_LogDebug(module, "Not scheduled minute  %" PRId64 " mod(%" PRId64 ") is %" PRId64, diff, m_interval,
                       remainder);
            return false;
        }
        occurrence = diff / m_interval;
    }
    // Occurrences 0 to count - 1: the last falls on the end time and none after it. A count of 0
    // (a file that gives none) still fires at the start, as it always has.
    const int64_t last = m_count == 0 ? 0 : m_count - 1;
    if (occurrence > last) {
        U_LogDebug(module, "Too much occurences  %" PRId64 "  >  %" PRId64, occurrence, last);
        return false;
    }
    U_LogDebug(module, "Schedule now !");
    return true;
}

std::string SchedulerFields::toV1String() const {
    // Entries are checked where they enter; a line breaker set in memory still never reaches the line.
    return std::to_string(m_index.getId()) + "|" + WithoutLineBreakers(m_type) + "|" +
           WithoutLineBreakers(m_startTime) + "|" + std::to_string(m_interval) + "|" + std::to_string(m_count);
}

SchedulerConfig::SchedulerConfig(int serverNumber, bool withDefault)
    : JsonConfig("schedule" + std::to_string(serverNumber + 1)), m_serverNumber(serverNumber) {
    U_ASSERT(serverNumber == 0 || serverNumber == 1);
    if (!withDefault)
        return;
    auto entry = std::make_shared<SchedulerFields>();
    entry->m_index.setId(1);
    entry->m_type = "everyday";
    entry->m_startTime = "00:00:00";
    entry->m_interval = kMinutesPerDay;
    entry->m_count = 1;
    m_schedules.push_back(entry);
}

std::string SchedulerConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    std::string problem;
    if (value && value->m_type == UtilsCpp::JsonVal::TYPE_OBJECT && value->m_attribs.contains("schedules"))
        problem = readEntries(value->getValue("schedules"));
    if (problem.empty())
        problem = JsonConfig::fromJsonVal(value);
    // A collector says each problem itself, by name.
    if (!problem.empty() && UtilsCpp::ReadProblems::active() == nullptr)
        U_LogWarning(CONFIG_LOG_MODULE, "Schedules of %s: %s\n", getConfigName().c_str(), problem.c_str());
    renumber();
    return problem;
}

std::string SchedulerConfig::readEntries(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    m_schedules.clear();
    if (!value || value->m_type == UtilsCpp::JsonVal::TYPE_NULL)
        return {};
    if (value->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return "Not an array";
    // An entry the board stored is never dropped: a list that lost one would connect less often,
    // with nothing to say why.
    const bool stored = UtilsCpp::StoredTextsAsUsed::active();
    std::string first;
    for (size_t i = 0; i < value->m_items.size(); ++i) {
        auto entry = std::make_shared<SchedulerFields>();
        std::string problem;
        {
            UtilsCpp::ReadProblems::Within position("schedules[" + std::to_string(i) + "]");
            problem = entry->fromJsonVal(value->m_items[i]);
        }
        if (!problem.empty() && !stored)
            return problem;
        if (first.empty())
            first = problem;
        m_schedules.push_back(std::move(entry));
    }
    return first;
}

std::shared_ptr<UtilsCpp::JsonVal> SchedulerConfig::toJsonVal() {
    auto tree = JsonConfig::toJsonVal();
    tree->setAttribObject("schedules", m_schedules.toJsonVal());
    return tree;
}

void SchedulerConfig::copyFrom(const UtilsCpp::JsonFields& other) {
    const auto* list = dynamic_cast<const SchedulerConfig*>(&other);
    if (!list) {
        JsonConfig::copyFrom(other);
        return;
    }
    // Member by member: the source may be a published list, which a copy must not even renumber.
    UtilsCpp::JsonVector<SchedulerFields> copies;
    for (const auto& entry : list->m_schedules) {
        if (!entry)
            continue;
        auto copy = std::make_shared<SchedulerFields>();
        copy->m_index = entry->m_index;
        copy->m_type = entry->m_type;
        copy->m_startTime = entry->m_startTime;
        copy->m_interval = entry->m_interval;
        copy->m_count = entry->m_count;
        copies.push_back(copy);
    }
    m_schedules.swap(copies);
    postLoadFromJson();
}

void SchedulerConfig::postLoadFromJson() {
    renumber();
}

void SchedulerConfig::preSaveToJson() {
    renumber();
}

void SchedulerConfig::renumber() {
    uint64_t number = 0;
    for (const auto& entry : m_schedules) {
        ++number;
        // Only a number that changes is written: saving a published list must not write to it.
        UtilsCpp::JsonIndex canonical;
        canonical.setId(number);
        if (entry && entry->m_index.getIndex() != canonical.getIndex())
            entry->m_index = canonical;
    }
}

std::shared_ptr<SchedulerFields> SchedulerConfig::getSchedule(unsigned long long index) const {
    for (const auto& entry : m_schedules) {
        if (entry && entry->m_index.getId() == index + 1)
            return entry;
    }
    return nullptr;
}

void SchedulerConfig::setSchedule(unsigned long long index, std::shared_ptr<SchedulerFields> entry) {
    U_ASSERT(entry);
    if (!entry)
        return;
    for (auto& slot : m_schedules) {
        if (slot && slot->m_index.getId() == index + 1)
            slot = entry;
    }
}

void SchedulerConfig::setSchedule(const std::string& webId, std::shared_ptr<SchedulerFields> entry) {
    U_ASSERT(entry);
    if (!entry)
        return;
    for (auto& slot : m_schedules) {
        if (slot && slot->m_index.getIndex() == webId)
            slot = entry;
    }
}

void SchedulerConfig::addSchedule(std::shared_ptr<SchedulerFields> entry) {
    U_ASSERT(entry);
    if (!entry)
        return;
    entry->m_index.setId(m_schedules.size() + 1);
    m_schedules.push_back(std::move(entry));
}

void SchedulerConfig::deleteSchedule(const std::string& webId) {
    auto found = std::find_if(m_schedules.begin(), m_schedules.end(),
                              [&](const auto& entry) { return entry && entry->m_index.getIndex() == webId; });
    if (found != m_schedules.end())
        m_schedules.erase(found);
}

void SchedulerConfig::deleteSchedule(unsigned long long index) {
    auto found = std::find_if(m_schedules.begin(), m_schedules.end(),
                              [&](const auto& entry) { return entry && entry->m_index.getId() == index + 1; });
    if (found != m_schedules.end())
        m_schedules.erase(found);
}

std::string SchedulerConfig::getV1SectionName() const {
    return m_serverNumber == 0 ? "SCHEDULE" : "SCHEDULE2";
}

} // namespace platform
