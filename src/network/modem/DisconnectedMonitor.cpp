#include "network/modem/DisconnectedMonitor.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/ModemExceptions.h"

#include <exception>

namespace ModemManagerMod {

namespace {

constexpr int kAtAttempts = 10;
constexpr unsigned kAtTimeoutMs = 1000;
constexpr int kLevelVerbose = 8; // more verbose than debug
const char* const kUnknownCaller = "unknown";

void AddNewTerminatedCall(std::vector<IncomingCall>& calls, const Ring& call) {
    calls.push_back({call.number == kUnknownCaller ? std::string() : call.number, call.ringCount});
}

Ring StartCall(const Ring& ring) {
    return {ring.number.empty() ? kUnknownCaller : ring.number, ring.date, ring.ringCount};
}

} // namespace

DisconnectedMonitor::DisconnectedMonitor(ModemManagerData& data)
    : BaseRunnable<false>(data.logId, kTerminationTimeMs), m_data(data), m_unregisteredSince(data.clock.tick()) {}

DisconnectedMonitor::~DisconnectedMonitor() {
    try {
        if (m_listenerConn != 0 && m_data.modem && m_data.modem.get() == m_listenedModem) {
            m_data.modem->m_ringSignal.disconnect(m_listenerConn);
            m_listenerConn = 0;
        }
    } catch (...) {
        U_LogErr(m_logModule, "[%s] Exception\n", "~DisconnectedMonitor");
    }
}

void DisconnectedMonitor::Run() {
    U_LogDebug(m_logModule, "DisconnectedMonitor start\n");
    for (;;) {
        const uint32_t start = U_GetTickCount();
        DoTask();
        const uint32_t took = U_TickElapsed(start, U_GetTickCount());
        if (m_stopEvent.WaitQuietly(took >= kTurnMs ? 0 : kTurnMs - took)) {
            U_LogDebug(m_logModule, "DisconnectedMonitor stop\n");
            return;
        }
    }
}

void DisconnectedMonitor::DoTask() {
    try {
        U_ASSERT(m_data.serialPorts.usbDevice || !CopyOf(m_data.connectionState, kRecordWriteLockMs).isConnected);
        U_ASSERT(m_data.modem.get() != NULL);
        U_ASSERT(m_ringListener.rings.empty());
        if (!m_data.modem)
            return; // nothing to watch
        if (!m_data.modem->IsSerialPortOpened())
            m_data.modem->OpenSerialPort();
        ConnectRingListener();
        if (m_firstTurn) {
            try {
                (void)m_data.modem->TestInterfaceAt(1, kAtTimeoutMs);
            } catch (...) {
            }
        }
        if (!TestInterfaceAt())
            return;
        if (m_firstTurn) {
            m_data.modem->SetEcho(false);
            if (StopAsked())
                return;
            RefreshModemDeviceData();
        } else {
            SuperviseRegistrationAndSim();
        }
        if (StopAsked())
            return;
        RefreshNetworkState();
        if (StopAsked())
            return;
        HandleIncomingSms();
        if (StopAsked())
            return;
        HandleIncomingCalls();
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "[%s] %s\n", "DoTask", e.what());
    } catch (...) {
        U_LogErr(m_logModule, "[%s] Exception inconnue !\n", "DoTask");
    }
}

void DisconnectedMonitor::ConnectRingListener() {
    if (m_listenerConn != 0 && m_listenedModem == m_data.modem.get())
        return;
    m_listenedModem = m_data.modem.get();
    m_listenerConn =
        m_data.modem->m_ringSignal.connect([this](const Ring& ring) { m_ringListener.OnModemEvent(ring); });
    U_ASSERT(m_listenerConn != 0);
}

bool DisconnectedMonitor::TestInterfaceAt() {
    try {
        bool answered = false;
        bool portFailed = false;
        std::string cause;
        try {
            for (int i = 0; i < kAtAttempts && !answered; ++i) {
                answered = m_data.modem->TestInterfaceAt(1, kAtTimeoutMs);
                if (StopAsked()) {
                    U_LogWarning(m_logModule, "********** [DisconnectedMonitor] Terminaison immédiate ! **********\n");
                    return false;
                }
            }
        } catch (const UtilsCpp::IOException& e) {
            portFailed = true;
            cause = e.what();
        }
        UpdateAndSignal<ModemDeviceState>(
            m_data.modemDeviceState, m_data.modemDeviceStateListeners, [&](ModemDeviceState& state) {
                U_ASSERT(state.poweredOn);
                const ModemDeviceState fresh{state.poweredOn, true, answered, !portFailed, true};
                const bool changed = !(fresh == state);
                state = fresh;
                return changed;
            });
        if (answered && !portFailed)
            return true;
        UpdateAndSignal<NetworkState>(m_data.networkState, m_data.networkStateListeners, [](NetworkState& state) {
            if (state.registrationState == REGISTRATION_UNKNOWN)
                return false;
            state.registrationState = REGISTRATION_UNKNOWN;
            return true;
        });
        if (portFailed)
            throw ModemNotRespondingException("Le port série modem ne répond plus. Cause => " + cause);
        throw ModemNotRespondingException("Le modem ne répond plus aux commandes AT.");
    } catch (const std::exception& e) {
        U_LogDebug(m_logModule, "[%s] %s\n", "TestInterfaceAt", e.what());
        return false;
    }
}

void DisconnectedMonitor::RefreshModemDeviceData() {
    try {
        ModemDevice& modem = *m_data.modem;
        ModemDeviceData read;
        read.manufacturer = modem.GetCompany();
        read.firmware = modem.GetFirmware();
        read.model = modem.GetModel();
        read.imei = modem.GetIMEI();
        read.imsi = modem.GetIMSI();
        read.cid = modem.GetCID();
        read.smsCenterAddress = modem.GetSmsCenterAddress();
        UpdateAndSignal<ModemDeviceData>(
            m_data.modemDeviceData, m_data.modemDeviceDataListeners,
            [&](ModemDeviceData& data) {
                read.typeId = data.typeId;
                read.pinCodeState = data.pinCodeState;
                const bool changed = !(read == data);
                data = read;
                return changed;
            },
            true);
        m_firstTurn = false;
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "Exception refreshing modem device data : %s\n", e.what());
    }
}

void DisconnectedMonitor::SuperviseRegistrationAndSim() {
    const RegistrationState state = CopyOf(m_data.networkState, kRecordWriteLockMs).registrationState;
    if (state == REGISTRATION_REGISTERED || state == REGISTRATION_ROAMING) {
        m_unregisteredTimerRunning = false;
        return;
    }
    try {
        SuperviseRegistration(state);
        TestSimCard();
    } catch (const ModemNotRecoverableException&) {
        ClearDeviceFlag(&ModemDeviceState::radioModuleAvailable);
        throw;
    } catch (const SimStateException&) {
        ClearDeviceFlag(&ModemDeviceState::simCardAvailable);
        throw;
    }
}

void DisconnectedMonitor::SuperviseRegistration(RegistrationState state) {
    U_LogNotice(m_logModule, "Modem %s -> check SIM card...\n", ToString(state).c_str());
    if (state != REGISTRATION_NOT_REGISTERED && state != REGISTRATION_DENIED) {
        m_unregisteredTimerRunning = false;
        return;
    }
    const uint32_t now = m_data.clock.tick();
    if (!m_unregisteredTimerRunning) {
        m_unregisteredTimerRunning = true;
        m_unregisteredSince = now;
        return;
    }
    if (m_unregisteredLimit != 0xFFFFFFFF && U_TickElapsed(m_unregisteredSince, now) >= m_unregisteredLimit)
        throw ModemNotRecoverableException("State denied/not registered is too long");
}

void DisconnectedMonitor::TestSimCard() {
    const CodePinState pinState = m_data.modem->GetCodePinState(nullptr);
    if (pinState != CODE_PIN_OK) {
        UpdateAndSignal<ModemDeviceData>(m_data.modemDeviceData, m_data.modemDeviceDataListeners,
                                         [&](ModemDeviceData& data) {
                                             const bool changed = data.pinCodeState != pinState;
                                             data.pinCodeState = pinState;
                                             return changed;
                                         });
        if (pinState == CODE_PIN_SIM_NOT_INSERTED)
            throw SimNotInsertedException();
        throw InvalidSimStateException("Unknown SIM state or code PIN needed");
    }
    const std::string cid = m_data.modem->GetCID();
    const std::string stored = CopyOf(m_data.modemDeviceData, kRecordWriteLockMs).cid;
    if (!stored.empty() && stored != cid)
        throw InvalidSimStateException("SIM has changed");
}

void DisconnectedMonitor::ClearDeviceFlag(bool ModemDeviceState::*flag) {
    UpdateAndSignal<ModemDeviceState>(m_data.modemDeviceState, m_data.modemDeviceStateListeners,
                                      [flag](ModemDeviceState& state) {
                                          if (!(state.*flag))
                                              return false;
                                          state.*flag = false;
                                          return true;
                                      });
}

void DisconnectedMonitor::RefreshNetworkState() {
    try {
        ModemDevice& modem = *m_data.modem;
        NetworkState read;
        read.csq = modem.GetCSQ(&read.csqValue);
        read.rssi = static_cast<int16_t>(modem.GetRSSI());
        read.registrationState = modem.GetRegistrationState();
        std::tie(read.networkConnectionType, read.carrierName) = modem.GetNetworkConnectionType();
        UpdateAndSignal<NetworkState>(m_data.networkState, m_data.networkStateListeners, [&](NetworkState& state) {
            const bool changed = state.rssi != read.rssi || state.csq != read.csq || state.csqValue != read.csqValue ||
                                 state.registrationState != read.registrationState ||
                                 state.networkConnectionType != read.networkConnectionType;
            if (changed)
                state = read;
            return changed;
        });
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "Exception refreshing network state : %s\n", e.what());
    }
}

void DisconnectedMonitor::HandleIncomingSms() {
    try {
        IncomingEventSignal& events = m_data.incomingEventSignal;
        for (const IncomingSms& sms : m_data.modem->GetIncomingSMS(m_data.smsCharset)) {
            U_Log(m_logModule, kLevelVerbose, "SMS received from %s\r\n", sms.number.c_str());
            if (!events.whiteList->IsAllowed(sms.number)) {
                U_Log(m_logModule, kLevelVerbose, "Number UNauthorized");
                continue;
            }
            U_Log(m_logModule, kLevelVerbose, "Number authorized");
            events.smsListeners.Call(sms);
        }
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "Exception checking incoming SMS : %s\n", e.what());
    }
}

void DisconnectedMonitor::HandleIncomingCalls() {
    try {
        IncomingEventSignal& events = m_data.incomingEventSignal;
        for (const IncomingCall& call : AssembleCalls(m_data.clock.nowSeconds())) {
            U_Log(m_logModule, kLevelVerbose, "Call received from %s\r\n", call.number.c_str());
            if (events.whiteList->IsAllowed(call.number))
                events.callListeners.Call(call);
        }
    } catch (const std::exception& e) {
        U_LogErr(m_logModule, "Exception checking incoming call : %s\n", e.what());
    }
}

std::vector<IncomingCall> DisconnectedMonitor::AssembleCalls(int64_t nowS) {
    std::vector<IncomingCall> calls;
    std::vector<Ring> rings;
    rings.swap(m_ringListener.rings);
    if (!m_currentCall.number.empty() || !rings.empty())
        U_LogNotice(m_logModule, "Get %zu ring(s) at %ld\n", rings.size(), static_cast<long>(nowS));
    size_t next = 0;
    if (m_currentCall.number.empty()) {
        if (rings.empty())
            return calls;
        m_currentCall = StartCall(rings[0]);
        next = 1;
    } else if (rings.empty()) {
        if (nowS - m_currentCall.date > kCallSilenceS) {
            AddNewTerminatedCall(calls, m_currentCall);
            m_currentCall = {{}, 0, 0};
        }
        return calls;
    }
    for (; next < rings.size(); ++next) {
        const Ring& ring = rings[next];
        if (ring.number.empty() || ring.number == m_currentCall.number) {
            m_currentCall.ringCount = static_cast<uint16_t>(m_currentCall.ringCount + ring.ringCount);
            U_ASSERT(m_currentCall.date <= ring.date);
            m_currentCall.date = ring.date;
        } else {
            AddNewTerminatedCall(calls, m_currentCall);
            m_currentCall = StartCall(ring);
        }
    }
    return calls;
}

} // namespace ModemManagerMod
