#include "settings/NtpConfig.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Time.h"
#include "settings/RecordFields.h"

namespace platform {

const std::vector<ConfigManager::strValuePair> m_timezones{
    {"(GMT-11:00) Midway Island, Samoa", "Pacific/Midway"},
    {"(GMT-10:00) Honolulu", "US/Hawaii"},
    {"(GMT-10:00) Tahiti", "Pacific/Tahiti"},
    {"(GMT-09:30) Marquesas", "Pacific/Marquesas"},
    {"(GMT-09:00) Anchorage", "US/Alaska"},
    {"(GMT-08:00) Pacific Time (US and Canada)", "US/Pacific"},
    {"(GMT-08:00) Los angeles", "America/Los_Angeles"},
    {"(GMT-07:00) Denver", "America/Denver"},
    {"(GMT-07:00) Chihuahua, La Paz, Mazatlan", "Mexico/BajaSur"},
    {"(GMT-06:00) Guadalajara, Mexico City, Monterrey", "Mexico/General"},
    {"(GMT-06:00) Chicago, Central America", "America/Chicago"},
    {"(GMT-05:00) Bogota, Lima, Quito", "America/Bogota"},
    {"(GMT-05:00) New York", "America/New_York"},
    {"(GMT-04:00) Atlantic Time (Canada)", "Canada/Atlantic"},
    {"(GMT-04:00) Caracas", "America/Caracas"},
    {"(GMT-04:00) Martinique", "America/Martinique"},
    {"(GMT-04:00) Guadeloupe", "America/Guadeloupe"},
    {"(GMT-03:30) Newfoundland, St Johns", "Canada/Newfoundland"},
    {"(GMT-03:00) Antarctica", "Antarctica/Palmer"},
    {"(GMT-03:00) Sao Paulo", "America/Sao_Paulo"},
    {"(GMT-02:00) Brazil", "Brazil/DeNoronha"},
    {"(GMT-01:00) Azores", "Atlantic/Azores"},
    {"UTC", "UTC"},
    {"(GMT+01:00) Europe: Brussels, Copenhagen, Madrid, Paris", "Europe/Paris"},
    {"(GMT+01:00) Algiers", "Africa/Algiers"},
    {"(GMT+02:00) Athens, Bucharest, Istanbul", "Europe/Athens"},
    {"(GMT+02:00) Cairo", "Africa/Cairo"},
    {"(GMT+03:00) Moscow, St. Petersburg, Volgograd", "Europe/Moscow"},
    {"(GMT+03:00) Kuwait, Riyadh", "Asia/Kuwait"},
    {"(GMT+04:00) Abu Dhabi, Dubai, Muscat", "Asia/Dubai"},
    {"(GMT+04:00) Baku, Tbilisi, Yerevan", "Asia/Baku"},
    {"(GMT+04:30) Kabul", "Asia/Kabul"},
    {"(GMT+05:00) Karachi", "Asia/Karachi"},
    {"(GMT+05:00) Tashkent", "Asia/Tashkent"},
    {"(GMT+05:30) Kolkata", "Asia/Kolkata"},
    {"(GMT+05:45) Katmandu", "Asia/Katmandu"},
    {"(GMT+06:00) Astana, Dhaka", "Asia/Dhaka"},
    {"(GMT+06:00) Almaty, Novosibirsk", "Asia/Almaty"},
    {"(GMT+06:30) Rangoon, Yangon", "Asia/Rangoon"},
    {"(GMT+06:30) Cocos", "Indian/Cocos"},
    {"(GMT+07:00) Bangkok, Hanoi, Jakarta", "Asia/Bangkok"},
    {"(GMT+08:00) Beijing, Chongqing, Hong Kong, Urumqi, Shanghai", "Asia/Shanghai"},
    {"(GMT+08:00) Taipei", "Asia/Taipei"},
    {"(GMT+09:00) Osaka, Sapporo, Tokyo", "Asia/Tokyo"},
    {"(GMT+09:00) Seoul", "Asia/Seoul"},
    {"(GMT+09:30) Darwin", "Australia/Darwin"},
    {"(GMT+10:00) Brisbane, Sydney", "Australia/Queensland"},
    {"(GMT+10:00) Guam, Port Moresby", "Pacific/Port_Moresby"},
    {"(GMT+10:30) Adelaide", "Australia/Adelaide"},
    {"(GMT+11:00) Noumea", "Pacific/Noumea"},
    {"(GMT+11:00) Magadan, Solomon Islands", "Asia/Magadan"},
    {"(GMT+13:00) Auckland, Wellington", "Pacific/Auckland"},
};

namespace {

constexpr const char* kSection = "NTP";
constexpr const char* kUtc = "UTC";

const ConfigManager::strValuePair* RowOfZone(const std::string& zone) {
    for (const ConfigManager::strValuePair& row : m_timezones) {
        if (row.value == zone)
            return &row;
    }
    return nullptr;
}

} // namespace

NtpConfig::NtpConfig()
    : JsonConfig("ntp"), m_ntp1("pool.ntp.org"), m_timezone(kUtc), m_minSynInterval(3600), m_sysTimeSyncEnable(true),
      m_sysTimeSyncInterval(14400) {
    BindField(m_fields, "ntp1", UtilsCpp::FIELD_STRING, &m_ntp1);
    BindField(m_fields, "ntp2", UtilsCpp::FIELD_STRING, &m_ntp2);
    BindField(m_fields, "timezone", UtilsCpp::FIELD_STRING, &m_timezone);
    BindField(m_fields, "minSynInterval", UtilsCpp::FIELD_INT64, &m_minSynInterval);
    BindField(m_fields, "sysTimeSyncEnable", UtilsCpp::FIELD_BOOL, &m_sysTimeSyncEnable);
    BindField(m_fields, "sysTimeSyncInterval", UtilsCpp::FIELD_INT64, &m_sysTimeSyncInterval);
}

bool NtpConfig::isEnabled() const {
    return !m_ntp1.empty() || !m_ntp2.empty();
}

bool NtpConfig::isValidTimeZone(const std::string& zone) {
    if (zone.empty() || zone == kUtc || RowOfZone(zone))
        return true;
    return TimeMod::Time::IsTimeZoneAvailable(zone);
}

const UtilsCpp::FieldRange* NtpConfig::rangeOf(std::string_view key) const {
    static constexpr UtilsCpp::KeyedRange kRanges[] = {
        {"minSynInterval", {1, 31536000}},
        {"sysTimeSyncInterval", {1, 31536000}},
    };
    return UtilsCpp::RangeOfKey(kRanges, key);
}

std::string NtpConfig::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    const std::string before = m_timezone;
    const bool storedOff = UtilsCpp::StoredTextsAsUsed::active() && value &&
                           value->getDouble("sysTimeSyncInterval", 1) < 1;
    std::string problem = JsonConfig::fromJsonVal(value);
    if (storedOff)
        m_sysTimeSyncEnable = false;
    if (isValidTimeZone(m_timezone))
        return problem;
    m_timezone = before;
    return problem.empty() ? "timezone non valide" : problem;
}

std::vector<V1Key> NtpConfig::v1Keys() const {
    return {{kSection, "Server1", V1Kind::EmptyText},
            {kSection, "Server2", V1Kind::EmptyText},
            {kSection, "TimeZone", V1Kind::Choice}};
}

bool NtpConfig::loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                             std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    V1Section section(ftpConnection, kSection, configV1 ? configV1->getValue(kSection) : nullptr);
    std::string* servers[] = {&m_ntp1, &m_ntp2};
    size_t next = 0;
    for (const V1Key& key : v1Keys()) {
        if (key.kind != V1Kind::Choice) {
            section.read(key, servers[next++]);
            continue;
        }
        // Only zones of the table come out of this read (a V1 file cannot name any other file):
        // the row's text as written, its zone, or the zone in force left as it is. Any other
        // zone would shift every local time the board writes.
        std::string word;
        if (!section.text(key.key, word, false))
            continue;
        const ConfigManager::strValuePair* row = nullptr;
        for (const ConfigManager::strValuePair& candidate : m_timezones) {
            if (candidate.name == word || candidate.value == word)
                row = &candidate;
        }
        if (row)
            m_timezone = row->value;
        else if (word != m_timezone)
            section.refuse(key.key, "a time zone of the board's table expected");
    }
    return section.refused().empty();
}

void NtpConfig::saveV1Config(std::shared_ptr<FtpConnection>, std::shared_ptr<UtilsCpp::JsonVal> configV1) {
    if (!configV1)
        return;
    auto section = std::make_shared<UtilsCpp::JsonVal>();
    const std::string* servers[] = {&m_ntp1, &m_ntp2};
    size_t next = 0;
    for (const V1Key& key : v1Keys()) {
        if (key.kind != V1Kind::Choice) {
            section->setAttribString(key.key, *servers[next++]);
            continue;
        }
        const ConfigManager::strValuePair* row = RowOfZone(m_timezone);
        section->setAttribString(key.key, row ? row->name : m_timezone);
    }
    configV1->setAttribObject(kSection, section);
}

} // namespace platform
