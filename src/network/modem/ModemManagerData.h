// The modem manager's records: the modes and disconnection reasons, the settings of a PPP
// connection, the four state records the rest of the system reads (device identity, device
// health flags, radio network, PPP link), the incoming-event delivery (white list, SMS and call
// listeners), and ModemManagerData, everything the manager, its states, the switcher, the PPP
// procedures and the disconnected monitor share.
//
// Locking: each of the four state records and the connection settings has its own recursive
// timed mutex. Readers copy a record under it (1000 ms; the settings 100 ms), writers change it
// under it (100 ms) and call that record's listeners afterwards, with the mutex released, on
// their own thread, in registration order. `initialSettingsMutex` (500 ms) guards the PIN, the
// initial access point and SMS centre. The other fields belong to the thread that holds the
// manager's operation lock, except `modem` and the ring list, which the monitor uses while it
// runs (the operation thread stops it first).
#pragma once

#include "foundation/utils/Mutex.h"
#include "foundation/utils/SingleThreadExecutor.h"
#include "network/modem/DevicePowerControl.h"
#include "network/modem/ModemClock.h"
#include "network/modem/ModemDevice.h"
#include "network/modem/ModemTypes.h"
#include "network/modem/WhiteList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ModemManagerMod {

enum Mode : int { OFF = 0, ALWAYS_OFF = 1, ON_DEMAND = 2, INVALID = 3 };

enum DisconnectReason : int {
    DISCONNECT_UNKNOWN = 0,
    DISCONNECT_USER_DEMAND = 1,
    DISCONNECT_RECONNECTING = 2,
    DISCONNECT_CONNECTION_LOST = 3,
    DISCONNECT_APP_TERMINATING = 4,
    DISCONNECT_MODEM_RESET = 5,
    DISCONNECT_PREPARE_TO_STANDBY = 6,
};

// The texts of the enumerations; an empty text beyond each table.
const std::string& ToString(Mode mode);
const std::string& ToString(DisconnectReason reason);
const std::string& ToString(RegistrationState state);
const std::string& ToString(NetworkConnectionType type);
// The generation of a modem type; 5, which has no text, for a type outside 0 to 7.
NetworkConnectionType GetModemTechnology(ModemType type);

// The settings of one PPP connection.
struct ConnectionSettings {
    std::string apn;
    std::string callNumber;
    std::string login;
    std::string password;
    AuthType authType = AuthType::EOL;
    bool usePeerDns = true;
    std::string dns; // used when usePeerDns is false
    std::string smsServer;
    bool debugConn = false;
    bool debugAt = false;
    uint16_t disconnectDelayS = 60;
    uint16_t autoconnectIntervalS = 300;
    std::vector<std::string> allowedNumbers;
    std::string pinMode; // "off" or "manual"
    std::string pinCode;
    std::string strMode; // "off", "alwaysoff" or "alwayson"
    bool useAsMainConnection = true;
};

// True when both describe the same link: equal apn, callNumber, login, password, authType,
// usePeerDns, dns and useAsMainConnection.
bool SameConnection(const ConnectionSettings& a, const ConnectionSettings& b);

// The identity of the modem and its SIM.
struct ModemDeviceData {
    uint8_t typeId = 0; // the ModemType in use; 255 when identification gave none
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string imei;
    std::string imsi;
    std::string cid;
    CodePinState pinCodeState = CODE_PIN_UNKNOWN;
    std::string smsCenterAddress;

    bool operator==(const ModemDeviceData&) const = default;
};

// All false while the modem is off, all true after a successful start.
struct ModemDeviceState {
    bool poweredOn = false;
    bool simCardAvailable = false;
    bool interfaceAtAvailable = false;
    bool serialPortAvailable = false;
    bool radioModuleAvailable = false;

    bool operator==(const ModemDeviceState&) const = default;
};

// The radio state the disconnected monitor reads.
struct NetworkState {
    int16_t rssi = 0;     // GetRSSI, 0 to 5
    std::string csq;      // the signal-quality answer ("23,99")
    int16_t csqValue = 0; // dBm, as GetCSQ delivers it
    RegistrationState registrationState = REGISTRATION_UNKNOWN;
    NetworkConnectionType networkConnectionType = NETWORK_UNKNOWN;
    std::string carrierName;

    bool operator==(const NetworkState&) const = default;
};

// The PPP link.
struct ConnectionState {
    bool isConnected = false;
    DisconnectReason disconnectReason = DISCONNECT_UNKNOWN; // 0 while connected
    std::string ipAddress;
    std::string netmask;
    std::string gateway;
    std::vector<std::string> dnsServers; // dotted IPv4 only

    bool operator==(const ConnectionState&) const = default;
};

// A finished incoming voice call.
struct IncomingCall {
    std::string number; // empty for an unknown caller
    uint16_t ringCount = 0;
};

// Listeners of one record, called in registration order on the thread that changed it. Adding
// takes a mutex of its own; calling copies the list first, so a listener may add another.
template <class Record> class ListenerList {
public:
    using Listener = std::function<void(const Record&)>;

    void Add(Listener listener) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }
    void Call(const Record& record) const {
        std::vector<Listener> listeners;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listeners = m_listeners;
        }
        for (const Listener& listener : listeners)
            listener(record);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners;
};

// What the monitor needs to deliver incoming SMS and calls.
struct IncomingEventSignal {
    int logId = 0;
    // The one list of the process (sharedWhiteList): an empty list accepts nobody.
    std::shared_ptr<WhiteList> whiteList = sharedWhiteList();
    ListenerList<IncomingSms> smsListeners;
    ListenerList<IncomingCall> callListeners;
};

struct CodePin {
    std::string code;
    bool hasFailed = false; // this code was refused: never sent again
};

// A record and its recursive timed mutex.
template <class Record> struct Guarded {
    Record value;
    mutable std::recursive_timed_mutex mutex;
};

struct ModemManagerData {
    ModemManagerData(int logId, ModemType modemType, ModemSerialPorts serialPorts, std::string atiLabelFile,
                     std::string smsCharset, Utils2::DevicePowerControl* powerControl,
                     ModemClock clock = ModemClock::System());
    ModemManagerData(const ModemManagerData&) = delete;
    ModemManagerData& operator=(const ModemManagerData&) = delete;

    int logId;
    ModemType modemType; // UNDEFINED: to be identified
    ModemSerialPorts serialPorts;
    std::string atiLabelFile;
    std::string networkInterface = "ppp0";
    std::string smsCharset;
    CodePin codePin;
    std::recursive_timed_mutex initialSettingsMutex;
    std::string initialApn;
    std::string initialSmsServer;
    std::unique_ptr<ModemDevice> modem; // the device of the current power cycle
    Guarded<ConnectionSettings> connectionSettings;
    Guarded<ModemDeviceData> modemDeviceData;
    Guarded<ModemDeviceState> modemDeviceState;
    Guarded<NetworkState> networkState;
    Guarded<ConnectionState> connectionState;
    IncomingEventSignal incomingEventSignal;
    ListenerList<ModemDeviceData> modemDeviceDataListeners;
    ListenerList<ModemDeviceState> modemDeviceStateListeners;
    ListenerList<NetworkState> networkStateListeners;
    ListenerList<ConnectionState> connectionStateListeners;
    UtilsCpp::SingleThreadExecutor monitorExecutor;
    bool monitorRunning = false;
    Utils2::DevicePowerControl* powerControl; // not owned
    bool debugAtCommands = false;
    bool debugConnection = false;
    ModemClock clock;
};

// The lock times of the records.
constexpr uint32_t kRecordReadLockMs = 1000;
constexpr uint32_t kRecordWriteLockMs = 100;
constexpr uint32_t kInitialSettingsLockMs = 500;

// A copy of a record taken under its mutex; UtilsCpp::LockException when it is not taken in time.
template <class Record> Record CopyOf(const Guarded<Record>& record, uint32_t timeoutMs = kRecordReadLockMs) {
    UtilsCpp::TimedLockGuard<> lock(record.mutex, timeoutMs, UTILS_LOCATION);
    return record.value;
}

// Changes a record under its mutex (`change` returns true when it changed something), then, with
// the mutex released, calls the listeners with the new value when it changed, or always when
// `callAlways`. UtilsCpp::LockException (nothing changed) when the mutex is not taken in 100 ms.
template <class Record>
void UpdateAndSignal(Guarded<Record>& record, const ListenerList<Record>& listeners,
                     const std::function<bool(Record&)>& change, bool callAlways = false) {
    Record copy;
    bool changed = false;
    {
        UtilsCpp::TimedLockGuard<> lock(record.mutex, kRecordWriteLockMs, UTILS_LOCATION);
        changed = change(record.value);
        copy = record.value;
    }
    if (changed || callAlways)
        listeners.Call(copy);
}

} // namespace ModemManagerMod
