#include "network/modem/ModemTask.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemConnectionSettings.h"
#include "network/modem/ModemExceptions.h"

#include <algorithm>
#include <chrono>

namespace ModemMod {

using namespace ModemManagerMod;

namespace {

constexpr const char* kName = "ModemTask";
constexpr uint32_t kRetryShortMs = 5000;
constexpr uint32_t kRetryLongMs = 300000;
constexpr uint32_t kRetryNoSimMs = 60000;
constexpr uint32_t kCheckPeriodMs = 900000;
constexpr uint32_t kCheckAgainMs = 60000;
constexpr int kMaxConnectFailures = 5;
constexpr int kDefaultErrorCode = 30026;
constexpr uint32_t kNoApnWindowMs = 120000;

// Steps of the connection that end in a retry; they never leave the connection step.
struct WaitForRegistration {};
struct ConnectionNotRecoverable {};

bool IsRegistered(int registrationState) { return registrationState == 1 || registrationState == 5; }

} // namespace

ModemTask::ModemTask(std::unique_ptr<ModemManager> manager, int logId, uint32_t waitSliceMs)
    : m_logId(logId), m_waitSliceMs(waitSliceMs) {
    if (!manager)
        throw UtilsCpp::InvalidArgumentException("ModemTask: no modem manager");
    m_clock = manager->GetData().clock;
    manager->GetData().connectionStateListeners.Add([this](const ConnectionState& state) {
        if (!state.isConnected)
            Wake("Connection lost ? Let's test it...");
    });
    manager->GetData().modemDeviceStateListeners.Add([this](const ModemDeviceState& s) {
        if (!(s.poweredOn && s.serialPortAvailable && s.interfaceAtAvailable && s.simCardAvailable &&
              s.radioModuleAvailable))
            Wake("Modem unavailable ? Let's test it...");
    });
    m_manager = std::move(manager);
}

// ---- queue -----------------------------------------------------------------------------------

void ModemTask::Post(Item item) {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.push_back(std::move(item));
    }
    m_queueEvent.notify_one();
}

void ModemTask::Wake(const char* why) {
    U_LogNotice(m_logId, "[%s] %s\n", kName, why);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_wakeQueued || !m_queue.empty())
            return; // the loop wakes for what is queued already
        m_wakeQueued = true;
    }
    m_queueEvent.notify_one();
}

void ModemTask::RunItems(InternalState& state) {
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            m_wakeQueued = false;
            if (m_queue.empty())
                return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            item(state);
        } catch (const std::exception& e) {
            U_LogWarning(m_logId, "Exception from callable message : %s\n", e.what());
        }
    }
}

// ---- callers' operations ---------------------------------------------------------------------

int ModemTask::RequestForConnection() {
    int ticket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ticket = m_nextTicket;
        m_nextTicket = m_nextTicket == INT32_MAX ? 0 : m_nextTicket + 1;
    }
    Post([this, ticket](InternalState& state) {
        U_LogNotice(m_logId, "[%s] Request for connection : ticket = %d\n", kName, ticket);
        state.requestTickets.push_back(ticket);
    });
    return ticket;
}

void ModemTask::AllowDisconnection(int ticket) {
    Post([this, ticket](InternalState& state) {
        auto& tickets = state.requestTickets;
        const auto end = std::remove(tickets.begin(), tickets.end(), ticket);
        if (end == tickets.end())
            return;
        tickets.erase(end, tickets.end());
        U_LogNotice(m_logId, "[%s] Allow disconnection : ticket = %d\n", kName, ticket);
    });
}

void ModemTask::Stop() {
    U_LogNotice(m_logId, "[%s] Stop()\n", kName);
    Post([this](InternalState& state) {
        U_LogNotice(m_logId, "[%s] Service termination requested...\n", kName);
        state.stopRequested = true;
    });
}

void ModemTask::apply(const std::shared_ptr<platform::ModemConfig>& newConfig) {
    if (!newConfig)
        throw UtilsCpp::InvalidArgumentException("ModemTask::apply: no settings");
    (void)ModemConfigToConnectionSettings(*newConfig, true, m_logId); // refuses before anything is queued
    U_LogNotice(m_logId, "[%s] New config in the pipe\n", kName);
    auto copy = std::make_shared<platform::ModemConfig>(*newConfig);
    Post([this, copy](InternalState& state) {
        state.nextConfig = copy;
        Restart(state.nextConfigCountdown, 0);
    });
}

std::unique_ptr<platform::ModemConfig> ModemTask::GetAppliedConfig() const {
    auto config = std::make_unique<platform::ModemConfig>();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_appliedConfig)
        *config = *m_appliedConfig;
    return config;
}

std::vector<int> ModemTask::HeldTickets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldTickets;
}

ModemTask::Borrow ModemTask::PreemptManager(const char* owner, uint32_t timeoutMs) {
    const bool taken = timeoutMs == kInfinite
                           ? (m_managerMutex.lock(), true)
                           : m_managerMutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
    if (!taken) {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        throw UtilsCpp::TryAgainException("Modem manager held by " + m_holder);
    }
    {
        std::lock_guard<std::mutex> lock(m_holderMutex);
        m_holder = owner;
    }
    return Borrow(m_manager.get(), [this](ModemManager*) {
        {
            std::lock_guard<std::mutex> lock(m_holderMutex);
            m_holder.clear();
        }
        m_managerMutex.unlock();
    });
}

void ModemTask::CheckModemForSyncOperation(ModemManager& manager, const char* operation) {
    if ((manager.GetNetworkState().registrationState & ~4) == 1) {
        if (manager.GetData().serialPorts.usbDevice || !manager.IsConnected())
            return;
        Wake("Modem port busy with the link");
    }
    throw ModemNotReadyException(std::string("Le modem n'est pas encore disponible (") + operation + ").");
}

void ModemTask::SendSMS(const std::string& message, const std::string& number, const std::string& charset,
                        SmsSendMode mode) {
    Borrow manager = PreemptManager("ModemTask::SendSMS()");
    CheckModemForSyncOperation(*manager, "envoi de SMS");
    manager->SendSMS(message, number, charset, mode);
}

std::vector<NeighbourCell> ModemTask::ScanNeighbourCells() {
    Borrow manager = PreemptManager("ModemTask::ScanNeighbourCells()");
    CheckModemForSyncOperation(*manager, "scan des cellules");
    return manager->ScanNeighbourCells();
}

// ---- clock -----------------------------------------------------------------------------------

uint32_t ModemTask::Now() const { return m_clock.tick(); }

void ModemTask::Restart(Countdown& countdown, uint32_t durationMs) const {
    countdown.start = Now();
    countdown.duration = durationMs;
}

uint32_t ModemTask::Remaining(const Countdown& countdown) const {
    if (!countdown.Running())
        return kInfinite;
    const uint32_t elapsed = Now() - countdown.start;
    return elapsed >= countdown.duration ? 0 : countdown.duration - elapsed;
}

// ---- the loop --------------------------------------------------------------------------------

void ModemTask::Run() {
    U_LogNotice(m_logId, "[%s] Start\n", kName);
    InternalState state;
    FunctionalState functional = FunctionalState::DEFAULT;
    while (functional != FunctionalState::STOP)
        functional = functional == FunctionalState::DEFAULT ? RunDefault(state) : RunNoApn(state);
    U_LogNotice(m_logId, "[%s] Stopped\n", kName);
}

void ModemTask::SetModemManagerOffQuietly(ModemManager& manager, DisconnectReason reason) {
    U_LogDebug(m_logId, "[%s] Set modem off...\n", kName);
    try {
        manager.SetMode(OFF, reason);
        U_LogDebug(m_logId, "[%s] Set modem off -> done\n", kName);
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "[%s] Exception during modem power off : %s\n", kName, e.what());
    }
}

void ModemTask::DoPowerOffAndRetryConfig(ModemManager& manager, InternalState& state, uint32_t delayMs) {
    SetModemManagerOffQuietly(manager, DISCONNECT_MODEM_RESET);
    if (state.currentConfig) {
        U_ASSERT(!state.nextConfig);
        state.nextConfig = std::move(state.currentConfig);
    }
    U_ASSERT(state.nextConfig);
    Restart(state.nextConfigCountdown, delayMs);
    state.zombieConnectionCountdown = {};
    state.checkConnectionCountdown = {};
    state.nbCheckFailures = state.nbConnectFailures = 0;
    state.retryConfig = true;
}

void ModemTask::WaitForItems(uint32_t waitMs) {
    const uint32_t start = Now();
    std::unique_lock<std::mutex> lock(m_queueMutex);
    while (m_queue.empty() && !m_wakeQueued) {
        const uint32_t elapsed = Now() - start;
        if (waitMs != kInfinite && elapsed >= waitMs)
            return;
        const uint32_t slice = waitMs == kInfinite ? m_waitSliceMs : std::min(waitMs - elapsed, m_waitSliceMs);
        if (slice == kInfinite)
            m_queueEvent.wait(lock);
        else
            m_queueEvent.wait_for(lock, std::chrono::milliseconds(slice));
    }
}

bool ModemTask::BeginTurn(InternalState& state, uint32_t waitMs, const char* owner) {
    WaitForItems(waitMs);
    state.retryConfig = false;
    state.retryConnectMs = kInfinite;
    RunItems(state);
    if (!state.stopRequested)
        return false;
    Borrow manager = PreemptManager(owner, kInfinite);
    SetModemManagerOffQuietly(*manager, DISCONNECT_APP_TERMINATING);
    state.checkConnectionCountdown = {};
    state.nbCheckFailures = 0;
    return true;
}

ModemTask::FunctionalState ModemTask::RunDefault(InternalState& state) {
    U_LogNotice(m_logId, "[%s] Start (default mode)\n", kName);
    state.nbConnectFailures = 0;
    state.retryConfig = static_cast<bool>(state.nextConfig);
    state.retryConnectMs = kInfinite;
    for (;;) {
        uint32_t waitMs;
        if (state.retryConfig)
            waitMs = Remaining(state.nextConfigCountdown);
        else if (state.retryConnectMs != kInfinite)
            waitMs = state.retryConnectMs;
        else
            waitMs = std::min(Remaining(state.zombieConnectionCountdown), Remaining(state.checkConnectionCountdown));
        FunctionalState result = FunctionalState::DEFAULT;
        if (BeginTurn(state, waitMs, "ModemTask::RunDefault()")) {
            result = FunctionalState::STOP;
        } else {
            if (state.nextConfig)
                RunApplyNewConfig(state, false);
            if (!state.retryConfig && state.currentConfig &&
                RunCheckModemState(state) == MODEM_NOT_RECOVERABLE_CODE && state.nextConfig &&
                !state.nextConfig->m_apn.empty()) {
                U_LogNotice(m_logId, "[%s] State NO APN needed\n", kName);
                result = FunctionalState::NO_APN;
            }
            if (!state.retryConfig && state.currentConfig) {
                ConnectionStep(state);
            } else {
                state.checkConnectionCountdown = {};
                state.nbCheckFailures = 0;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldTickets = state.requestTickets;
        }
        if (result != FunctionalState::DEFAULT) {
            U_LogNotice(m_logId, "[%s] Stop (default mode)\n", kName);
            return result;
        }
    }
}

ModemTask::FunctionalState ModemTask::RunNoApn(InternalState& state) {
    U_LogNotice(m_logId, "[%s] Start (no apn mode)\n", kName);
    U_ASSERT(!state.currentConfig && state.nextConfig);
    const std::shared_ptr<platform::ModemConfig> config0 = state.nextConfig;
    state.retryConfig = true;
    Countdown window;
    Restart(window, kNoApnWindowMs);
    for (;;) {
        uint32_t waitMs = Remaining(window);
        if (state.retryConfig)
            waitMs = std::min(waitMs, Remaining(state.nextConfigCountdown));
        FunctionalState result = FunctionalState::NO_APN;
        if (BeginTurn(state, waitMs, "ModemTask::RunNoApn()")) {
            result = FunctionalState::STOP;
        } else {
            if (state.nextConfig) {
                if (*state.nextConfig == *config0) {
                    RunApplyNewConfig(state, true);
                } else {
                    U_LogNotice(m_logId, "[%s] State default needed to try new config\n", kName);
                    result = FunctionalState::DEFAULT;
                }
            }
            if (result == FunctionalState::NO_APN && Remaining(window) == 0) {
                if (!state.currentConfig) {
                    Restart(state.nextConfigCountdown, kRetryShortMs);
                    U_LogNotice(m_logId, "[%s] Retry config in %u ms\n", kName, kRetryShortMs);
                } else {
                    Borrow manager = PreemptManager("ModemTask::RunNoApn()", kInfinite);
                    DoPowerOffAndRetryConfig(*manager, state, kRetryShortMs);
                }
                U_LogNotice(m_logId, "[%s] State no apn is over\n", kName);
                result = FunctionalState::DEFAULT;
            }
            if (!state.retryConfig && state.currentConfig)
                (void)RunCheckModemState(state);
            Borrow manager = PreemptManager("ModemTask::RunNoApn()", kInfinite);
            U_ASSERT(!manager->IsConnected());
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldTickets = state.requestTickets;
        }
        if (result != FunctionalState::NO_APN) {
            U_LogNotice(m_logId, "[%s] Stop (no apn mode)\n", kName);
            return result;
        }
    }
}

// ---- settings --------------------------------------------------------------------------------

void ModemTask::RunApplyNewConfig(InternalState& state, bool clearApn) {
    U_ASSERT(state.nextConfig);
    const uint32_t left = Remaining(state.nextConfigCountdown);
    if (left != 0 && left != kInfinite) {
        state.retryConfig = true;
        U_LogNotice(m_logId, "[%s] Retry config in %u ms\n", kName, left);
        return;
    }
    Borrow manager = PreemptManager("ModemTask::RunApplyNewConfig()", kInfinite);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_appliedConfig = state.nextConfig;
    }
    platform::ModemConfig copy(*state.nextConfig);
    if (clearApn)
        copy.m_apn.clear();
    auto valid = [&] {
        state.currentConfig = std::move(state.nextConfig);
        state.nextConfigCountdown = {};
    };
    try {
        U_LogNotice(m_logId, "[%s] Apply a new configuration for %s\n", kName, copy.toString4Log().c_str());
        ApplyModemManagerConfig(*manager, copy);
        U_LogNotice(m_logId, "[%s] Apply a new configuration -> done\n", kName);
        valid();
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "[%s] Exception during modem configuration : %s -> power off and retry config\n", kName,
                     e.what());
        const int code = UtilsCpp::GetError(e, kDefaultErrorCode);
        valid();
        const uint32_t delay = code == SIM_NOT_INSERTED_CODE ? kRetryNoSimMs : kRetryLongMs;
        DoPowerOffAndRetryConfig(*manager, state, delay);
        U_LogNotice(m_logId, "[%s] Retry config in %u ms\n", kName, delay);
    }
}

void ModemTask::ApplyModemManagerConfig(ModemManager& manager, const platform::ModemConfig& config) {
    const ConnectionSettings settings = ModemConfigToConnectionSettings(config, true, m_logId);
    manager.SetDebugConnection(settings.debugConn);
    manager.SetDebugAtCommands(settings.debugAt);
    const unsigned added = manager.GetData().incomingEventSignal.whiteList->Replace(settings.allowedNumbers);
    if (added != settings.allowedNumbers.size())
        U_ASSERT_MSG("La white-list n'a pas la taille attendue (%u vs %u)", added,
                     static_cast<unsigned>(settings.allowedNumbers.size()));
    const bool pinChanged = manager.SetCodePIN(settings.pinCode);
    const bool apnChanged = manager.SetInitialApn(settings.apn);
    const bool smsChanged = manager.SetInitialSmsServer(settings.smsServer);
    const bool changed = pinChanged || apnChanged || smsChanged;
    const Mode requested = ZxbStringToMode(settings.strMode).first;
    const Mode current = manager.GetMode();
    auto setMode = [&](Mode mode) {
        U_LogNotice(m_logId, "[%s] Set modem mode %s...\n", kName, ToString(mode).c_str());
        manager.SetMode(mode, DISCONNECT_USER_DEMAND);
        U_LogNotice(m_logId, "[%s] Set modem mode -> done\n", kName);
    };
    auto reset = [&] {
        U_LogNotice(m_logId, "[%s] Reset modem...\n", kName);
        manager.Reset(OFF);
        U_LogNotice(m_logId, "[%s] Reset modem -> done\n", kName);
    };
    if (requested == OFF) {
        if (current != OFF)
            setMode(OFF);
    } else if (current == OFF) {
        setMode(requested);
    } else if (current == ALWAYS_OFF) {
        if (changed)
            reset();
        if (requested == ON_DEMAND)
            setMode(ON_DEMAND);
    } else if (current == ON_DEMAND) {
        if (requested == ALWAYS_OFF) {
            setMode(ALWAYS_OFF);
            if (changed)
                reset();
        } else if (changed) {
            reset();
        } else if (!SameConnection(settings, manager.GetConnectionSetting())) {
            setMode(ALWAYS_OFF);
            setMode(ON_DEMAND);
        }
    }
}

int ModemTask::RunCheckModemState(InternalState& state) {
    Borrow manager = PreemptManager("ModemTask::RunCheckModemState()", kInfinite);
    U_ASSERT(state.currentConfig);
    const ModemDeviceState s = manager->GetModemDeviceState();
    const bool offAsked = state.currentConfig->isModemOffRequested();
    const bool others = s.serialPortAvailable && s.interfaceAtAvailable && s.simCardAvailable && s.radioModuleAvailable;
    const char* reason = nullptr;
    if (!s.poweredOn) {
        if (offAsked) {
            U_LogNotice(m_logId, "[%s] Modem state is coherent : %s\n", kName, "powered off");
            return 0;
        }
        reason = "powered off";
    } else if (others || offAsked) {
        if (!(others && offAsked))
            U_LogNotice(m_logId, "[%s] Modem state is coherent : %s\n", kName, "powered on");
        return 0;
    } else {
        reason = !s.simCardAvailable       ? "SIM card unavailable"
                 : !s.radioModuleAvailable ? "radio module unavailable"
                 : !s.serialPortAvailable  ? "serial port unavailable"
                                           : "interfacer AT unavailable";
    }
    U_LogWarning(m_logId, "[%s] Invalid modem state : %s -> retry config\n", kName, reason);
    DoPowerOffAndRetryConfig(*manager, state, kRetryShortMs);
    return s.poweredOn && !s.radioModuleAvailable ? MODEM_NOT_RECOVERABLE_CODE : kDefaultErrorCode;
}

// ---- the link --------------------------------------------------------------------------------

void ModemTask::ConnectionStep(InternalState& state) {
    Borrow manager = PreemptManager("ModemTask::RunDefault()", kInfinite);
    const platform::ModemConfig& config = *state.currentConfig;
    const bool permanent = !config.m_apn.empty() && !config.isModemOffRequested();
    if (state.zombieConnectionCountdown.Running() && !manager->IsConnected())
        state.zombieConnectionCountdown = {};
    if (!state.requestTickets.empty() || permanent)
        ManageConnectionRequested(*manager, state, permanent);
    else
        ManageConnectionNotRequested(*manager, state);
    if (!manager->IsConnected() || state.retryConfig) {
        state.checkConnectionCountdown = {};
        state.nbCheckFailures = 0;
        return;
    }
    if (Expired(state.checkConnectionCountdown))
        CheckConnectionState(*manager, state);
}

void ModemTask::ManageConnectionRequested(ModemManager& manager, InternalState& state, bool permanent) {
    try {
        if (manager.IsConnected() && state.zombieConnectionCountdown.Running()) {
            U_LogNotice(m_logId, "[%s] Zombie connection is still alive !\n", kName);
        } else if (manager.IsConnected()) {
            U_LogNotice(m_logId, "[%s] Connection state is coherent : connected\n", kName);
        } else if (IsRegistered(manager.GetNetworkState().registrationState)) {
            U_LogNotice(m_logId, "[%s] Connect modem (%zu requests, permanent connection = %d)...\n", kName,
                        state.requestTickets.size(), permanent ? 1 : 0);
            try {
                manager.Connect(ModemConfigToConnectionSettings(*state.currentConfig, true, m_logId));
                U_LogNotice(m_logId, "[%s] Connect modem -> done\n", kName);
            } catch (const IllegalOperationException& e) {
                U_LogWarning(m_logId, "[%s] Exception during modem connection : %s -> abort retry connect\n", kName,
                             e.what());
            } catch (const ModemNotRecoverableException&) {
                throw;
            } catch (const std::exception& e) {
                U_LogWarning(m_logId, "[%s] Exception during modem connection : %s -> retry connect\n", kName,
                             e.what());
                throw ConnectionNotRecoverable{};
            }
        } else if (state.currentConfig->isModemOffRequested()) {
            U_LogWarning(m_logId, "[%s] Modem off -> abort retry connect\n", kName);
        } else {
            U_LogNotice(m_logId, "[%s] Modem not registered -> retry connect\n", kName);
            throw WaitForRegistration{};
        }
        if (manager.IsConnected() && !state.checkConnectionCountdown.Running())
            Restart(state.checkConnectionCountdown, kCheckPeriodMs);
        state.nbConnectFailures = 0;
        state.retryConnectMs = kInfinite;
    } catch (const WaitForRegistration&) {
        state.retryConnectMs = kRetryShortMs;
        U_LogNotice(m_logId, "[%s] Retry connect in %u ms\n", kName, state.retryConnectMs);
    } catch (const ConnectionNotRecoverable&) {
        if (++state.nbConnectFailures > kMaxConnectFailures) {
            U_LogNotice(m_logId, "[%s] Too many connection failures -> power off and retry config\n", kName);
            DoPowerOffAndRetryConfig(manager, state, kRetryShortMs);
        } else {
            state.retryConnectMs = state.nbConnectFailures == 1 ? kRetryShortMs : kRetryLongMs;
            U_LogNotice(m_logId, "[%s] Retry connect in %u ms\n", kName, state.retryConnectMs);
        }
    } catch (const ModemNotRecoverableException& e) {
        U_LogNotice(m_logId, "[%s] %s -> power off and retry config\n", kName, UtilsCpp::GetWebMsg(e));
        DoPowerOffAndRetryConfig(manager, state, kRetryShortMs);
    }
    state.zombieConnectionCountdown = {};
}

void ModemTask::ManageConnectionNotRequested(ModemManager& manager, InternalState& state) {
    if (!manager.IsConnected()) {
        U_LogNotice(m_logId, "[%s] Connection state is coherent : disconnected\n", kName);
        state.zombieConnectionCountdown = {};
        return;
    }
    const uint32_t delayMs = static_cast<uint32_t>(std::clamp<int64_t>(state.currentConfig->m_delay, 0, 65535)) * 1000u;
    if (delayMs != 0 && !Expired(state.zombieConnectionCountdown)) {
        if (!state.zombieConnectionCountdown.Running()) {
            U_LogNotice(m_logId, "[%s] No more requests for connection -> will be closed in %u ms\n", kName, delayMs);
            Restart(state.zombieConnectionCountdown, delayMs);
        }
        return;
    }
    U_LogNotice(m_logId, "[%s] Disconnect modem...\n", kName);
    try {
        manager.Disconnect(DISCONNECT_USER_DEMAND);
        U_LogNotice(m_logId, "[%s] Disconnect modem -> done\n", kName);
        if (!manager.IsConnected())
            state.zombieConnectionCountdown = {};
    } catch (const std::exception& e) {
        U_LogWarning(m_logId, "[%s] Exception during modem disconnection : %s -> power off and retry config\n", kName,
                     e.what());
        DoPowerOffAndRetryConfig(manager, state, kRetryShortMs);
    }
}

void ModemTask::CheckConnectionState(ModemManager& manager, InternalState& state) {
    if (!IsRegistered(manager.GetNetworkState().registrationState)) {
        U_LogWarning(m_logId, "[%s] Modem is unregistered but still connected ! -> power off and retry config\n",
                     kName);
        DoPowerOffAndRetryConfig(manager, state, kRetryShortMs);
        return;
    }
    int failures = 0;
    if (CheckConnectionPingingDNS(manager, m_logId) == 0) {
        U_LogNotice(m_logId, "[%s] Modem connection test OK\n", kName);
    } else {
        failures = state.nbCheckFailures + 1;
        if (failures > 1) {
            U_LogWarning(m_logId, "[%s] Modem connection test has failed ! -> power off and retry config\n", kName);
            DoPowerOffAndRetryConfig(manager, state, kRetryShortMs);
            return;
        }
        U_LogWarning(m_logId, "[%s] Modem connection test has failed !\n", kName);
    }
    state.nbCheckFailures = failures;
    Restart(state.checkConnectionCountdown, failures == 1 ? kCheckAgainMs : kCheckPeriodMs);
}

} // namespace ModemMod
