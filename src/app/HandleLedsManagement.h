// The board's three status LEDs: "activity" shows the life cycle of the application
// (initialising, running, power-off or factory reset under way, firmware upgrade); "modem1" and
// "modem2" together show the state of the connection to the first server and, when that server is
// reached over the modem, the modem's condition and signal level.
//
// The application context owns one instance for the life of the process and forwards to it the
// events that change the LEDs: its own start steps, the upgrade hooks, the buttons, the remote
// link's connection statuses and the modem module's state notifications.
//
// Threads: every On... operation runs on its caller's thread and takes the member mutex
// (recursive, timed; UtilsCpp::LockException when not taken within the lock time, nothing changed
// then). The activity LED is written only under that mutex. The two WAN LEDs belong to one thread
// of their own (WanLedTask), fed through a queue of at most 8 states: it shows only the newest
// state it finds, so a burst of changes costs one LED update. The queue's own lock is taken inside
// the member mutex.
#pragma once

#include "foundation/utils/MsgQueue.h"
#include "remote/ModemLink.h"
#include "settings/ConnectionStatusSetter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class Led;

namespace Tolm2Fw {

// What the WAN LED task shows (on/off times in ms).
enum WanLedState : int {
    WAN_OFF = 0,               // both off
    WAN_MODEM1_ON = 1,         // "modem1" on
    WAN_MODEM1_FAST = 2,       // "modem1" blinking 100/100
    WAN_MODEM2_FAST = 3,       // "modem2" blinking 100/100
    WAN_MODEM1_SLOW = 4,       // "modem1" blinking 200/800
    WAN_MODEM2_SLOW = 5,       // "modem2" blinking 200/800
    WAN_MODEM2_2_FLASHES = 7,  // "modem2" 200/800 for 1500, off for 1500, repeated: signal level 2
    WAN_MODEM2_3_FLASHES = 8,  // the same for 2500: signal level 3
    WAN_MODEM2_4_FLASHES = 9,  // the same for 3500: signal level 4
    WAN_MODEM2_5_FLASHES = 10, // the same for 4500: signal level 5 or more
    WAN_STOP_TASK = 11,        // ends the task
};

// The modem's records as the modem manager publishes them (network/modem/ModemManagerData.h): the
// device state's five flags (powered, SIM available, AT interface answering, serial port present,
// radio on), the radio network and the data link.
using ModemDeviceState = Tolm2_RSI2Mod::ModemDeviceState;
using ModemNetworkState = Tolm2_RSI2Mod::ModemNetworkState;
using ModemConnectionState = Tolm2_RSI2Mod::ModemConnectionState;

class HandleLedsManagement {
public:
    static constexpr uint32_t kLockTimeoutMs = 10000;
    static constexpr uint16_t kWanQueueSize = 8;

    // Starts the WAN LED task and switches the activity LED off. UtilsCpp::SystemException when
    // the queue's event cannot be created. The lock time is the system's unless a test shortens it.
    explicit HandleLedsManagement(int logId, uint32_t lockTimeoutMs = kLockTimeoutMs);
    // Stops and joins the WAN LED task (both WAN LEDs go off), then switches the activity LED off
    // unless an upgrade is being shown.
    virtual ~HandleLedsManagement();
    HandleLedsManagement(const HandleLedsManagement&) = delete;
    HandleLedsManagement& operator=(const HandleLedsManagement&) = delete;

    // true while the process initialises, false once the start step has started the modem.
    void OnInit(bool initialising);
    void OnPowerOff(bool active);
    void OnResetFactory(bool active);
    // Also marks the activity LED so that the upgrade pattern outlives the process.
    void OnUpgrade(bool active);
    // serverId from 1. Only the first server, enabled and of a file-exchange type, is shown; any
    // other status changes nothing.
    void OnConnectStatus(unsigned serverId, RSI2Mod::RSI2_Status status);
    void OnModemNetworkState(const ModemNetworkState& state);
    void OnModemConnectState(const ModemConnectionState& state);
    void OnModemDeviceState(const ModemDeviceState& state);

    // The last state handed to the WAN LED task (WAN_STOP_TASK before the first refresh).
    WanLedState GetLastWanState();

protected:
    // Guards every member below; tests hold it to show the time-out.
    std::recursive_timed_mutex m_mutex;

private:
    void RefreshLeds();
    void RefreshLedActivity();
    void RefreshLedsWan();
    WanLedState ComputeWanState();
    void SendWanState(WanLedState state);
    static void WanLedTask(UtilsCpp::MsgQueue<WanLedState>* queue, int logId);

    int m_logId;
    uint32_t m_lockTimeoutMs;
    std::unique_ptr<Led> m_ledActivity;
    bool m_running = false;
    bool m_powerOff = false;
    bool m_resetFactory = false;
    bool m_upgrade = false;
    // 0 not powered, 1 powered but not registered, 2 registered without data link, 3 data link up.
    int m_modemPhase = 0;
    bool m_modemFault = false;
    uint16_t m_modemSignal = 0;
    // 0 idle, 1 to 3 route opening, open, connected, 4 aborted, 5 failed, 7 success.
    int m_connectionKind = 0;
    bool m_viaModem = false;
    // One-shot display asked by an SD-card failure: 1 mount, 2 write, 3 read; 0 none.
    int m_pendingFlash = 0;
    UtilsCpp::MsgQueue<WanLedState> m_wanQueue{kWanQueueSize};
    std::thread m_threadwanLed;
    WanLedState m_lastWanState = WAN_STOP_TASK;
    // The blinking last written to the activity LED, {0, 0} while it is off: a refresh that keeps
    // the pattern leaves the LED alone, since rewriting its trigger restarts the blink.
    std::pair<int, int> m_activityShown{0, 0};
};

} // namespace Tolm2Fw
