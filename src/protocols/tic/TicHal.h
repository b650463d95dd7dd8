// The protocol layer "tic" of the one TIC meter the logger reads. The central module builds it
// once, the device file applies each acquisition configuration to it, and the central module
// starts and joins its thread "TIC".
//
// The thread looks for the TIC port at every turn (so an accessory unplugged, plugged back or
// renumbered is followed without a restart), keeps it open at the configured speed, reads the
// stream through the meter reader, hands the values newly received for the template's acquired
// labels to the data store once each, derives the communication status from the parser's
// counters, and files one "Perte accessoire TIC" when the port goes and one "Retour accessoire
// TIC" when it is back. With no meter configured it still identifies the meter once and parses
// the stream, reporting nothing. Writes are refused.
//
// With no meter configured and no port found, the thread sleeps until something may change that:
// a device file or the rule file comes or goes under the board's directories (TicPortWatch), a
// configuration is applied, a scan is asked, or the stop; a safety bound ends the sleep in case a
// change said nothing. The ports other modules own are asked at each turn; a change of them
// alone wakes nothing and is seen at the next turn, at the latest after that bound.
//
// Locks: a plain mutex guards the applied configuration; the thread holds it through one read
// and report of the configured meter, so an apply waits at most about a second. The meter
// reader, the status counters, the accessory state and the directory watch belong to the thread;
// the other threads wake it through an event (an eventfd) that it polls with the watch. The
// destructor joins the thread when the owner did not.
#pragma once

#include "foundation/base/Event.h"
#include "gateway/Thread.h"
#include "hal/TicLayer.h"
#include "protocols/tic/TicMeterInfo.h"
#include "protocols/tic/TicPortWatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace si {
class SiDevice;
class SiVariable;
} // namespace si

namespace tic {

class TicConfig;

// Where the layer hands what it reads and what it must report; tests give a recording one.
// Called from the layer's thread only.
class TicDataSink {
public:
    virtual ~TicDataSink() = default;
    // The values of one report of the meter (possibly none); failures are exceptions.
    virtual void recordDataSet(const std::shared_ptr<si::SiDevice>& device,
                               const std::vector<std::shared_ptr<si::SiVariable>>& variables) = 0;
    // 1 communicating, 2 with checksum errors, 3 silent.
    virtual void setDeviceStatus(const std::shared_ptr<si::SiDevice>& device, int status) = 0;
    virtual void addSystemAlarm(const std::string& type, const std::string& info, bool delayed) = 0;
};

// The data manager (no error accounting, no device configuration) and the alarms manager.
std::shared_ptr<TicDataSink> makeProcessTicDataSink();

// The path of the TIC port, as the board names it, or "" when there is none: "/dev/tic0" when the
// rule file "/etc/udev/rules.d/90-zumlex.rules" exists (nothing else then), otherwise the first
// existing "/dev/ttyUSB0" to "/dev/ttyUSB9" that is not in `claimed` (the ports the modem and the
// serial lines own). Existence is tested under the board root.
std::string getTicSerialPort(const std::vector<std::string>& claimed = {});

struct TicHalSeams {
    // Empty: the process's data manager and alarms manager.
    std::shared_ptr<TicDataSink> dataSink;
    // The USB serial ports other modules own, asked at each turn; empty: none.
    std::function<std::vector<std::string>()> claimedPorts;
    // Empty: tcsetattr.
    TicSerial::AttributeSetter setAttributes;
};

class TicHal : public platform::TicLayer, public Thread {
public:
    using Seams = TicHalSeams;
    // The silent turns after which the meter counts as not communicating.
    static constexpr int kSilentTurns = 6;
    // The longest wait between two turns.
    static constexpr int kTurnWaitMs = 100;
    // The same with no meter configured and no port to read, the board's directories watched: a
    // bound only, in case a change of the port said nothing (a parent directory renamed).
    static constexpr int kIdleSafetyWaitMs = 60000;
    // The same when the directories cannot be watched: the port is looked for on this timer.
    static constexpr int kUnwatchedIdleWaitMs = 1000;
    // A port that cannot be opened or set up is tried again after a pause that starts at this,
    // doubles at each failure and stops growing at the meter's acquisition period (this longest
    // pause without one); a new port or a new configuration is tried at once.
    static constexpr int kFirstSetupPauseMs = 100;
    static constexpr int kLongestSetupPauseMs = 60000;

    // No wake event can be made: std::runtime_error.
    explicit TicHal(int logModule, Seams seams = {});
    ~TicHal() override;

    // Null: UtilsCpp::InvalidArgumentException. More than one TIC record:
    // UtilsCpp::InvalidArgumentException "One TIC only" (30003), the previous one kept.
    void apply(std::shared_ptr<platform::DaqFileConfig> newConfig) override;
    void startHal() override { startThread(); }
    void stopHal() override { stopAndJoinThread(); }
    // The TIC port belongs to this layer alone.
    void unBindComPort() override {}
    // A tic::TicConfig.
    bool isMyDevice(std::shared_ptr<si::SiDevice> device) override;
    // UtilsCpp::NotAuthorizedException "Write not allowed for TIC" (30021).
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                const hal::WriteValue& value) override;
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice> device, const si::TagOrVarName& key,
                                 const hal::WriteValue& value) override;
    // UtilsCpp::NotImplementedException "No getVariableValueSync() for TIC HAL" (30002).
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice> device,
                                                         const std::string& name) override;
    // "not handled".
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal> params, std::shared_ptr<UtilsCpp::JsonVal> output,
                                   int callerArg) override;

    void startThread() override;
    void stopAndJoinThread() override;
    // Keeps the callback (the last one wins when several come before the thread wakes) and wakes
    // the thread, which runs the scan between two turns. An empty callback:
    // UtilsCpp::InvalidArgumentException. A scan before any apply ends "Scan failed : ..." (the
    // new meter has no configuration to go into).
    void ScanStartAsync(platform::LayerScanCallback callback) override;
    // Marks the requested or running scan aborted and stops the port's wait; the TIC thread
    // closes the port itself and ends the scan with "Scan failed : Scan aborted".
    void ScanAbortAsync() override;
    bool isTicSerialPortAvailable() override;

protected:
    void EntryPoint() override;

private:
    void turn();
    // The scan step: detects the meter, writes its template "<id>_TIC_<type>.csv" and applies a
    // copy of the acquisition configuration holding that one TIC meter. Throws on failure.
    void AutoDetect(const platform::LayerScanCallback& callback);
    void runScan();
    void logToUser(const platform::LayerScanCallback& callback, const std::string& message, int code);
    void logToUserResetingLog(const platform::LayerScanCallback& callback);
    bool scanAborted();
    bool scanWaiting();
    // No meter configured and no port found by the last turn (the layer's thread only).
    bool idle();
    // Ends the thread's wait between two turns.
    void wake();
    // The wait between two turns: until a stop, a scan asked or a configuration applied, or
    // `waitMs` passed; with `watchPort`, also until the port's directories change.
    void waitForWake(int waitMs, bool watchPort);
    // Opens the port closed and sets its speed (none for 0), unless the pause after a failed
    // attempt still runs. False when the port is not ready: a failure is logged when it starts or
    // its reason changes, files the lost accessory (`record`, when given, then has status 3) and
    // lengthens the pause; the first success after failures is logged with their number.
    bool setUpPort(int baudrate, const std::shared_ptr<TicConfig>& record);
    void portSetUpFailed(const TicSerialFailure& failure, const std::shared_ptr<TicConfig>& record);
    // Forgets the failed attempts: the next turn tries at once.
    void resetPortSetUp();
    // Milliseconds until the port may be tried again, 0 when it may be now.
    int portSetUpWaitMs() const;
    void readUnconfigured();
    void readConfigured(const std::shared_ptr<TicConfig>& record);
    void ReportData(const std::shared_ptr<TicConfig>& record, TicMeter& meter);
    void ReportStatus(const std::shared_ptr<TicConfig>& record);
    // True: the accessory is lost (`record` gets status 3 when given); false: it is back.
    void SendAlarm(bool lost, const std::shared_ptr<TicConfig>& record);
    // The first meter of the applied configuration, null when none; m_daqMutex is held.
    std::shared_ptr<TicConfig> firstConfiguredMeter() const;
    std::vector<std::string> claimedPorts() const;

    std::shared_ptr<TicDataSink> m_dataSink;
    std::function<std::vector<std::string>()> m_claimedPorts;

    std::mutex m_daqMutex;
    std::shared_ptr<platform::DaqFileConfig> m_daqFileConfig;

    // The scan request: its callback, whether one waits and whether it was aborted.
    std::mutex m_scanMutex;
    platform::LayerScanCallback m_scanCallback;
    bool m_scanRequested = false;
    bool m_scanRunning = false;
    bool m_scanAborted = false;

    // Wakes the wait between two turns for a stop, a scan or a new configuration (m_configApplied,
    // set by apply and cleared by the thread as each turn starts).
    U_Event m_wakeEvent{};
    std::atomic<bool> m_configApplied{false};

    // The thread's own.
    TicPortWatch m_portWatch;
    TicMeterInfo m_meterInfo;
    std::string m_currentPort;
    bool m_accessoryLost = false;
    uint32_t m_lastChecksumErrors = 0;
    uint32_t m_lastGroups = 0;
    uint32_t m_lastBytes = 0;
    int m_timeoutCounter = 0;
    // The failed attempts to open and set up the port since the last success, the reason of the
    // last one, the pause after it and when (U_GetTickCount64) the next attempt is due.
    unsigned m_setUpFailures = 0;
    std::string m_setUpReason;
    uint64_t m_setUpPauseMs = 0;
    uint64_t m_nextSetUpTick = 0;
};

} // namespace tic
