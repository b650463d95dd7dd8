// The states of the modem manager: the base every state derives from, with the procedures the
// states share (run and stop the disconnected monitor, frame a direct use of the modem's AT port,
// open and close the PPP link), and the states themselves: off (the one the manager holds from
// construction), always off, on demand disconnected and on demand connected.
//
// A state decides what a request means in the modem's current situation: each On operation
// returns the successor state, or nothing to stay; EnableState does what entering the state
// means. Refusals are IllegalOperationException.
//
// Threads: everything runs on the thread that holds the manager's operation lock. The monitor
// runs on the executor's thread and is stopped before an operation uses the AT port, and before
// pppd takes a serial modem's only port.
#pragma once

#include "network/modem/ModemManagerData.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ModemManagerMod {

class ModemManagerState {
public:
    virtual ~ModemManagerState() = default;

    // 1 for the off and monitoring states, 0 for the connecting ones.
    virtual int GetState() = 0;
    virtual std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings& settings,
                                                         ModemManagerData& data) = 0;
    virtual std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) = 0;
    virtual std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason,
                                                         ModemManagerData& data) = 0;
    virtual void EnableState(ModemManagerData& data) = 0;
    virtual void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                         SmsSendMode sendMode, ModemManagerData& data) = 0;
    virtual std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData& data) = 0;

    // Hands a new monitor to the executor unless one runs.
    void RunMonitor(ModemManagerData& data);
    // Stops the running monitor and waits its termination time (15000 ms) for it.
    // UtilsCpp::TimeoutException (monitorRunning stays set) when it does not end in time.
    void TerminateMonitor(ModemManagerData& data);
    // Stops the monitor, opens the AT port, runs `operation` and starts the monitor again, also
    // when the operation threw (its exception goes on after the log line "Exception <label> : ").
    void DoSyncOperation(ModemManagerData& data, const char* label,
                         const std::function<void(ModemManagerData&)>& operation);
    void DoSendSMS(const std::string& message, const std::string& number, const std::string& charset,
                   SmsSendMode sendMode, ModemManagerData& data);
    std::vector<NeighbourCell> DoScanNeighbourCells(ModemManagerData& data);
    std::string DoGetExtendedErrorReport(ModemManagerData& data);

    // Opens the PPP link with `settings` and records it in the connection state; the failures of
    // the settings check (UtilsCpp::InvalidArgumentException), of a missing dial script
    // (UtilsCpp::FileNotFoundException) or of pppd (ConnectException with the PPP helper's code)
    // leave the connection state as it was.
    void DoConnect(ModemManagerData& data, const ConnectionSettings& settings);
    // Closes the link and records `reason`. ConnectException (nothing changed) when the PPP
    // helper refuses.
    void DoDisconnect(DisconnectReason reason, ModemManagerData& data);
};

// The modem powered off and nothing running. Leaving it starts and identifies the modem first.
class ModemOffState : public ModemManagerState {
public:
    explicit ModemOffState(DisconnectReason reason) : m_reason(reason) {}

    int GetState() override { return 1; }
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings& settings, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason, ModemManagerData& data) override;
    // Closes a link left up, stops the monitor, shuts the modem down and powers it off, and
    // publishes "not registered" and the five device flags cleared.
    void EnableState(ModemManagerData& data) override;
    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 SmsSendMode sendMode, ModemManagerData& data) override;
    std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData& data) override;

private:
    DisconnectReason m_reason;
};

// The modem on with the disconnected monitor running and no link: the base of the always-off and
// the on-demand disconnected states, which differ in their transitions only.
class MonitoringState : public ModemManagerState {
public:
    explicit MonitoringState(DisconnectReason reason) : m_reason(reason) {}

    int GetState() override { return 1; }
    // Closes a link left up, then starts the monitor.
    void EnableState(ModemManagerData& data) override;
    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 SmsSendMode sendMode, ModemManagerData& data) override;
    std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData& data) override;

protected:
    DisconnectReason m_reason;
};

// The modem on, never connecting.
class AlwaysOffState : public MonitoringState {
public:
    using MonitoringState::MonitoringState;
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings& settings, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason, ModemManagerData& data) override;
};

// The modem on, waiting for a connection request.
class OnDemandDisconnectedState : public MonitoringState {
public:
    using MonitoringState::MonitoringState;
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings& settings, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason, ModemManagerData& data) override;
};

// The PPP link up (or being opened) with `m_settings`. A serial modem's only port belongs to pppd
// here, so the AT port is refused to SMS and cell scans unless the modem is a USB device.
class ConnectingState : public ModemManagerState {
public:
    explicit ConnectingState(ConnectionSettings settings) : m_settings(std::move(settings)) {}

    int GetState() override { return 0; }
    // Stops the monitor of a serial modem; keeps a running link with the same identity, else
    // closes it ("reconnecting") and opens one with `m_settings`.
    void EnableState(ModemManagerData& data) override;
    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 SmsSendMode sendMode, ModemManagerData& data) override;
    std::vector<NeighbourCell> ScanNeighbourCells(ModemManagerData& data) override;

protected:
    ConnectionSettings m_settings;
};

class OnDemandConnectedState : public ConnectingState {
public:
    using ConnectingState::ConnectingState;
    // Stays when `settings` describe the running link (logged at info level).
    std::unique_ptr<ModemManagerState> OnConnect(const ConnectionSettings& settings, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnDisconnect(DisconnectReason reason, ModemManagerData& data) override;
    std::unique_ptr<ModemManagerState> OnSetMode(Mode mode, DisconnectReason reason, ModemManagerData& data) override;
};

// The DNS servers of a resolver file pppd wrote ("/var/run/ppp/resolv.conf" form): its first
// "nameserver" words that are dotted IPv4 addresses (inet_pton), at most three, in order; any
// other word is left out. Empty for a missing or unreadable file.
std::vector<std::string> ReadPppDnsServers(const std::string& hostPath);

} // namespace ModemManagerMod
