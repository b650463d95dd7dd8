// The clock synchronisation record ("ntp"): two NTP servers, the time zone, the least time
// between two NTP synchronisations and the periodic setting of the system clock from the hardware
// clock. V1 section "NTP", where the zone is written as a display label of the zone table.
//
// The zone reaches the time module, which links "/etc/localtime" to a file named after it: only a
// zone of the table, "UTC", or a plain zone name whose file exists under the board's
// "/usr/share/zoneinfo/posix/" is taken. An empty zone leaves the system's zone as it is.
//
// No lock: see JsonConfig. The zone table is built before main and never changes: any thread may
// read it.
#pragma once

#include "settings/ConfigManager.h"
#include "settings/JsonConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// V1 label -> zone name, in the order the V1 files know them; each label and zone occurs once.
extern const std::vector<ConfigManager::strValuePair> m_timezones;

class NtpConfig : public JsonConfig {
public:
    NtpConfig();

    // True when "ntp1" or "ntp2" is set.
    bool isEnabled() const;

    // Whether the time module may take the zone: empty, "UTC", a zone of the table, or a name of
    // letters, digits, "_", "+" and "-" in "/"-separated segments (each beginning with a letter
    // or digit) whose zone file exists under the board's zoneinfo "posix/".
    static bool isValidTimeZone(const std::string& zone);

    // As the base; a refused zone keeps the former one and gives "timezone non valide". A stored
    // "sysTimeSyncInterval" below 1 (once the way to switch the periodic setting off) loads as the
    // default interval with "sysTimeSyncEnable" off, so the board does what it did.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // Both intervals from 1 s to a year.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;
    // The keys of the V1 form, for the reader, the writer and their tests.
    std::vector<V1Key> v1Keys() const override;
    // Reads "NTP" over the record's values: "Server1", "Server2", and "TimeZone" as a row's label
    // or zone of the zone table (or the zone in force); a key left out or refused (another zone,
    // named in the status log) keeps its field. True when every value given was taken.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Writes "NTP" with "Server1", "Server2" and "TimeZone" (the zone's label, or the zone itself
    // when no row carries it), replacing an earlier section.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    std::string m_ntp1;
    std::string m_ntp2;
    std::string m_timezone;
    // Seconds.
    int64_t m_minSynInterval;
    bool m_sysTimeSyncEnable;
    // Seconds.
    int64_t m_sysTimeSyncInterval;
};

} // namespace platform
