// The process-wide store of alarms: the variable alarms and the system alarms in the order they
// were raised, kept across restarts in "./data/alarms.json" with the servers that received each.
//
// It numbers the variable alarms, keeps at most 1000 of them per device (the oldest go first,
// whether sent or not), asks the remote link for a connection when an alarm that must go out at
// once was filed, and feeds the web table of current alarms through its listener. The file is
// rewritten at the minute tick after a change; a failed save is logged and tried again at the
// next minute. A file that cannot be read whole is logged and moved to "alarms.json.bad"; the
// alarms read before the fault are kept and written back at the next minute.
//
// Threads: alarms are filed on the protocol layers', the I/O and TIC layers' and the scripts'
// threads, the minute tick runs on the central module's thread. One recursive lock guards the
// lists, the counts, the next number, the changed mark and the listener, and the raising of the
// alarm-to-send flag (an atomic, taken without it); it is held while the web alarm listener is
// called (manager first, web table second). The remote link is asked with no lock of the manager
// held; callers of checkAlarmsToSend must hold no lock of the data store either, since the link
// may wait for its scheduler for seconds.
#pragma once

#include "data/AlarmListElement.h"
#include "data/MqttDocument.h"
#include "data/WebAlarmListener.h"
#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonVector.h"
#include "gateway/Mutex.h"
#include "gateway/RepeatedLog.h"
#include "gateway/Singleton.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FtpConnection;
}

namespace sidata {

class DataDevice;
class DataOutAlarms;
class DataVariable;

// The store's file, relative to the working directory.
inline constexpr const char* ALARMS_FILE = "./data/alarms.json";
// Where a store file that could not be read whole is moved before the next save.
inline constexpr const char* ALARMS_BAD_FILE = "./data/alarms.json.bad";

class AlarmsManager : public Singleton<AlarmsManager, AlarmsManager>, public UtilsCpp::JsonFieldsNG {
public:
    // Log module "AlarmEng".
    static constexpr unsigned LOG_MODULE = 7;
    static constexpr uint32_t MAX_ALARMS_PER_DEVICE = 1000;
    static constexpr uint32_t MAX_SYSTEM_ALARMS = 1000;
    static constexpr uint32_t MAX_WEB_ROWS = 50;

    // Loads "./data/alarms.json". The process uses the singleton; a test may build its own.
    AlarmsManager();
    ~AlarmsManager() override = default;
    AlarmsManager(const AlarmsManager&) = delete;
    AlarmsManager& operator=(const AlarmsManager&) = delete;

    // Files an alarm of the device's variable with the variable's current value text. The alarm
    // takes what it shows of the variable and keeps nothing of it.
    void addAlarm(DataDevice& device, const DataVariable& variable);
    // Files a variable alarm: appended, counted, shown on the web table, its device trimmed.
    void addAlarm(std::shared_ptr<AlarmListElement> element);
    // Files a new system alarm stamped now.
    void addSystemAlarm(const std::string& type, const std::string& info, bool delayed);
    void addAlarm(std::shared_ptr<SystemAlarmListElement> element);

    // Removes the device's oldest variable alarms until it keeps at most 1000, and shrinks the web
    // table to at most 50 rows; the removed alarms that no server received are logged.
    void trimAlarms(long long deviceIndex);
    // The same for every device that has alarms, and the system alarms bounded as below.
    void trimAlarms();
    // Marks the lists as changed, for the next minute tick.
    void setAlarmsPending();

    // When an alarm that is not delayed was filed since the last call, asks the remote link for
    // the connections of both servers. Call with no data-store lock held.
    void checkAlarmsToSend();
    // Saves the lists when they changed since the last successful save; a failure is logged and
    // the save is tried again at the next tick.
    void minuteTick();

    // The web table, set once by the application shell; an empty pointer removes it.
    void setWebAlarmListener(std::shared_ptr<WebAlarmListener> listener);

    // Copies of the lists (the records themselves are shared), oldest first.
    std::vector<std::shared_ptr<AlarmListElement>> getAlarms();
    std::vector<std::shared_ptr<SystemAlarmListElement>> getSystemAlarms();
    // The number the next variable alarm receives.
    uint64_t getNextId();
    // The number of variable alarms of a device (the low half of its index) in the list.
    uint32_t getDeviceAlarmCount(int32_t deviceIndex);

    // The lock of the store, for the operations that walk the lists (out files, web tables).
    Mutex& getMutex() { return m_mutex; }

    // ---- web tables (AlarmsManagerWeb.cpp) -------------------------------------------------------
    // Both show the newest MAX_WEB_ROWS variable alarms, oldest first; system alarms never.

    // The REST dashboard's table: an array of RestAlarmFields rows, empty (never null) when the
    // store holds no variable alarm.
    std::shared_ptr<UtilsCpp::JsonVal> getRestAlarmTable();
    // Hands the rows of the newest alarms to the web alarm listener; nothing without a listener.
    // Called by the application shell right after it has set the listener.
    void fillCurrentAlarmsTable();

    // ---- alarm out files (AlarmsManagerFiles.cpp) ------------------------------------------------
    // One file per call holds the alarms a server has not received yet: variable alarms first,
    // then system alarms, each oldest first. A successful transfer marks only the alarms of the
    // file that carried them; a failed one marks nothing; the local file goes in both cases.

    enum class OutFormat { V1 = 0, MQTT = 1 };

    // Writes the file "<concentrator>_AL_<yymmdd_hhmmss>.csv" in the local directory (formed under
    // the board root, as getTmpOutDir gives it), gzip-compressed for V1 (".gz" added); a name
    // already taken in the directory moves on by a second. An MQTT document stays below messageLimit
    // bytes (MqttMessageLimit of the server): the alarms that do not fit wait for the next call. Empty when the server
    // has nothing to receive or the file cannot be written (logged on standard error, nothing left on disk). Throws
    // UtilsCpp::ProcessException when gzip cannot be run or fails: no file is left and the alarms stay unsent.
    std::shared_ptr<DataOutAlarms> getAlarmsOut(int serverIndex, OutFormat format, bool euroDate,
                                                const std::string& localDirectory, const std::string& remoteDirectory,
                                                size_t messageLimit = MQTT_LIMIT_PROTOCOL);
    // V1 for the connection's server: its "euro_date_format", temporary out directory and "dir_alarm".
    std::shared_ptr<DataOutAlarms> getAlarmsOut(std::shared_ptr<platform::FtpConnection> connection);
    // The V1 lines (fields joined by ";", CR LF at the end; CR or LF inside a field become blanks)
    // of every alarm the server has not received; returns those alarms.
    std::vector<std::shared_ptr<AlarmListElementGeneric>> writeAlarmsToFileV1(std::ostream& stream, int serverIndex,
                                                                              bool euroDate);
    // The compact JSON document ("__MetaData__", "alarms", "alarmsDevice") of the oldest alarms
    // the server has not received that stay below messageLimit bytes; returns those alarms. A single
    // alarm larger than the limit is written alone, so that it cannot hold back the others.
    std::vector<std::shared_ptr<AlarmListElementGeneric>>
    writeAlarmsToFileMqtt(std::ostream& stream, int serverIndex, bool euroDate,
                          size_t messageLimit = MQTT_LIMIT_PROTOCOL);
    // After the transfer: on success the server's bit is set in every alarm of the file (saved at
    // the next minute tick); in every case the local file is deleted. Always returns empty.
    std::shared_ptr<DataOutAlarms> alarmsTransferred(bool success, int serverIndex,
                                                     std::shared_ptr<DataOutAlarms> outFile);

private:
    void load();
    void rebuildCountsAndNextId();
    // The servers that are enabled now (bit 0: server 1), read from the servers' settings before
    // the manager's lock is taken. An alarm is sent once every one of them has taken it.
    static long long enabledServersMask();
    static bool sentToEvery(const AlarmListElementGeneric& alarm, long long enabledServers);
    static constexpr long long kBothServers = 3;
    void addAlarmLocked(std::shared_ptr<AlarmListElement> element, long long enabledServers);
    // Beyond MAX_SYSTEM_ALARMS system alarms, the oldest that every enabled server received go
    // first, then the oldest of all, counted in m_erasedSystem.
    void trimSystemAlarmsLocked(long long enabledServers);
    // The same for a device's alarms beyond MAX_ALARMS_PER_DEVICE, always the oldest first.
    void trimDeviceLocked(long long deviceIndex, long long enabledServers);
    void shrinkWebTableLocked();
    // Position in the variable alarm list of the oldest alarm the web tables show.
    size_t webWindowStartLocked() const;

    Mutex m_mutex{Mutex::MUTEX_TYPE_RECURSIVE};
    UtilsCpp::JsonVector<AlarmListElement> m_alarms;
    UtilsCpp::JsonVector<SystemAlarmListElement> m_alarmsDevice;
    std::map<int32_t, uint32_t> m_deviceCounts;
    uint64_t m_nextId = 0;
    std::shared_ptr<WebAlarmListener> m_webAlarmListener;
    bool m_changed = false;
    // Alarms erased before every enabled server had them: a flood of alarms must not flood the
    // trace too, so the first erasure is logged with its count, then at most one line a minute
    // with the number erased since (written at the next trim or minute tick).
    struct ErasedUnsent {
        ErasedUnsent(const char* what_, const char* kept_) : what(what_), kept(kept_) {}
        const char* what;
        const char* kept;
        size_t count = 0;
        LoggingMod::RepeatedLog report;
        void add(size_t unsent);
        void summarise();
        void write();
    };
    ErasedUnsent m_erasedAlarms{"alarms", "a device keeps its newest 1000"};
    ErasedUnsent m_erasedSystem{"system alarms", "the newest 1000 kept"};
    // Raised under m_mutex when an alarm to send at once is filed; taken without it, since every
    // recording asks and almost never finds one.
    std::atomic<bool> m_alarmToSend{false};
};

} // namespace sidata
