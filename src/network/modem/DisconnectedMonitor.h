// The disconnected monitor: the task that watches the modem every 5 seconds while the manager
// keeps it in a monitoring state (with a USB modem also while the PPP link is up, its AT port
// being separate). One turn checks that the modem answers AT commands, refreshes the device
// identity (first turn) or supervises the registration and the SIM (later turns), refreshes the
// radio state, reads the incoming SMS and assembles incoming calls from their rings; SMS and
// finished calls reach the listeners only when the white list allows their sender (an empty list
// allows nobody). It never connects or powers anything: problems show in the device and network
// states, to which the modem task reacts, and in the log.
//
// Threads: Run runs on the manager's executor "MonitorTask"; Terminate may come from any thread
// and only signals the stop event, which a turn polls between its steps. The three records are
// changed under their own mutexes (100 ms) and their listeners called afterwards on this thread.
// The ring list is filled by the modem's ring signal inside the monitor's own AT exchanges, on
// this thread, so it needs no lock.
#pragma once

#include "foundation/utils/Runnable.h"
#include "network/modem/ModemManagerData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ModemManagerMod {

class DisconnectedMonitor : public UtilsCpp::BaseRunnable<false> {
public:
    static constexpr uint32_t kTurnMs = 5000;
    static constexpr uint32_t kTerminationTimeMs = 15000;
    static constexpr uint32_t kUnregisteredLimitMs = 300000;
    static constexpr int64_t kCallSilenceS = 6;

    struct ReceivedRingListener {
        std::vector<Ring> rings;
        void OnModemEvent(const Ring& ring) { rings.push_back(ring); }
    };

    explicit DisconnectedMonitor(ModemManagerData& data);
    ~DisconnectedMonitor() override;

    // Turns every 5 s until the stop event is signalled.
    void Run() override;
    // One turn; never lets an exception out. Run calls it; tests call it alone.
    void DoTask();

private:
    bool StopAsked() const { return m_stopEvent.WaitQuietly(0); }
    void ConnectRingListener();
    // False when the turn must end (stop asked, or the modem did not answer).
    bool TestInterfaceAt();
    void RefreshModemDeviceData();
    void SuperviseRegistrationAndSim();
    void SuperviseRegistration(RegistrationState state);
    void TestSimCard();
    void ClearDeviceFlag(bool ModemDeviceState::*flag);
    void RefreshNetworkState();
    void HandleIncomingSms();
    void HandleIncomingCalls();
    std::vector<IncomingCall> AssembleCalls(int64_t nowS);

    ModemManagerData& m_data;
    bool m_firstTurn = true;
    ReceivedRingListener m_ringListener;
    uint64_t m_listenerConn = 0; // the ring signal's connection, 0 when none
    ModemDevice* m_listenedModem = nullptr;
    Ring m_currentCall{{}, 0, 0};
    bool m_unregisteredTimerRunning = false;
    uint32_t m_unregisteredSince;
    uint32_t m_unregisteredLimit = kUnregisteredLimitMs;
};

} // namespace ModemManagerMod
