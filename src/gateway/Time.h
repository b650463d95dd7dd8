// The time module: owner of the board's clock. It keeps the system time zone in line with the
// settings, sets the clock by hand from a UTC text, copies the hardware clock into the system
// clock on a period of its own (the thread "SysTimeSyncFromHwClock"), and synchronises the clock
// with the configured NTP servers through the board's "/usr/sbin/ntpdate" (TimeNtp.cpp).
//
// It takes its settings as plain values (TimeSettings); the settings layer adapts the NTP record
// to them. One process-wide instance (SharedSingleton); the application shell calls Init, installs
// the routes of the Ethernet module and releases it at shutdown.
//
// Clocks are written only through U_SetSystemClock and the hardware-clock helpers (HwClock.h), so
// under a sandbox board root the host's clocks are never touched.
//
// Locks, each taken alone or in this order:
// - m_syncMutex serialises NTP runs and guards the time of the last one that succeeded; held for
//   one run, which the time limit of ntpdate bounds.
// - m_taskMutex guards the hardware-clock executor; held while the task is started or stopped.
// - m_clockMutex (recursive, timed) serialises every write of the system or hardware clock and is
//   always taken within 10000 ms; a writer that cannot get it throws
//   ConcurrentOperationRunningException (the hardware-clock task skips one turn instead).
// - m_mutex guards the settings pointer, the routes source and the status listeners, held only to
//   swap, copy or append them: readers work on a shared reference, so a settings change never
//   waits for a clock operation.
// - m_zoneMutex serialises relinking "/etc/localtime" and reloading the zone against the
//   hardware-clock reads, whose conversion of the clock's local time reloads it too; taken last.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/Mutex.h"
#include "gateway/Singleton.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace UtilsCpp {
class Event;
class SingleThreadExecutor;
} // namespace UtilsCpp

namespace Http {
class WebService;
} // namespace Http

namespace TimeMod {

class HostRoutes;

// The settings the module follows, taken from the NTP record.
struct TimeSettings {
    std::string ntp1;
    std::string ntp2;
    // A zone name of the zone database ("Europe/Paris") or "UTC"; empty leaves the zone alone.
    std::string timezone = "UTC";
    // Seconds.
    int64_t minSynInterval = 3600;
    bool sysTimeSyncEnable = true;
    // Seconds.
    int64_t sysTimeSyncInterval = 14400;

    // True when "ntp1" or "ntp2" is set.
    bool isEnabled() const { return !ntp1.empty() || !ntp2.empty(); }
};

// The date and time state shown by the web: "current", "lastSync", "status", "timezone". The module
// holds one, empty; the date and time page keeps and fills its own copy.
class TimeStatus : public UtilsCpp::CopiedRecord<TimeStatus, UtilsCpp::JsonFields> {
public:
    TimeStatus();

    std::string m_current;
    std::string m_lastSync;
    std::string m_status;
    std::string m_timezone;

private:
    void bind();
};

// A listener of the module's status record: the date and time page, which the application shell
// registers with the module at start-up.
class TimeStatusListener {
public:
    virtual ~TimeStatusListener() = default;
    // Takes a new status record.
    virtual void apply(std::shared_ptr<TimeStatus> status) = 0;
};

// The outcome of the last NTP synchronisation.
struct DateTimeLastSync {
    bool success = false;
    // The local date and time of that synchronisation (formatDateTime); empty after a failure.
    std::string text;
};

class TimeException : public UtilsCpp::ExceptionRoot {
public:
    using UtilsCpp::ExceptionRoot::ExceptionRoot;
};

class NTPSyncException : public TimeException {
public:
    NTPSyncException() : TimeException("NTP Synchronisation failed.", 30041, "[NTPSyncException]") {}
};

class InvalidConfigException : public TimeException {
public:
    explicit InvalidConfigException(const std::string& message)
        : TimeException(message, 116001, "[InvalidConfigException]") {}
};

class ConcurrentOperationRunningException : public TimeException {
public:
    // `location`: the function, source file and line of the lock that failed.
    explicit ConcurrentOperationRunningException(const std::string& location)
        : TimeException("Concurrent Time operation already running. " + location, 30041,
                        "[ConcurrentOperationRunningException]") {}
};

enum e_timeManagemementMode : int {
    TIME_MANAGEMENT_SYNC = 0,
    TIME_MANAGEMENT_SYNC_FORCED = 1,
    TIME_MANAGEMENT_TEST_NTP1 = 2,
    TIME_MANAGEMENT_TEST_NTP2 = 3,
};

// How long a clock writer waits for the clock mutex.
constexpr uint32_t kClockLockTimeoutMs = 10000;
// How long an ntpdate run may take before it is killed: the client gives up on a silent server
// within seconds, so a run past this is hung.
constexpr uint32_t kNtpDateTimeLimitMs = 60000;

class Time : public SharedSingleton<Time> {
public:
    Time();
    ~Time();
    Time(const Time&) = delete;
    Time& operator=(const Time&) = delete;

    // Stores the log module (8) and whether NTP is forbidden for this run (--no_ntp).
    void Init(int logId, bool noNtp);
    // The routes of the Ethernet module; null for none.
    void SetHostRoutes(std::shared_ptr<HostRoutes> routes);
    // The time limit of one ntpdate run, in milliseconds (kNtpDateTimeLimitMs by default).
    void SetNtpDateTimeLimit(uint32_t limitMs);

    // Takes new settings: relinks the time zone, and (re)starts the hardware-clock task for the
    // first settings and whenever "sysTimeSyncEnable" or "sysTimeSyncInterval" changed. Never
    // throws for a value: a bad zone is logged and leaves the zone as it is.
    void apply(std::shared_ptr<const TimeSettings> config);
    // The settings in force; null before the first apply.
    std::shared_ptr<const TimeSettings> settings() const;

    // Links "/etc/localtime" to the zone file of the settings ("/usr/share/zoneinfo/UTC", or
    // "/usr/share/zoneinfo/posix/" and the zone), then reloads the process's zone. The link is
    // made at a temporary name and renamed over the old one, and not touched when it already
    // points there. An empty zone, a zone that is no plain zone name, or one without its file
    // leave the link as it is (logged as a warning); so do failures of the link itself.
    void UpdateTimeZone();
    // True for "UTC" and for a plain zone name ("Region/City": letters, digits, "_", "+" and "-"
    // in "/"-separated segments, each beginning with a letter or digit) whose file exists under
    // the board's "/usr/share/zoneinfo/posix/".
    static bool IsTimeZoneAvailable(const std::string& zone);

    // Sets the clock from a UTC text "%FT%T" ("2024-03-05T14:02:07"; what follows the seconds is
    // ignored), then the hardware clock from it. The second text is ignored. Throws
    // InvalidConfigException "Unable to set date and time" for an unreadable text (and resets
    // LastSync), ConcurrentOperationRunningException when the clock is busy past 10 s, and
    // UtilsCpp::SystemException when the clock cannot be set.
    void SetManualUtcTime(const std::string& text, const std::string& unused);

    // The local date and time now as "%d/%m/%Y %R" (05/03/2024 14:02). A null `out` is asserted.
    void formatDateTime(std::string* out);

    // The hardware-clock task. Init stops a running task and starts one when the settings enable
    // it with a positive interval. Stop: -1 without an executor, else 0 once the task has ended,
    // EWTIMEDOUT when it did not end within 10 s.
    void SysTimeSyncInit();
    bool SysTimeSyncIsInProgress();
    int SysTimeSyncStop();

    // True for a date in 2019 or later.
    static bool IsTimePointValidForSync(const tm& time);

    // ---- NTP (TimeNtp.cpp) --------------------------------------------------------------------

    // Runs the action of `mode`; InvalidConfigException "TimeManagement unknown mode" for another.
    void TimeManagement(std::shared_ptr<Http::WebService> ws, e_timeManagemementMode mode, bool quiet);
    // Synchronises the clock with the NTP servers, or explains why not (NTP disabled or forbidden:
    // a normal return). Unless `forced`, a synchronisation asked less than "minSynInterval" seconds
    // after the last one that succeeded is skipped ("Do not sync, last sync: " and its local date
    // and time, at debug level) and returns normally, leaving the web log and LastSync alone; the
    // interval counts on the monotonic clock, which the synchronisations do not step. Throws
    // NTPSyncException when the synchronisation failed, and passes on the exceptions of
    // ExecuteSyncCmd.
    void Sync(std::shared_ptr<Http::WebService> ws, bool forced, bool quiet);
    // Runs ntpdate once on the servers' addresses, within its time limit. True when it reported
    // an offset. Throws ConcurrentOperationRunningException when the clock is busy past 10 s, and
    // passes on the route lookup's lock failure.
    bool ExecuteSyncCmd();
    // Receives the offset of a successful synchronisation (the clock is already set).
    void AdjustTime(double offset);
    // Queries one server ("ntpdate -q") without setting the clock, within the time limit.
    // Returns when the server answered; InvalidConfigException "server not found" or "server
    // error" otherwise, UtilsCpp::ProcessException when ntpdate cannot be run.
    void Ntp_ServerTest(std::shared_ptr<Http::WebService> ws, const std::string& server);

    // The outcome of the last synchronisation.
    static DateTimeLastSync GetLastSync();
    // The module's status record (never filled by the module itself).
    TimeStatus GetTimeStatus() const { return *m_timeStatus; }

    // Appends a listener of the status record, under the module's lock; the module shares its
    // ownership until it is destroyed. The module neither changes its record nor hands it to
    // the listeners: the date and time page keeps its own status. A null listener is ignored.
    void addTimeStatusListener(std::shared_ptr<TimeStatusListener> listener);
    // The listeners registered so far.
    size_t timeStatusListenerCount() const;

private:
    void SysTimeSyncTask(UtilsCpp::Event& stop);
    // One copy of the hardware clock into the system clock; `copied` once one has been done.
    void SysTimeSyncTurn(UtilsCpp::Event& stop, bool& copied);
    // Waits the settings' interval on the monotonic clock; true when stopped.
    bool SysTimeSyncWait(UtilsCpp::Event& stop);
    void SysTimeSyncInitLocked();
    int SysTimeSyncStopLocked();

    // Whether a synchronisation succeeded less than `seconds` ago; under m_syncMutex.
    bool SyncedWithin(int64_t seconds) const;
    bool ExecuteSyncCmdLocked();
    std::vector<std::string> getNtpAddressListFromRouteManagement(const TimeSettings& settings);
    // Runs ntpdate with the arguments, stdout and stderr together; "ERROR" when it cannot start,
    // "" when it outlived the limit.
    std::string RunNtpDate(const std::vector<std::string>& args, int* exitStatus, bool* started);
    static void SetLastSync(bool success, const std::string& text);

    // Set at start-up, read by every thread.
    std::atomic<int> m_logId{8};
    std::atomic<bool> m_noNtp{false};
    std::atomic<uint32_t> m_ntpDateTimeLimitMs{kNtpDateTimeLimitMs};

    std::recursive_timed_mutex m_clockMutex;
    mutable Mutex m_mutex{Mutex::MUTEX_TYPE_PLAIN};
    Mutex m_syncMutex{Mutex::MUTEX_TYPE_PLAIN};
    std::mutex m_taskMutex;
    std::mutex m_zoneMutex;

    std::shared_ptr<const TimeSettings> m_ntpConfig;
    // The last synchronisation that succeeded, guarded by m_syncMutex: whether there was one, its
    // monotonic time in milliseconds and its local date and time.
    bool m_synced = false;
    uint64_t m_lastSyncTickMs = 0;
    std::string m_lastSyncText;
    std::shared_ptr<HostRoutes> m_routes;
    std::unique_ptr<UtilsCpp::SingleThreadExecutor> m_sysTimeSyncExecutor;
    const std::shared_ptr<TimeStatus> m_timeStatus = std::make_shared<TimeStatus>();
    // Guarded by m_mutex.
    std::vector<std::shared_ptr<TimeStatusListener>> m_timeStatusListeners;
};

} // namespace TimeMod
