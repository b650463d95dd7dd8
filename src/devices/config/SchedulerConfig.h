// The connection schedules of one remote server: SchedulerFields is one entry (a day filter, the
// time of day of its first occurrence, an interval in minutes and a bound on the occurrences of a
// day), SchedulerConfig the ordered list of one server, the record "schedule1" or "schedule2" of
// "./data/config/schedules.json", and its V1 form (the "SCHEDULE" or "SCHEDULE2" section of the
// "_var.ini" file).
//
// An entry fires at start, start + interval, ..., start + interval x (count - 1) within one day:
// count occurrences (one, at the start, for a count of 0), never past 23:59. "count" is what the
// files and the servers carry. The end time shown to users and the end time they set are
// converted with that same rule, so what the page shows is what fires.
//
// Texts entering an entry are checked where they enter (JSON, the web's "HH:MM" setters, the V1
// reader): a start time is three decimal parts in range, and a day filter holds no "|", CR or LF,
// which would break the V1 line it is written into. Its numbers have one table of bounds
// (boundsOf), which the JSON reader, the REST record and the V1 reader all check: an interval of
// 0 to 1440 minutes (0 taken as 1; beyond a day no second occurrence can fall) and a count of 0
// to 1440 occurrences (a day has no more minutes).
//
// Ownership and locking: records have no lock. A list handed to the scheduler manager is treated
// as read-only by everyone; the one change made to it later is the interval of 1 that isNow
// stores in place of 0, under the manager's configuration mutex. Editors build lists of their own.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"
#include "foundation/json/JsonVector.h"
#include "settings/JsonConfig.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class SchedulerFields : public UtilsCpp::JsonFields {
public:
    SchedulerFields();
    // Copies would carry no bindings of their own.
    SchedulerFields(const SchedulerFields&) = delete;
    SchedulerFields& operator=(const SchedulerFields&) = delete;

    // The JSON read, then the checks of the texts: a "start_time" that is not a valid time of day
    // gives the problem "start_time non valide", a "type" holding "|", CR or LF "type non valide";
    // the member is then put back as it was, and the problem noted to the thread's
    // UtilsCpp::ReadProblems as the JSON read notes its own.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;

    // "HH:MM" of the start time; "" when "start_time" is not a valid time of day.
    std::string getStartTime() const;
    // "HH:MM" of the last occurrence, start + interval x (count - 1) (an interval of 0 counting
    // as 1),
    // "24:00" when that reaches the end of the day or beyond; "" when the start is not valid.
    std::string getEndTime() const;
    // "start_time" becomes the text followed by ":00". A text that is not "HH:MM" in range throws
    // UtilsCpp::InvalidArgumentException and changes nothing.
    void setStartTime(const std::string& hhmm);
    // Sets "count" from the time of day of the last occurrence ("24:00" is 23:59): (end - start) /
    // interval + 1, an interval of 0 being stored as 1 first. An unreadable start or end sets the count
    // to 0; an end before the start throws UtilsCpp::InvalidArgumentException and changes nothing.
    void setEndTime(const std::string& hhmm);
    // Whether the entry is due at the local time `now` of the current minute; every refusal is
    // logged at debug level under `logModule` (a start that does not read: warning). Nothing is
    // due after the last occurrence. An interval of 0 is stored as 1.
    bool isNow(int logModule, tm& now);
    // The V1 text "number|type|start|interval|count".
    std::string toV1String() const;

    // Reads a start time "H:M:S": three non-empty decimal parts, hour 0..23, minute and second
    // 0..59. False for anything else.
    static bool parseStartTime(const std::string& text, int& hour, int& minute, int& second);
    // "everyday", "monday" to "sunday", "first", "middle" or "last": the day filters an entry
    // can fire on (any other type never fires).
    static bool isKnownType(const std::string& type);
    // The bounds of the number member "interval" or "count"; null for any other key.
    static const UtilsCpp::FieldRange* boundsOf(std::string_view key);
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override { return boundsOf(key); }

    UtilsCpp::JsonIndex m_index;
    std::string m_type;
    std::string m_startTime;
    int64_t m_interval = 0;
    int64_t m_count = 0;
};

class SchedulerConfig : public JsonConfig {
public:
    // The list of server 0 ("schedule1") or 1 ("schedule2"); with `withDefault`, one entry: number
    // 1, "everyday", "00:00:00", every 1440 minutes, count 1.
    SchedulerConfig(int serverNumber, bool withDefault);
    SchedulerConfig(const SchedulerConfig&) = delete;
    SchedulerConfig& operator=(const SchedulerConfig&) = delete;

    // "schedules" is read here: a value that is not an array leaves the list empty with the
    // problem "Not an array"; a faulty entry ends the read with its problem, the entries before it
    // kept, except while the board's own file is read (UtilsCpp::StoredTextsAsUsed): there every
    // stored entry is kept, a refused member costing itself alone. An entry's problems are noted
    // under "schedules[<position>]". The list is renumbered afterwards in every case.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    // Deep copies of the other list's entries (through their JSON form), then renumbered.
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    // Both renumber the entries 1 to n in list order.
    void postLoadFromJson() override;
    void preSaveToJson() override;

    // The first entry numbered index + 1, or an empty pointer.
    std::shared_ptr<SchedulerFields> getSchedule(unsigned long long index) const;
    // Puts the entry in the place of every entry numbered index + 1 (or whose web identifier is
    // webId); nothing when there is none. The entry keeps its own number until the next renumbering.
    void setSchedule(unsigned long long index, std::shared_ptr<SchedulerFields> entry);
    void setSchedule(const std::string& webId, std::shared_ptr<SchedulerFields> entry);
    // Numbers the entry n + 1 and appends it.
    void addSchedule(std::shared_ptr<SchedulerFields> entry);
    // Removes the first entry whose web identifier is webId (numbered index + 1); nothing when
    // there is none.
    void deleteSchedule(const std::string& webId);
    void deleteSchedule(unsigned long long index);

    // The V1 section "SCHEDULE" (server 0) or "SCHEDULE2" (server 1): an array of {"Params": text},
    // one per entry; an empty list leaves the tree unchanged. The connection is not used.
    void saveV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;
    // Reads the section over the list as it is (a server's file is read over a copy of the list in
    // force): item i replaces the entry at position i, and the list ends with the last item. An
    // absent or empty section leaves the list as it is; an item without "Params" keeps the entry
    // of its position. A refused item costs itself alone: it keeps the entry of its position (or
    // is left out when there is none), named in the connection's status log as "Invalid value for
    // <SECTION>_Params[i] (<text>): <rule>; the value in force is kept", and the other items are
    // taken. True when every item given was taken.
    bool loadV1Config(std::shared_ptr<FtpConnection> ftpConnection,
                      std::shared_ptr<UtilsCpp::JsonVal> configV1) override;

    int getServerNumber() const { return m_serverNumber; }
    std::string getV1SectionName() const;

    UtilsCpp::JsonVector<SchedulerFields> m_schedules;

private:
    // The entries of "schedules" (see fromJsonVal): the first problem, "" for none.
    std::string readEntries(const std::shared_ptr<UtilsCpp::JsonVal>& value);
    void renumber();

    int m_serverNumber;
};

} // namespace platform
