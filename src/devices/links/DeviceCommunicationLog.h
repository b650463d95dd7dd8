// The communication trace: for a diagnostic period, every byte exchanged with field devices on
// one chosen interface ("ethernet", "tic", "serial1" to "serial3") goes as time-stamped lines to
// "DeviceComms_<interface>.log" under ./data/log1 and ./data/log2.
//
// One object per process. m_mutex (recursive: ending a diagnostic stores the settings, which come
// back to SetLoggingConfig on the same thread) guards every field and every trace file. The traced
// interface is also published as a snapshot behind a small lock of its own, held for the pointer
// only (not std::atomic<std::shared_ptr>, whose lock bit the thread checker cannot see), so a hook
// of an untraced interface never waits for a trace file.
#pragma once

#include "devices/links/DiagnosticWebLog.h"
#include "devices/model/AppLogFileTee.h"
#include "gateway/Singleton.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace platform {
class DebugToolsConfig;
}

namespace Device {

class DeviceCommunicationLogData {
public:
    struct s_data {
        std::stringstream stream;
        uint32_t lastAddTick = 0;
        bool incoming = false;
        std::string label;
    };

    // Creates (nothing on disk yet) the trace file of the interface.
    explicit DeviceCommunicationLogData(const std::string& interfaceName,
                                        Common::AppLogFileTee::MillisecondClock clock = {});

    static std::string GetCodedIndex(const std::string& label, bool incoming);
    std::shared_ptr<s_data> GetDataPtr(const std::string& label, bool incoming);
    // Writes the line when more than 100 ms passed since its last bytes.
    void CheckExpirationData(s_data& line, uint32_t now);
    // Writes the line with the text; nothing when both are empty.
    void FlushData(s_data& line, const std::string& text);
    // The text of a line as written after the time stamp, without the line feed.
    static std::string FormatLine(bool incoming, const std::string& label, const std::string& text,
                                  const std::string& content);

    std::shared_ptr<Common::AppLogFileTee> m_logFile;
    std::map<std::string, std::shared_ptr<s_data>> m_dataByIndex;
};

class DeviceCommunicationLog : public Singleton<DeviceCommunicationLog> {
public:
    using TickSource = std::function<uint32_t()>;

    DeviceCommunicationLog();

    // A trace is meant to be short: the longest one runs a day.
    static constexpr int64_t kMaxTraceMinutes = 1440;

    static bool IsValidInterface(const std::string& name);
    // The refusal of trace settings, "" when they are sound: an empty interface (no trace, whatever
    // the duration), or one IsValidInterface knows with a duration of 1 to kMaxTraceMinutes minutes.
    // Texts: "unknown interface <name>", "duration must be positive", "duration must be at most
    // 1440 minutes".
    static std::string CheckTraceSettings(const std::string& interfaceName, int64_t minutes);
    // Throws UtilsCpp::InvalidArgumentException "Invalid interface: <name>".
    [[noreturn]] static void throwInvalidInterface(const std::string& name);

    bool IsLoggingEnabled(const std::string& name) const;
    std::string GetLoggingInterface();
    // Throws InvalidArgumentException for an unknown interface, with the state unchanged. A
    // duration outside 0 to kMaxTraceMinutes is brought to the nearer bound.
    void SetLoggingConfig(std::shared_ptr<platform::DebugToolsConfig> settings);
    // Stores the settings with the interface and duration; an invalid name throws.
    void EnableLogging(std::string name, unsigned minutes);
    void DisableLogging();
    void checkDiagEnd();
    // Whether a diagnostic runs, whose end checkDiagEnd looks for: one atomic read.
    bool diagnosing() const { return m_diagnosing.load(); }
    // A loop that checks the end of a diagnostic at each turn may sleep for long while none
    // runs: the start of one calls every listener (after diagnosing() holds, with no lock of this
    // log held), so that such a loop turns again. addStartListener returns the listener's id.
    using StartListener = std::function<void()>;
    uint64_t addStartListener(StartListener listener);
    void removeStartListener(uint64_t id);
    // Throws InvalidArgumentException for an unknown interface.
    std::shared_ptr<DeviceCommunicationLogData> GetDedicatedLog(const std::string& name);

    void AddToData(const std::string& interfaceName, const std::string& label, const uint8_t* data, unsigned length,
                   bool incoming, bool flushNow);
    void AddToData(const std::string& interfaceName, const std::string& label, const std::string& text, bool incoming,
                   bool flushNow);
    void FlushData(const std::string& deviceInterface, const std::string& label, bool incoming,
                   const std::string& text);

    // Test and wiring hooks: the monotonic tick (U_GetTickCount when empty), the wall clock of
    // the trace files, the web log. Each returns nothing and replaces the previous one.
    void setTickSource(TickSource tick);
    void setFileClock(Common::AppLogFileTee::MillisecondClock clock);
    void setWebLog(std::shared_ptr<DiagnosticWebLog> webLog);
    // Trace files created from now on also write each line to the trace log under that module at
    // error level (--log_diag gives 24); -1, the default, for none.
    void setCopyLogModule(int logModule) { m_copyLogModule.store(logModule); }
    int getCopyLogModule() const { return m_copyLogModule.load(); }
    // Back to no diagnostic, no trace files and no copy module (for tests).
    void reset();

private:
    uint32_t now() const;
    bool periodOver() const;
    bool isTraced(const std::string& name) const;

    std::map<std::string, std::shared_ptr<DeviceCommunicationLogData>> m_logs;
    std::string m_loggingInterface;
    // m_loggingInterface is not empty: written under m_mutex, read without it by checkDiagEnd and
    // isTraced. Set before the snapshot names the interface and cleared before it is emptied.
    std::atomic<bool> m_diagnosing{false};
    mutable std::recursive_mutex m_mutex;
    uint32_t m_durationMinutes = 0;
    uint32_t m_startTick = 0;

    std::shared_ptr<const std::string> loadSnapshot() const;
    void storeSnapshot(std::string name);

    mutable std::mutex m_snapshotMutex;
    std::shared_ptr<const std::string> m_tracedSnapshot;
    TickSource m_tick;
    Common::AppLogFileTee::MillisecondClock m_fileClock;
    std::shared_ptr<DiagnosticWebLog> m_webLog;
    std::atomic<int> m_copyLogModule{-1};
    // Guards the listeners only; taken after m_mutex has been released.
    std::mutex m_listenersMutex;
    std::map<uint64_t, StartListener> m_startListeners;
    uint64_t m_nextListenerId = 1;
    void notifyStart();
};

} // namespace Device
