#include "network/modem/ModemManager.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Mutex.h"
#include "foundation/utils/Thread.h"
#include "network/modem/ModemExceptions.h"
#include "network/modem/PppdHelper.h"

#include <cstdio>
#include <exception>

namespace ModemManagerMod {

namespace {

constexpr uint32_t kChangeLockMs = 500;
constexpr uint32_t kLongOperationLockMs = 10000;
constexpr uint32_t kSettingsReadLockMs = 100;
constexpr uint32_t kLostThreadsWaitMs = 30000;

void CheckArguments(const ModemSerialPorts& ports, const std::string& atiLabelFile, const std::string& smsCharset,
                    Utils2::DevicePowerControl* powerControl) {
    if (ports.data.empty() || ports.application.empty() || smsCharset.empty())
        throw UtilsCpp::InvalidArgumentException("ModemManager: empty serial port or SMS character set");
    if (ports.usbDevice && ports.data == ports.application)
        throw UtilsCpp::InvalidArgumentException("ModemManager: a USB modem has two different ports");
    if (!ports.usbDevice && ports.data != ports.application)
        throw UtilsCpp::InvalidArgumentException("ModemManager: a serial modem has one port");
    if (atiLabelFile.empty())
        throw UtilsCpp::InvalidArgumentException("ModemManager: empty known-modem file");
    if (powerControl == nullptr)
        throw UtilsCpp::InvalidArgumentException("ModemManager: no power control");
}

void CopyText(char* out, size_t size, std::string_view text) {
    snprintf(out, size, "%.*s", static_cast<int>(text.size()), text.data());
}

// Changes a text of the initial settings; true when it differed.
bool SetInitialText(std::recursive_timed_mutex& mutex, std::string& stored, const std::string& value) {
    UtilsCpp::TimedLockGuard<> lock(mutex, kInitialSettingsLockMs);
    if (stored == value)
        return false;
    stored = value;
    return true;
}

} // namespace

ModemManager::ModemManager(ModemType modemType, const ModemSerialPorts& serialPorts, const std::string& atiLabelFile,
                           const std::string& smsCharset, std::string_view pppdPath, std::string_view chatPath,
                           Utils2::DevicePowerControl* powerControl, int logId, ModemClock clock)
    : m_logId(logId),
      m_context(logId, modemType, serialPorts, atiLabelFile, smsCharset, powerControl, std::move(clock)) {
    CheckArguments(serialPorts, atiLabelFile, smsCharset, powerControl);
    m_state = std::make_unique<ModemOffState>(DISCONNECT_UNKNOWN);
    InitPppHelper(pppdPath, chatPath);
    (void)PppdH_Disconnect(); // a link left from an earlier run
}

void ModemManager::InitPppHelper(std::string_view pppdPath, std::string_view chatPath) {
    int status = PppdH_Init(m_logId);
    if (status != 0)
        throw UtilsCpp::SystemException("PppdH_Init", status);
    PppdH_ModuleConf conf;
    status = PppdH_GetModuleConf(&conf);
    if (status != 0)
        throw UtilsCpp::SystemException("PppdH_GetModuleConf", status);
    conf.attempts = 1;
    CopyText(conf.tty, sizeof conf.tty, m_context.serialPorts.data);
    CopyText(conf.interfaceName, sizeof conf.interfaceName, m_context.networkInterface);
    if (!pppdPath.empty())
        CopyText(conf.pppdPath, sizeof conf.pppdPath, pppdPath);
    if (!chatPath.empty())
        CopyText(conf.chatPath, sizeof conf.chatPath, chatPath);
    conf.linkLostCallback = &ModemManager::OnConnexionLostCallback;
    conf.linkLostContext = this;
    status = PppdH_SetModuleConf(&conf);
    if (status != 0)
        throw UtilsCpp::SystemException("PppdH_SetModuleConf", status);
    U_ASSERT(m_context.serialPorts.usbDevice);
}

ModemManager::~ModemManager() {
    try {
        SetMode(OFF, DISCONNECT_APP_TERMINATING);
    } catch (const std::exception& e) {
        U_LogErr(m_logId, "[%s] %s\r\n", "~ModemManager", e.what());
    }
    (void)PppdH_UnInit();
    // A lost-link thread still running uses this object.
    const uint32_t start = U_GetTickCount();
    while (m_linkLostThreads.load() > 0 && U_TickElapsed(start, U_GetTickCount()) < kLostThreadsWaitMs)
        U_Sleep(10);
}

// ---- operations ------------------------------------------------------------------------------

void ModemManager::ChangeState(const StateFactory& factory, Mode mode, uint32_t lockTimeoutMs, const char* function,
                               int line) {
    if (!UtilsCpp::TryLockFor(m_mutex, lockTimeoutMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(function, __FILE__, line));
    std::unique_lock<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
    try {
        std::unique_ptr<ModemManagerState> next = factory(*m_state, m_context);
        if (next) {
            next->EnableState(m_context);
            m_state = std::move(next);
            if (mode != INVALID) {
                U_LogNotice(m_logId, "Modem mode changed to %s\n", ToString(mode).c_str());
                m_mode = mode;
            }
        }
    } catch (const std::exception& first) {
        U_LogErr(m_logId, "ChangeState failed. Error=%s\n", first.what());
        try {
            m_state->EnableState(m_context);
        } catch (const std::exception& second) {
            U_LogErr(m_logId, "Échec de la connexion et échec de la tentative de rétablissement du mode %s : %s\n",
                     ToString(m_mode.load()).c_str(), second.what());
            U_LogErr(m_logId, "Exception originelle: %s\n", first.what());
        }
        lock.unlock();
        HandlePendingLinkLoss();
        throw;
    }
    lock.unlock();
    HandlePendingLinkLoss();
}

void ModemManager::SetMode(Mode mode, DisconnectReason reason) {
    if (mode == INVALID)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION, "mode INVALID");
    ChangeState([mode, reason](ModemManagerState& state,
                               ModemManagerData& data) { return state.OnSetMode(mode, reason, data); },
                mode, kChangeLockMs, __func__, __LINE__);
    U_ASSERT(m_mode.load() == mode);
}

void ModemManager::Connect(const ConnectionSettings& settings) {
    ChangeState(
        [settings](ModemManagerState& state, ModemManagerData& data) { return state.OnConnect(settings, data); },
        INVALID, kChangeLockMs, __func__, __LINE__);
    U_ASSERT(m_mode.load() == ON_DEMAND);
}

void ModemManager::Disconnect(DisconnectReason reason) {
    ChangeState([reason](ModemManagerState& state, ModemManagerData& data) { return state.OnDisconnect(reason, data); },
                INVALID, kChangeLockMs, __func__, __LINE__);
    U_ASSERT(m_mode.load() == ON_DEMAND);
}

void ModemManager::Reset(Mode defaultMode) {
    if (!UtilsCpp::TryLockFor(m_mutex, kLongOperationLockMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    std::unique_lock<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
    const Mode mode = m_mode.load();
    if (mode != OFF) {
        SetMode(OFF, DISCONNECT_MODEM_RESET);
        SetMode(mode, DISCONNECT_MODEM_RESET);
        return;
    }
    if (defaultMode == INVALID)
        throw IllegalOperationException("Impossible to reset : current mode is MODEM_OFF and defaultMode is INVALID !");
    SetMode(defaultMode, DISCONNECT_MODEM_RESET);
}

void ModemManager::SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                           SmsSendMode sendMode) {
    if (!UtilsCpp::TryLockFor(m_mutex, kLongOperationLockMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    {
        std::unique_lock<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
        m_state->SendSMS(message, number, charset, sendMode, m_context);
    }
    HandlePendingLinkLoss();
}

std::vector<NeighbourCell> ModemManager::ScanNeighbourCells() {
    if (!UtilsCpp::TryLockFor(m_mutex, kLongOperationLockMs))
        throw ConcurrentOperationRunningException(UtilsCpp::GetStdExceptionMsg(UTILS_LOCATION));
    std::vector<NeighbourCell> cells;
    {
        std::unique_lock<std::recursive_timed_mutex> lock(m_mutex, std::adopt_lock);
        cells = m_state->ScanNeighbourCells(m_context);
    }
    HandlePendingLinkLoss();
    return cells;
}

void ModemManager::InstallState(std::unique_ptr<ModemManagerState> state, Mode mode) {
    UtilsCpp::TimedLockGuard<> lock(m_mutex, kChangeLockMs, UTILS_LOCATION);
    m_state = std::move(state);
    m_mode = mode;
}

// ---- readers and setters ---------------------------------------------------------------------

bool ModemManager::IsConnected() const {
    return CopyOf(m_context.connectionState).isConnected;
}

ConnectionState ModemManager::GetConnectionState() const {
    return CopyOf(m_context.connectionState);
}

ModemDeviceState ModemManager::GetModemDeviceState() const {
    return CopyOf(m_context.modemDeviceState);
}

ModemDeviceData ModemManager::GetModemDeviceData() const {
    return CopyOf(m_context.modemDeviceData);
}

NetworkState ModemManager::GetNetworkState() const {
    return CopyOf(m_context.networkState);
}

ConnectionSettings ModemManager::GetConnectionSetting() const {
    return CopyOf(m_context.connectionSettings, kSettingsReadLockMs);
}

bool ModemManager::SetCodePIN(const std::string& pin) {
    UtilsCpp::TimedLockGuard<> lock(m_context.initialSettingsMutex, kInitialSettingsLockMs);
    if (m_context.codePin.code == pin)
        return false;
    m_context.codePin = {pin, false};
    return true;
}

bool ModemManager::SetInitialApn(const std::string& apn) {
    return SetInitialText(m_context.initialSettingsMutex, m_context.initialApn, apn);
}

bool ModemManager::SetInitialSmsServer(const std::string& number) {
    return SetInitialText(m_context.initialSettingsMutex, m_context.initialSmsServer, number);
}

// ---- lost link -------------------------------------------------------------------------------

void ModemManager::OnConnexionLostCallback(void* context) {
    auto* manager = static_cast<ModemManager*>(context);
    if (manager == nullptr)
        return;
    ++manager->m_linkLostThreads;
    try {
        UtilsCpp::Thread::CreateDetached(&ModemManager::RunLostLinkThread, context, "OnConnexionLostCallback");
    } catch (const UtilsCpp::ExceptionRoot& e) {
        --manager->m_linkLostThreads;
        U_LogErr(manager->m_logId, "Erreur de création du thread de gestion des pertes de connexion : %d\n",
                 e.GetCode());
    }
}

void ModemManager::DisconnectOnConnexionLost(void* context) {
    auto* manager = static_cast<ModemManager*>(context);
    if (manager == nullptr)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION, "no manager");
    manager->m_linkLostPending = true;
    manager->HandlePendingLinkLoss();
}

void* ModemManager::RunLostLinkThread(void* context) {
    DisconnectOnConnexionLost(context);
    --static_cast<ModemManager*>(context)->m_linkLostThreads;
    return nullptr;
}

void ModemManager::HandlePendingLinkLoss() noexcept {
    while (m_linkLostPending.load()) {
        if (!UtilsCpp::TryLockFor(m_mutex, 0))
            return; // the operation running hands it on when it releases the lock
        if (m_linkLostPending.exchange(false)) {
            try {
                DisconnectAfterLinkLoss();
            } catch (const ConcurrentOperationRunningException&) {
            } catch (const std::exception& e) {
                U_LogErr(m_logId, "Exception dans la callback de gestion de la perte de connexion : %s\n", e.what());
            }
        }
        m_mutex.unlock();
    }
}

void ModemManager::DisconnectAfterLinkLoss() {
    if (!CopyOf(m_context.connectionState).isConnected)
        return;
    if (PppdH_GetState() == PPPDH_STATE_CONNECTED)
        return; // the notice is older than the link now up
    ChangeState([](ModemManagerState& state,
                   ModemManagerData& data) { return state.OnDisconnect(DISCONNECT_CONNECTION_LOST, data); },
                INVALID, 0, __func__, __LINE__);
}

} // namespace ModemManagerMod
