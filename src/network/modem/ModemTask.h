// The modem task: the one thread that decides what the cellular modem does. It owns the modem
// manager and alone changes its mode, connects and disconnects; other threads post work items
// (connection tickets and their release, new settings, the stop) or borrow the manager for a short
// synchronous operation (SMS, cell scan). Each turn of its loop applies new or retried settings,
// checks that the modem's state agrees with them, keeps the PPP link up while a ticket is held or
// the settings ask for a permanent link, closes an unrequested link after the close delay, and
// pings the link's DNS servers every 15 minutes. When the modem's radio module fails under an
// APN, the task runs the modem without data link for two minutes before it tries the APN again.
//
// Queue: items that carry a request (ticket, release, settings, stop) are never dropped; the
// wake-up items of the listeners are merged (one queued is enough to wake the loop), so a
// listener never throws into the thread that changed a state.
//
// Failures: apply refuses unusable PIN settings with UtilsCpp::InvalidArgumentException before
// anything is queued; PreemptManager gives UtilsCpp::TryAgainException naming the holder when
// the manager is not free within 5000 ms; the sync operations give ModemNotReadyException while
// the modem cannot serve them.
//
// Threads: Run on the task's thread; every other call from any thread. Time goes by the
// manager's clock; `waitSliceMs` bounds each real wait so a test clock is seen moving.
#pragma once

#include "network/modem/ModemExceptions.h"
#include "network/modem/ModemManager.h"
#include "settings/ModemConfig.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ModemMod {

constexpr int kModemNotReadyCode = 101007;

class ModemNotReadyException : public ModemManagerMod::ModemException {
public:
    explicit ModemNotReadyException(std::string_view message)
        : ModemException(message, kModemNotReadyCode, "[ModemNotReadyException]") {}
};

class ModemTask {
public:
    static constexpr uint32_t kInfinite = UINT32_MAX;

    ModemTask(std::unique_ptr<ModemManagerMod::ModemManager> manager, int logId, uint32_t waitSliceMs = kInfinite);
    ModemTask(const ModemTask&) = delete;
    ModemTask& operator=(const ModemTask&) = delete;

    int RequestForConnection();
    // An unknown or already released ticket changes nothing.
    void AllowDisconnection(int ticket);
    void Stop();
    void apply(const std::shared_ptr<platform::ModemConfig>& newConfig);
    // A copy of the settings last given to the manager; the defaults before.
    std::unique_ptr<platform::ModemConfig> GetAppliedConfig() const;

    // The manager, held exclusively until the handle is released.
    using Borrow = std::unique_ptr<ModemManagerMod::ModemManager, std::function<void(ModemManagerMod::ModemManager*)>>;
    Borrow PreemptManager(const char* owner, uint32_t timeoutMs = 5000);

    void SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                 ModemManagerMod::SmsSendMode mode);
    std::vector<ModemManagerMod::NeighbourCell> ScanNeighbourCells();
    void CheckModemForSyncOperation(ModemManagerMod::ModemManager& manager, const char* operation);

    // The thread body: returns after Stop, the modem powered off.
    void Run();

    // The tickets held now (a copy taken by the task thread at the end of its last turn).
    std::vector<int> HeldTickets() const;

private:
    // A countdown on the manager's clock; kInfinite is "stopped".
    struct Countdown {
        uint32_t start = 0;
        uint32_t duration = kInfinite;
        bool Running() const { return duration != kInfinite; }
    };
    struct InternalState {
        bool stopRequested = false;
        std::shared_ptr<platform::ModemConfig> nextConfig;
        Countdown nextConfigCountdown;
        std::shared_ptr<platform::ModemConfig> currentConfig;
        bool retryConfig = false;
        std::vector<int> requestTickets;
        Countdown zombieConnectionCountdown;
        Countdown checkConnectionCountdown;
        int nbCheckFailures = 0;
        int nbConnectFailures = 0;
        uint32_t retryConnectMs = kInfinite;
    };
    using Item = std::function<void(InternalState&)>;
    enum class FunctionalState { DEFAULT = 0, NO_APN = 1, STOP = 2 };

    void Post(Item item);
    void Wake(const char* why);
    void RunItems(InternalState& state);
    // Waits until an item arrives or `waitMs` has passed on the manager's clock.
    void WaitForItems(uint32_t waitMs);
    FunctionalState RunDefault(InternalState& state);
    // The modem on without data link for 120000 ms, when its radio module failed with an APN set:
    // the same settings applied with an empty APN, then the full settings again 5000 ms later.
    FunctionalState RunNoApn(InternalState& state);
    // Waits, runs the queued items and, when the stop came, powers the modem off: true then.
    bool BeginTurn(InternalState& state, uint32_t waitMs, const char* owner);
    void RunApplyNewConfig(InternalState& state, bool clearApn);
    void ApplyModemManagerConfig(ModemManagerMod::ModemManager& manager, const platform::ModemConfig& config);
    int RunCheckModemState(InternalState& state);
    void ConnectionStep(InternalState& state);
    void ManageConnectionRequested(ModemManagerMod::ModemManager& manager, InternalState& state, bool permanent);
    void ManageConnectionNotRequested(ModemManagerMod::ModemManager& manager, InternalState& state);
    void CheckConnectionState(ModemManagerMod::ModemManager& manager, InternalState& state);
    void SetModemManagerOffQuietly(ModemManagerMod::ModemManager& manager, ModemManagerMod::DisconnectReason reason);
    void DoPowerOffAndRetryConfig(ModemManagerMod::ModemManager& manager, InternalState& state, uint32_t delayMs);

    uint32_t Now() const;
    void Restart(Countdown& countdown, uint32_t durationMs) const;
    uint32_t Remaining(const Countdown& countdown) const;
    bool Expired(const Countdown& countdown) const { return countdown.Running() && Remaining(countdown) == 0; }

    int m_logId;
    uint32_t m_waitSliceMs;
    ModemManagerMod::ModemClock m_clock;
    std::unique_ptr<ModemManagerMod::ModemManager> m_manager;
    std::timed_mutex m_managerMutex;
    std::mutex m_holderMutex;
    std::string m_holder;

    std::mutex m_queueMutex;
    std::condition_variable m_queueEvent;
    std::deque<Item> m_queue;
    bool m_wakeQueued = false;

    mutable std::mutex m_mutex; // the ticket counter, the applied settings, the held tickets
    int m_nextTicket = 0;
    std::shared_ptr<platform::ModemConfig> m_appliedConfig;
    std::vector<int> m_heldTickets;
};

} // namespace ModemMod
