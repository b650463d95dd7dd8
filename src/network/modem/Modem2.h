// The modem module: the one object through which the rest of the system uses the cellular modem.
// It owns the modem's power control, builds the modem manager and the modem task that drives it,
// runs the task on its thread "ModemTask", takes new modem settings as a settings listener, and
// offers connection tickets, SMS and cell scans, cached copies of the modem's identity, radio
// state and link state, and two manual-reset events other threads wait on: "registered"
// (registration 1 or 5) and "connected" (the PPP link up).
//
// The module's own listeners are the first in the manager's lists, so its caches and events are
// up to date before the task or any other listener hears of a change.
//
// Failures: Init without power control, UtilsCpp::InvalidArgumentException (nothing built);
// apply refuses unusable PIN settings (UtilsCpp::InvalidArgumentException); SendSMS and
// ScanNeighbourCells give the task's and the manager's failures unchanged; a listener addition
// waits at most 5000 ms for the manager (UtilsCpp::TryAgainException).
//
// Threads: Init, the listener additions, StartModule and StopModule from the shell's thread, in
// that order; the rest from any thread while started.
#pragma once

#include "foundation/utils/Event.h"
#include "gateway/Singleton.h"
#include "network/modem/DevicePowerControl.h"
#include "network/modem/ModemTask.h"
#include "settings/ConfigListener.h"
#include "settings/ModemConfig.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ModemMod {

class Modem2 : public Singleton<Modem2, Modem2>, public platform::ConfigListener<platform::ModemConfig> {
public:
    Modem2() = default;
    ~Modem2() override;
    Modem2(const Modem2&) = delete;
    Modem2& operator=(const Modem2&) = delete;

    // `clock` and `waitSliceMs` are the test's; the running program keeps the defaults.
    void Init(int logId, ModemManagerMod::ModemType type, const ModemManagerMod::ModemSerialPorts& ports,
              std::string atiLabelFile, std::unique_ptr<Utils2::DevicePowerControl> powerControl,
              ModemManagerMod::ModemClock clock = ModemManagerMod::ModemClock::System(),
              uint32_t waitSliceMs = ModemTask::kInfinite);
    void StartModule();
    void StopModule();
    void apply(std::shared_ptr<platform::ModemConfig> config) override;

    int RequestForConnection();
    void AllowDisconnection(int ticket);
    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 ModemManagerMod::SmsSendMode mode);
    std::vector<ModemManagerMod::NeighbourCell> ScanNeighbourCells();
    bool IsScanNeighbourCellsAvailable() const { return true; }
    // The type Init was given; UNDEFINED before.
    ModemManagerMod::ModemType GetModemType() const { return m_modemType; }
    std::unique_ptr<platform::ModemConfig> GetAppliedConfig() const;

    ModemManagerMod::ModemDeviceData GetModemDeviceData() const;
    ModemManagerMod::NetworkState GetNetworkState() const;
    ModemManagerMod::ConnectionState GetConnectionState() const;

    void AddConnectionStateListener(std::function<void(const ModemManagerMod::ConnectionState&)>&& f);
    void AddModemDeviceDataListener(std::function<void(const ModemManagerMod::ModemDeviceData&)>&& f);
    void AddNetworkStateListener(std::function<void(const ModemManagerMod::NetworkState&)>&& f);
    void AddModemDeviceStateListener(std::function<void(const ModemManagerMod::ModemDeviceState&)>&& f);
    void AddSmsListener(std::function<void(const ModemManagerMod::IncomingSms&)>&& f);
    void AddCallListener(std::function<void(const ModemManagerMod::IncomingCall&)>&& f);

    // Set while registered (or roaming); while the PPP link is up.
    UtilsCpp::Event& RegisteredEvent() { return m_registeredEvent; }
    UtilsCpp::Event& ConnectedEvent() { return m_connectedEvent; }

private:
    void OnModemDeviceData(const ModemManagerMod::ModemDeviceData& record);
    void OnNetworkState(const ModemManagerMod::NetworkState& record);
    void OnConnectionState(const ModemManagerMod::ConnectionState& record);
    ModemTask& Task() const;

    int m_logId = 0;
    std::unique_ptr<Utils2::DevicePowerControl> m_modemPowerControl;
    std::shared_ptr<ModemTask> m_task;
    std::thread m_thread;
    ModemManagerMod::ModemType m_modemType = ModemManagerMod::UNDEFINED;
    mutable std::mutex m_mutex; // the three records and the signalling of the events
    ModemManagerMod::ModemDeviceData m_modemDeviceData;
    ModemManagerMod::NetworkState m_networkState;
    ModemManagerMod::ConnectionState m_connectionState;
    UtilsCpp::Event m_registeredEvent{false};
    UtilsCpp::Event m_connectedEvent{false};
};

} // namespace ModemMod
