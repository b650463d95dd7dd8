#include "network/modem/ModemManagerState.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/DisconnectedMonitor.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemSwitcher.h"

#include <exception>

namespace ModemManagerMod {

// ---- shared procedures -----------------------------------------------------------------------

void ModemManagerState::RunMonitor(ModemManagerData& data) {
    if (data.monitorRunning)
        return;
    U_ASSERT(data.serialPorts.usbDevice || !CopyOf(data.connectionState, kRecordWriteLockMs).isConnected);
    data.monitorExecutor.Execute(std::make_unique<DisconnectedMonitor>(data));
    data.monitorRunning = true;
}

void ModemManagerState::TerminateMonitor(ModemManagerData& data) {
    if (!data.monitorRunning)
        return;
    if (data.monitorExecutor.IsTaskInProgress()) {
        const unsigned waitMs = data.monitorExecutor.TerminateTasks();
        if (!data.monitorExecutor.WaitForTasks(waitMs)) {
            U_LogErr(data.logId, "Le thread de monitoring Modem ne s'est pas terminé dans le temps imparti.\n");
            throw UtilsCpp::TimeoutException(
                "Le thread de monitoring Modem ne s'est pas terminé dans le temps imparti");
        }
    }
    (void)data.monitorExecutor.WaitForTasks(0); // releases the finished thread
    data.monitorRunning = false;
}

void ModemManagerState::DoSyncOperation(ModemManagerData& data, const char* label,
                                        const std::function<void(ModemManagerData&)>& operation) {
    TerminateMonitor(data);
    U_ASSERT(!data.monitorRunning);
    try {
        if (!data.modem)
            throw UtilsCpp::InvalidStateException("No modem device");
        if (!data.modem->IsSerialPortOpened())
            data.modem->OpenSerialPort();
        operation(data);
    } catch (const std::exception& e) {
        U_LogErr(data.logId, "Exception %s : %s\n", label, e.what());
        RunMonitor(data);
        throw;
    }
    RunMonitor(data);
}

void ModemManagerState::DoSendSMS(const std::string& message, const std::string& number, const std::string& charset,
                                  SmsSendMode sendMode, ModemManagerData& data) {
    DoSyncOperation(data, "sending SMS",
                    [&](ModemManagerData& d) { d.modem->SendSMS(message, number, charset, sendMode); });
}

std::vector<NeighbourCell> ModemManagerState::DoScanNeighbourCells(ModemManagerData& data) {
    std::vector<NeighbourCell> cells;
    DoSyncOperation(data, "scanning neighbour cells",
                    [&](ModemManagerData& d) { cells = d.modem->ScanNeighbourCells(); });
    return cells;
}

std::string ModemManagerState::DoGetExtendedErrorReport(ModemManagerData& data) {
    std::string report;
    DoSyncOperation(data, "sending command AT", [&](ModemManagerData& d) {
        (void)d.modem->TestInterfaceAt(1, 1000);
        report = d.modem->GetExtendedErrorReport();
    });
    return report;
}

// ---- the off state ---------------------------------------------------------------------------

std::unique_ptr<ModemManagerState> ModemOffState::OnConnect(const ConnectionSettings&, ModemManagerData&) {
    throw IllegalOperationException("Pas de connexion en état MODEM_OFF.");
}

std::unique_ptr<ModemManagerState> ModemOffState::OnDisconnect(DisconnectReason, ModemManagerData&) {
    throw IllegalOperationException("Pas de déconnexion en état MODEM_OFF.");
}

std::unique_ptr<ModemManagerState> ModemOffState::OnSetMode(Mode mode, DisconnectReason, ModemManagerData& data) {
    if (mode == OFF)
        return nullptr;
    StartAndIdentifyModem(data);
    if (mode == ALWAYS_OFF)
        return std::make_unique<AlwaysOffState>(DISCONNECT_UNKNOWN);
    return std::make_unique<OnDemandDisconnectedState>(DISCONNECT_UNKNOWN);
}

void ModemOffState::EnableState(ModemManagerData& data) {
    if (CopyOf(data.connectionState).isConnected)
        DoDisconnect(m_reason, data);
    TerminateMonitor(data);
    ModemSwitcher(data.powerControl, data.logId).Shutdown(data.modem.get());
    UpdateAndSignal<NetworkState>(data.networkState, data.networkStateListeners, [](NetworkState& state) {
        if (state.registrationState == REGISTRATION_NOT_REGISTERED)
            return false;
        state.registrationState = REGISTRATION_NOT_REGISTERED;
        return true;
    });
    UpdateAndSignal<ModemDeviceState>(
        data.modemDeviceState, data.modemDeviceStateListeners,
        [](ModemDeviceState& state) {
            state = {};
            return true;
        },
        true);
}

void ModemOffState::SendSMS(const std::string&, const std::string&, const std::string&, SmsSendMode,
                            ModemManagerData&) {
    throw IllegalOperationException("Pas de SMS en état MODEM_OFF.");
}

std::vector<NeighbourCell> ModemOffState::ScanNeighbourCells(ModemManagerData&) {
    throw IllegalOperationException("Pas de scan des cellules en état MODEM_OFF.");
}

// ---- the monitoring states ------------------------------------------------------------------

namespace {

bool IsConnected(ModemManagerData& data) { return CopyOf(data.connectionState, kRecordWriteLockMs).isConnected; }

// The precondition of a request to a disconnected state: no link, the monitor running.
void ExpectMonitoring(ModemManagerData& data) {
    U_ASSERT(!IsConnected(data));
    U_ASSERT(data.monitorRunning);
}

bool SameAsRunningLink(const ConnectionSettings& settings, ModemManagerData& data) {
    return SameConnection(settings, CopyOf(data.connectionSettings, kRecordWriteLockMs));
}

} // namespace

void MonitoringState::EnableState(ModemManagerData& data) {
    if (IsConnected(data))
        DoDisconnect(m_reason, data);
    RunMonitor(data);
}

void MonitoringState::SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                              SmsSendMode sendMode, ModemManagerData& data) {
    DoSendSMS(message, number, charset, sendMode, data);
}

std::vector<NeighbourCell> MonitoringState::ScanNeighbourCells(ModemManagerData& data) {
    return DoScanNeighbourCells(data);
}

std::unique_ptr<ModemManagerState> AlwaysOffState::OnConnect(const ConnectionSettings&, ModemManagerData&) {
    throw IllegalOperationException("Pas de connexion en état ALWAYS_OFF.");
}

std::unique_ptr<ModemManagerState> AlwaysOffState::OnDisconnect(DisconnectReason, ModemManagerData& data) {
    ExpectMonitoring(data);
    return nullptr;
}

std::unique_ptr<ModemManagerState> AlwaysOffState::OnSetMode(Mode mode, DisconnectReason, ModemManagerData&) {
    if (mode == OFF)
        return std::make_unique<ModemOffState>(DISCONNECT_UNKNOWN);
    if (mode == ON_DEMAND)
        return std::make_unique<OnDemandDisconnectedState>(DISCONNECT_UNKNOWN);
    return nullptr;
}

std::unique_ptr<ModemManagerState> OnDemandDisconnectedState::OnConnect(const ConnectionSettings& settings,
                                                                        ModemManagerData& data) {
    ExpectMonitoring(data);
    return std::make_unique<OnDemandConnectedState>(settings);
}

std::unique_ptr<ModemManagerState> OnDemandDisconnectedState::OnDisconnect(DisconnectReason, ModemManagerData& data) {
    ExpectMonitoring(data);
    return nullptr;
}

std::unique_ptr<ModemManagerState> OnDemandDisconnectedState::OnSetMode(Mode mode, DisconnectReason,
                                                                        ModemManagerData&) {
    if (mode == OFF)
        return std::make_unique<ModemOffState>(DISCONNECT_UNKNOWN);
    if (mode == ALWAYS_OFF)
        return std::make_unique<AlwaysOffState>(DISCONNECT_UNKNOWN);
    return nullptr;
}

// ---- the connecting states -------------------------------------------------------------------

void ConnectingState::EnableState(ModemManagerData& data) {
    if (!data.serialPorts.usbDevice)
        TerminateMonitor(data);
    if (IsConnected(data)) {
        if (SameAsRunningLink(m_settings, data))
            return;
        DoDisconnect(DISCONNECT_RECONNECTING, data);
    }
    DoConnect(data, m_settings);
}

void ConnectingState::SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                              SmsSendMode sendMode, ModemManagerData& data) {
    if (!data.serialPorts.usbDevice)
        throw IllegalOperationException("Pas de SMS en connexion.");
    DoSendSMS(message, number, charset, sendMode, data);
}

std::vector<NeighbourCell> ConnectingState::ScanNeighbourCells(ModemManagerData& data) {
    if (!data.serialPorts.usbDevice)
        throw IllegalOperationException("Pas de scan de cellules en connexion.");
    return DoScanNeighbourCells(data);
}

std::unique_ptr<ModemManagerState> OnDemandConnectedState::OnConnect(const ConnectionSettings& settings,
                                                                     ModemManagerData& data) {
    U_ASSERT(IsConnected(data));
    if (SameAsRunningLink(settings, data)) {
        U_LogInfo(data.logId, "No change in connection settings. Current connection still valid.\n");
        return nullptr;
    }
    return std::make_unique<OnDemandConnectedState>(settings);
}

std::unique_ptr<ModemManagerState> OnDemandConnectedState::OnDisconnect(DisconnectReason reason,
                                                                        ModemManagerData& data) {
    U_ASSERT(IsConnected(data));
    return std::make_unique<OnDemandDisconnectedState>(reason);
}

std::unique_ptr<ModemManagerState> OnDemandConnectedState::OnSetMode(Mode mode, DisconnectReason reason,
                                                                     ModemManagerData&) {
    if (mode == OFF)
        return std::make_unique<ModemOffState>(reason);
    if (mode == ALWAYS_OFF)
        return std::make_unique<AlwaysOffState>(reason);
    return nullptr;
}

} // namespace ModemManagerMod
