// The modem manager: the one object through which the modem task drives the cellular modem. It
// owns the manager data (settings, driver, state records, listener lists, the monitor's
// executor) and the current state, and carries out every request the same way: the current state
// names its successor, the successor enables itself and is installed (ChangeState). A failed
// change re-enables the current state and throws on. Readers get copies of the records.
//
// A lost PPP link comes from the PPP helper's thread and is moved to a detached thread
// "OnConnexionLostCallback", which never waits for the operation lock: when an operation runs,
// the notice is kept pending and handled as soon as the lock is free, by whichever thread
// releases or takes it first, so the connection state never stays "connected" once pppd is gone.
// A notice that finds a new link up (the helper connected again) or no link is dropped.
//
// Failures: ConcurrentOperationRunningException when the operation lock is not taken in time
// (500 ms for mode and connection changes, 10000 ms for SMS, cell scans and resets),
// UtilsCpp::LockException for a record, IllegalOperationException for a refusal of the state,
// UtilsCpp::InvalidArgumentException for bad construction arguments or the INVALID mode.
//
// Threads: one caller thread (the modem task) for the operations; readers and setters from any
// thread. Listeners run on the thread that made the change, without any lock held. The
// destructor waits for the lost-link threads still running.
#pragma once

#include "network/modem/ModemManagerData.h"
#include "network/modem/ModemManagerState.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ModemManagerMod {

class ModemManager {
public:
    // The paths end with a zero byte; an empty one keeps the PPP helper's default.
    ModemManager(ModemType modemType, const ModemSerialPorts& serialPorts, const std::string& atiLabelFile,
                 const std::string& smsCharset, std::string_view pppdPath, std::string_view chatPath,
                 Utils2::DevicePowerControl* powerControl, int logId, ModemClock clock = ModemClock::System());
    ~ModemManager();
    ModemManager(const ModemManager&) = delete;
    ModemManager& operator=(const ModemManager&) = delete;

    void SetMode(Mode mode, DisconnectReason reason);
    void Connect(const ConnectionSettings& settings);
    void Disconnect(DisconnectReason reason);
    // Power-cycles the modem into its mode; from OFF into `defaultMode`.
    void Reset(Mode defaultMode);
    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 SmsSendMode sendMode);
    std::vector<NeighbourCell> ScanNeighbourCells();

    bool IsConnected() const;
    ConnectionState GetConnectionState() const;
    ModemDeviceState GetModemDeviceState() const;
    ModemDeviceData GetModemDeviceData() const;
    NetworkState GetNetworkState() const;
    ConnectionSettings GetConnectionSetting() const;
    Mode GetMode() const { return m_mode.load(); }

    // True when the PIN changed (its refusal mark is then cleared).
    bool SetCodePIN(const std::string& pin);
    bool SetInitialApn(const std::string& apn);
    bool SetInitialSmsServer(const std::string& number);
    void SetDebugConnection(bool on) { m_context.debugConnection = on; }
    void SetDebugAtCommands(bool on) { m_context.debugAtCommands = on; }

    // The data, for the module's listeners (add them before the first operation).
    ModemManagerData& GetData() { return m_context; }

    // The PPP helper's link-lost callback: hands the notice to a detached thread.
    static void OnConnexionLostCallback(void* context);
    // Handles a lost link now, or keeps it pending while an operation runs.
    static void DisconnectOnConnexionLost(void* context);

    // Installs `state` (already enabled) with `mode`, under the operation lock: the states of the
    // modem task, and the stub states of tests.
    void InstallState(std::unique_ptr<ModemManagerState> state, Mode mode);

private:
    using StateFactory = std::function<std::unique_ptr<ModemManagerState>(ModemManagerState&, ModemManagerData&)>;

    void ChangeState(const StateFactory& factory, Mode mode, uint32_t lockTimeoutMs, const char* function, int line);
    void HandlePendingLinkLoss() noexcept;
    void DisconnectAfterLinkLoss();
    void InitPppHelper(std::string_view pppdPath, std::string_view chatPath);
    static void* RunLostLinkThread(void* context);

    int m_logId;
    std::atomic<Mode> m_mode{OFF};
    ModemManagerData m_context;
    std::unique_ptr<ModemManagerState> m_state;
    std::recursive_timed_mutex m_mutex;
    std::atomic<bool> m_linkLostPending{false};
    std::atomic<int> m_linkLostThreads{0};
};

} // namespace ModemManagerMod
