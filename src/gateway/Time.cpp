#include "gateway/Time.h"

#include "foundation/base/Assert.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/File.h"
#include "foundation/base/HwClock.h"
#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/SingleThreadExecutor.h"
#include "gateway/Logger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace TimeMod {

namespace {

constexpr const char* kLocaltime = "/etc/localtime";
constexpr const char* kLocaltimeTmp = "/etc/.localtime.new";
constexpr const char* kZoneInfo = "/usr/share/zoneinfo/";
constexpr const char* kUtc = "UTC";
constexpr const char* kManualFormat = "%FT%T";
constexpr uint32_t kTaskStopTimeoutMs = 10000;
// How often the task's wait for the clock mutex looks at its stop event.
constexpr unsigned kLockStopTestMs = 100;
// One wait of the hardware-clock task at most: a long interval is waited in such steps up to its
// deadline on the monotonic clock.
constexpr uint32_t kMaxWaitStepMs = 3600000;
// Far above the longest name of the zone database; keeps the file look-up bounded.
constexpr size_t kMaxZoneName = 128;

std::mutex g_lastSyncMutex;
DateTimeLastSync g_lastSync;

bool IsZoneSegmentStart(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsZoneChar(char c) {
    return IsZoneSegmentStart(c) || c == '_' || c == '+' || c == '-';
}

// Segments of zone characters, each beginning with a letter or digit: no "." at all (so no ".."),
// no empty segment, nothing that reads as an option.
bool IsZoneName(const std::string& zone) {
    if (zone.empty() || zone.size() > kMaxZoneName)
        return false;
    bool segmentStart = true;
    for (char c : zone) {
        if (c == '/') {
            if (segmentStart)
                return false;
            segmentStart = true;
            continue;
        }
        if (!IsZoneChar(c) || (segmentStart && !IsZoneSegmentStart(c)))
            return false;
        segmentStart = false;
    }
    return !segmentStart;
}

// The board path of the zone's file.
std::string ZoneFile(const std::string& zone) {
    return std::string(kZoneInfo) + (zone == kUtc ? zone : "posix/" + zone);
}

// What the link holds now; "" when it is no link.
std::string ReadLink(const std::string& path) {
    char buf[512];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Links `path` to `target` through a temporary link renamed over it. 0, or errno.
int ReplaceLink(const std::string& path, const std::string& tmp, const std::string& target) {
    (void)unlink(tmp.c_str()); // a leftover of an interrupted change; usually absent
    if (symlink(target.c_str(), tmp.c_str()) != 0)
        return errno;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        (void)unlink(tmp.c_str()); // nothing else to do with it
        return err;
    }
    return 0;
}

int64_t WallClockMs() {
    struct timespec now = {};
    if (U_GetSystemClock(&now) != 0)
        return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

TimeStatus::TimeStatus() {
    bind();
}

void TimeStatus::bind() {
    for (auto [key, member] : {std::pair<const char*, std::string*>{"current", &m_current},
                               {"lastSync", &m_lastSync},
                               {"status", &m_status},
                               {"timezone", &m_timezone}})
        m_fields[key] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(member));
}

Time::Time() {
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_DEBUG, "Time()");
}

Time::~Time() {
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_DEBUG, "~Time()");
    std::lock_guard<std::mutex> lock(m_taskMutex);
    (void)SysTimeSyncStopLocked(); // a task that does not end is reported by the executor below
    m_sysTimeSyncExecutor.reset();
}

void Time::Init(int logId, bool noNtp) {
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_DEBUG, "Init");
    m_logId = logId;
    m_noNtp = noNtp;
}

void Time::SetHostRoutes(std::shared_ptr<HostRoutes> routes) {
    LockScope lock(m_mutex);
    m_routes = std::move(routes);
}

void Time::SetNtpDateTimeLimit(uint32_t limitMs) {
    m_ntpDateTimeLimitMs = limitMs;
}

std::shared_ptr<const TimeSettings> Time::settings() const {
    LockScope lock(m_mutex);
    return m_ntpConfig;
}

void Time::apply(std::shared_ptr<const TimeSettings> config) {
    TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_DEBUG, "NTP Reception config found");
    if (!config)
        return;
    std::shared_ptr<const TimeSettings> previous;
    {
        LockScope lock(m_mutex);
        previous = m_ntpConfig;
        m_ntpConfig = config;
    }
    UpdateTimeZone();
    // The running task waits the interval it was started with: a change of the period or of the
    // switch starts it again, so that it takes effect now rather than at the end of the old wait.
    if (!previous || previous->sysTimeSyncEnable != config->sysTimeSyncEnable ||
        previous->sysTimeSyncInterval != config->sysTimeSyncInterval)
        SysTimeSyncInit();
}

bool Time::IsTimeZoneAvailable(const std::string& zone) {
    if (zone != kUtc && !IsZoneName(zone))
        return false;
    return U_RegFileExists(U_BoardPath(ZoneFile(zone)).c_str());
}

void Time::UpdateTimeZone() {
    std::shared_ptr<const TimeSettings> current = settings();
    if (!current || current->timezone.empty())
        return;
    const std::string& zone = current->timezone;
    if (!IsTimeZoneAvailable(zone)) {
        TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_WARNING, "Time zone not available, kept as it is: " << zone);
        return;
    }
    const std::string target = U_BoardPath(ZoneFile(zone));
    const std::string link = U_BoardPath(kLocaltime);
    {
        std::lock_guard<std::mutex> lock(m_zoneMutex);
        if (ReadLink(link) != target) {
            int err = ReplaceLink(link, U_BoardPath(kLocaltimeTmp), target);
            if (err != 0)
                TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_WARNING, "Time zone link not changed (" << err << "): " << zone);
        }
    }
    tzset();
}

void Time::SetManualUtcTime(const std::string& text, const std::string& /*unused*/) {
    time_t now = U_Time();
    struct tm tm = {};
    (void)gmtime_r(&now, &tm); // a time_t of now always breaks down
    U_LogNotice(static_cast<unsigned>(m_logId), "DATE TIME : %s\n", text.c_str());
    if (strptime(text.c_str(), kManualFormat, &tm) == nullptr) {
        SetLastSync(false, "");
        throw InvalidConfigException("Unable to set date and time");
    }
    U_LogNotice(static_cast<unsigned>(m_logId), "Set date-time manually : %s\n", text.c_str());
    struct timespec when = {};
    when.tv_sec = timegm(&tm);
    if (!UtilsCpp::TryLockFor(m_clockMutex, kClockLockTimeoutMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    std::lock_guard<std::recursive_timed_mutex> held(m_clockMutex, std::adopt_lock);
    int err = U_SetSystemClock(&when);
    if (err != 0)
        throw UtilsCpp::SystemException("Unable to set date and time", err);
    err = U_SyncHwClockFromSysTime();
    if (err != 0)
        U_LogWarning(static_cast<unsigned>(m_logId), "Hardware clock not set (%d)\n", err);
}

void Time::formatDateTime(std::string* out) {
    if (out == nullptr) {
        U_ASSERT(out != nullptr && "datetime != nullptr");
        return;
    }
    time_t now = U_Time();
    struct tm local = {};
    char buf[64] = {};
    // The format holds no name of the locale: the text is the same under any of them.
    if (localtime_r(&now, &local) != nullptr)
        (void)strftime(buf, sizeof buf, "%d/%m/%Y %R", &local); // fits: 16 characters
    *out = buf;
}

bool Time::IsTimePointValidForSync(const tm& time) {
    return time.tm_year > 118;
}

// ---- hardware-clock task ----------------------------------------------------------------------

void Time::SysTimeSyncInit() {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    SysTimeSyncInitLocked();
}

bool Time::SysTimeSyncIsInProgress() {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return m_sysTimeSyncExecutor && m_sysTimeSyncExecutor->IsTaskInProgress();
}

int Time::SysTimeSyncStop() {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    return SysTimeSyncStopLocked();
}

void Time::SysTimeSyncInitLocked() {
    if (m_sysTimeSyncExecutor && m_sysTimeSyncExecutor->IsTaskInProgress())
        (void)SysTimeSyncStopLocked(); // a task that does not end is reported by the executor
    std::shared_ptr<const TimeSettings> current = settings();
    if (!current || !current->sysTimeSyncEnable || current->sysTimeSyncInterval <= 0)
        return;
    m_sysTimeSyncExecutor = std::make_unique<UtilsCpp::SingleThreadExecutor>("SysTimeSyncFromHwClock", m_logId);
    m_sysTimeSyncExecutor->Execute(std::make_unique<UtilsCpp::InterruptibleCallableWrapper>(
        [this](UtilsCpp::Event& stop) { SysTimeSyncTask(stop); }, kTaskStopTimeoutMs));
}

int Time::SysTimeSyncStopLocked() {
    if (!m_sysTimeSyncExecutor)
        return -1;
    (void)m_sysTimeSyncExecutor->TerminateTasks(); // the task's own time; ours is fixed
    return m_sysTimeSyncExecutor->WaitForTasks(kTaskStopTimeoutMs) ? 0 : EWTIMEDOUT;
}

void Time::SysTimeSyncTask(UtilsCpp::Event& stop) {
    bool copied = false;
    do {
        // An exception leaving a thread ends the process: a failed turn is logged and the next
        // one tries again.
        try {
            SysTimeSyncTurn(stop, copied);
        } catch (const std::exception& e) {
            TRI_LOG(LOG_MODULE_TIME, LOG_LEVEL_ERROR, "Hardware clock copy failed: " << e.what());
        }
    } while (!SysTimeSyncWait(stop));
}

void Time::SysTimeSyncTurn(UtilsCpp::Event& stop, bool& copied) {
    const unsigned module = static_cast<unsigned>(m_logId);
    if (!copied) {
        struct tm hw = {};
        std::unique_lock<std::mutex> zone(m_zoneMutex);
        if (U_HwClockGetTm(&hw) != 0)
            return;
        zone.unlock();
        U_LogDebug(module, "System sync %d %d %d\n", hw.tm_mday, hw.tm_mon, hw.tm_year);
        if (!IsTimePointValidForSync(hw))
            return;
    }
    // A stop request cuts the wait short, so that a settings change never waits for a running NTP run.
    if (!UtilsCpp::TryLockFor(m_clockMutex, kClockLockTimeoutMs, stop, kLockStopTestMs)) {
        if (!stop.WaitQuietly(0))
            U_LogWarning(module, "Hardware clock copy skipped: another clock operation is running\n");
        return;
    }
    std::lock_guard<std::recursive_timed_mutex> held(m_clockMutex, std::adopt_lock);
    const int64_t before = WallClockMs();
    int err = 0;
    {
        std::lock_guard<std::mutex> zone(m_zoneMutex);
        err = U_SyncSysTimeFromHwClock();
    }
    if (err != 0) {
        U_LogWarning(module, "System clock not set from the hardware clock (%d)\n", err);
        return;
    }
    copied = true;
    U_LogDebug(module, "Time sync %+lld ms\n", static_cast<long long>(WallClockMs() - before));
}

bool Time::SysTimeSyncWait(UtilsCpp::Event& stop) {
    std::shared_ptr<const TimeSettings> current = settings();
    const int64_t seconds = current ? current->sysTimeSyncInterval : 0;
    if (seconds <= 0)
        return stop.WaitQuietly(U_INFINITE_TIMEOUT);
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 2000;
    const uint64_t intervalMs = static_cast<uint64_t>(std::min(seconds, kMaxSeconds)) * 1000;
    const uint64_t start = U_GetTickCount64();
    for (;;) {
        const uint64_t elapsed = U_GetTickCount64() - start;
        if (elapsed >= intervalMs)
            return false;
        const uint64_t left = intervalMs - elapsed;
        if (stop.WaitQuietly(static_cast<uint32_t>(std::min<uint64_t>(left, kMaxWaitStepMs))))
            return true;
    }
}

// ---- status listeners ----------------------------------------------------------------------------

void Time::addTimeStatusListener(std::shared_ptr<TimeStatusListener> listener) {
    if (!listener)
        return;
    LockScope lock(m_mutex);
    m_timeStatusListeners.push_back(std::move(listener));
}

size_t Time::timeStatusListenerCount() const {
    LockScope lock(m_mutex);
    return m_timeStatusListeners.size();
}

// ---- last synchronisation ---------------------------------------------------------------------

DateTimeLastSync Time::GetLastSync() {
    std::lock_guard<std::mutex> lock(g_lastSyncMutex);
    return g_lastSync;
}

void Time::SetLastSync(bool success, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lastSyncMutex);
    g_lastSync.success = success;
    g_lastSync.text = text;
}

} // namespace TimeMod
