#include "app/HandleLedsManagement.h"

#include "foundation/base/Assert.h"
#include "foundation/base/IOGeneric.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Mutex.h"
#include "gateway/Led.h"
#include "remote/ConnectionStrategy.h"
#include "remote/RSI2.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"

#include <pthread.h>

#include <exception>
#include <vector>

namespace Tolm2Fw {

namespace {

using Guard = UtilsCpp::TimedLockGuard<std::recursive_timed_mutex>;

constexpr int kBurstOnMs = 200;
constexpr int kBurstOffMs = 800;
constexpr uint32_t kBurstPauseMs = 1500;

bool IsBurst(WanLedState state) {
    return state >= WAN_MODEM2_2_FLASHES && state <= WAN_MODEM2_5_FLASHES;
}

// The blinking time of a burst state: 2 to 5 flashes of 200/800.
uint32_t BurstTimeMs(WanLedState state) {
    return 1500 + 1000 * static_cast<uint32_t>(state - WAN_MODEM2_2_FLASHES);
}

// States 0 to 5 on the two LEDs.
void ShowSteady(WanLedState state, Led& modem1, Led& modem2) {
    switch (state) {
    case WAN_OFF:
        modem1.Off();
        modem2.Off();
        return;
    case WAN_MODEM1_ON:
        modem1.On();
        modem2.Off();
        return;
    case WAN_MODEM1_FAST:
        modem1.SetBlinking(100, 100);
        modem2.Off();
        return;
    case WAN_MODEM2_FAST:
        modem1.Off();
        modem2.SetBlinking(100, 100);
        return;
    case WAN_MODEM1_SLOW:
        modem1.SetBlinking(kBurstOnMs, kBurstOffMs);
        modem2.Off();
        return;
    case WAN_MODEM2_SLOW:
        modem1.Off();
        modem2.SetBlinking(kBurstOnMs, kBurstOffMs);
        return;
    default:
        U_ASSERT_MSG("WAN LED state %d", static_cast<int>(state));
        return;
    }
}

// Every state queued now; true when one asks the task to stop. `last` keeps the newest valid
// one (a value outside the table is reported and ignored).
bool TakeQueued(UtilsCpp::MsgQueue<WanLedState>& queue, WanLedState& last, bool& any) {
    std::lock_guard<std::mutex> lock(queue.GetMutex());
    bool stop = false;
    while (!queue.DoIsEmpty()) {
        const WanLedState state = queue.DoPop();
        if (state == WAN_STOP_TASK) {
            stop = true;
        } else if ((state >= WAN_OFF && state <= WAN_MODEM2_SLOW) || IsBurst(state)) {
            last = state;
            any = true;
        } else {
            U_ASSERT_MSG("WAN LED state %d", static_cast<int>(state));
        }
    }
    return stop;
}

// Waits on the queue's event; true when it is set. A failure other than the time-out is reported
// by the event and counts as a time-out.
bool WaitForState(UtilsCpp::MsgQueue<WanLedState>& queue, uint32_t timeoutMs) {
    return queue.GetEvent().WaitQuietly(timeoutMs);
}

} // namespace

HandleLedsManagement::HandleLedsManagement(int logId, uint32_t lockTimeoutMs)
    : m_logId(logId), m_lockTimeoutMs(lockTimeoutMs), m_ledActivity(std::make_unique<Led>("activity")) {
    m_ledActivity->Off();
    m_threadwanLed = std::thread(&HandleLedsManagement::WanLedTask, &m_wanQueue, m_logId);
}

HandleLedsManagement::~HandleLedsManagement() {
    // The stop goes in whatever was sent before, and past a full queue.
    m_wanQueue.ForcePush(WAN_STOP_TASK);
    if (m_threadwanLed.joinable())
        m_threadwanLed.join();
    m_wanQueue.Clear();
    m_ledActivity.reset();
}

void HandleLedsManagement::OnInit(bool initialising) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_running = !initialising;
    RefreshLeds();
}

void HandleLedsManagement::OnPowerOff(bool active) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_powerOff = active;
    RefreshLeds();
}

void HandleLedsManagement::OnResetFactory(bool active) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_resetFactory = active;
    RefreshLeds();
}

void HandleLedsManagement::OnUpgrade(bool active) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_upgrade = active;
    m_ledActivity->m_keepState = active;
    RefreshLeds();
}

void HandleLedsManagement::OnConnectStatus(unsigned serverId, RSI2Mod::RSI2_Status status) {
    // The settings are read before the LED lock: the configuration manager's own lock is never
    // waited for while the LEDs are held.
    const int index = static_cast<int>(serverId) - 1;
    std::shared_ptr<rsi::ServerConfig> server;
    if (serverId >= 1 && serverId <= 2)
        server = platform::ConfigManager::getConcreteInstance()->getServerConfig(index);
    if (!server || !server->isEnabled() || RSI2Mod::RSI2::GetStrategy(*server) != RSI2Mod::RSI_STRATEGY_TOLM1_COMPLIANT)
        return;
    const bool viaModem = server->m_interface == rsi::SERVER_CONFIG_INTERFACE_MODEM;

    Guard lock(m_mutex, m_lockTimeoutMs);
    m_viaModem = viaModem;
    switch (status) {
    case RSI2Mod::IDLE:
    case RSI2Mod::ROUTE_OPENING:
    case RSI2Mod::ROUTE_OPEN:
    case RSI2Mod::CONNECTED:
    case RSI2Mod::ABORTED:
    case RSI2Mod::FAILED:
        m_connectionKind = static_cast<int>(status);
        break;
    case RSI2Mod::SDCARD_MOUNT_FAILED:
        m_pendingFlash = 1;
        break;
    case RSI2Mod::SDCARD_WRITE_FAILED:
        m_pendingFlash = 2;
        break;
    case RSI2Mod::SDCARD_READ_FAILED:
        m_pendingFlash = 3;
        break;
    case RSI2Mod::SUCCESS:
        m_connectionKind = 7;
        break;
    default:
        U_ASSERT_MSG("connection status %d", static_cast<int>(status));
        break;
    }
    RefreshLeds();
}

void HandleLedsManagement::OnModemNetworkState(const ModemNetworkState& state) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    // Registered on the home network (1) or roaming (5); a data link already up stays up.
    if (state.registrationState == 1 || state.registrationState == 5) {
        if (m_modemPhase < 2)
            m_modemPhase = 2;
    } else {
        m_modemPhase = 1;
    }
    m_modemSignal = state.rssi;
    RefreshLeds();
}

void HandleLedsManagement::OnModemConnectState(const ModemConnectionState& state) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_modemPhase = state.isConnected ? 3 : 2;
    RefreshLeds();
}

void HandleLedsManagement::OnModemDeviceState(const ModemDeviceState& state) {
    Guard lock(m_mutex, m_lockTimeoutMs);
    m_modemPhase = state.poweredOn ? 1 : 0;
    m_modemFault = !(state.serialPortAvailable && state.interfaceAtAvailable && state.radioModuleAvailable &&
                     state.simCardAvailable);
    RefreshLeds();
}

WanLedState HandleLedsManagement::GetLastWanState() {
    Guard lock(m_mutex, m_lockTimeoutMs);
    return m_lastWanState;
}

void HandleLedsManagement::RefreshLeds() {
    RefreshLedActivity();
    RefreshLedsWan();
}

void HandleLedsManagement::RefreshLedActivity() {
    std::pair<int, int> pattern{200, 200};
    if (m_upgrade)
        pattern = {100, 100};
    else if (m_powerOff || m_resetFactory)
        pattern = {200, 800};
    else if (m_running)
        pattern = {1800, 200};
    // Every connection status and modem event refreshes the LEDs; most change nothing here.
    if (pattern == m_activityShown)
        return;
    m_ledActivity->SetBlinking(pattern.first, pattern.second);
    m_activityShown = pattern;
}

WanLedState HandleLedsManagement::ComputeWanState() {
    if (m_viaModem && m_modemFault)
        return WAN_MODEM1_ON;
    // Over the modem, the link has to be up with a usable signal before anything else shows; a
    // pending flash waits until then.
    if (m_viaModem && (m_modemPhase <= 2 || m_modemSignal < 2))
        return WAN_MODEM1_FAST;
    if (m_pendingFlash != 0) {
        const int flash = m_pendingFlash;
        m_pendingFlash = 0;
        return flash == 1 ? WAN_MODEM1_ON : WAN_MODEM1_FAST;
    }
    switch (m_connectionKind) {
    case 0:
        return WAN_OFF;
    case 1:
    case 2:
    case 3:
        return WAN_MODEM2_FAST;
    case 5:
        return WAN_MODEM1_SLOW;
    case 4:
    case 7:
        if (!m_viaModem)
            return WAN_MODEM2_SLOW;
        if (m_modemSignal >= 5)
            return WAN_MODEM2_5_FLASHES;
        return static_cast<WanLedState>(WAN_MODEM2_2_FLASHES + (m_modemSignal - 2));
    default:
        U_ASSERT_MSG("connection kind %d", m_connectionKind);
        return WAN_OFF;
    }
}

void HandleLedsManagement::RefreshLedsWan() {
    SendWanState(ComputeWanState());
}

void HandleLedsManagement::SendWanState(WanLedState state) {
    if (state == m_lastWanState)
        return;
    // A full queue loses its oldest state: only the newest is ever shown.
    m_wanQueue.ForcePush(state);
    m_lastWanState = state;
}

void HandleLedsManagement::WanLedTask(UtilsCpp::MsgQueue<WanLedState>* queue, int logId) {
    pthread_setname_np(pthread_self(), "WanLedTask");
    const unsigned module = static_cast<unsigned>(logId);
    U_LogNotice(module, "Start WanLedTask...\n");
    try {
        Led modem1("modem1");
        Led modem2("modem2");
        modem1.Off();
        modem2.Off();
        WanLedState shown = WAN_OFF;
        for (;;) {
            (void)WaitForState(*queue, U_INFINITE_TIMEOUT);
            bool any = false;
            if (TakeQueued(*queue, shown, any))
                break;
            if (!any)
                continue;
            if (!IsBurst(shown)) {
                ShowSteady(shown, modem1, modem2);
                continue;
            }
            // Bursts until a new state arrives.
            modem1.Off();
            for (;;) {
                modem2.SetBlinking(kBurstOnMs, kBurstOffMs);
                if (WaitForState(*queue, BurstTimeMs(shown)))
                    break;
                modem2.Off();
                if (WaitForState(*queue, kBurstPauseMs))
                    break;
            }
        }
    } catch (const std::exception& e) {
        U_LogErr(module, "Exception in WanLedTask : %s\n", e.what());
    }
    U_LogNotice(module, "Stop WanLedTask\n");
}

} // namespace Tolm2Fw
