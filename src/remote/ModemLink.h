// The cellular data link, as the remote link sees the modem module, which lives in a library
// built on this one: a connection run over the modem asks for the link with a ticket, waits for
// the link's connected event, reads the link's and the radio's state for its web log, and gives
// the ticket back. The modem module counts the tickets and keeps the link up while one is held.
// It implements ModemLink and the application shell installs it at start-up; until then there is
// no modem: no settings in force, and a link that never comes up.
//
// Threads: called from the connection runs' threads, with no lock of the caller held; several
// runs may hold tickets at once. The installed module is handed out as a shared pointer, so a
// run keeps it alive while another one is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ModemConfig;
} // namespace platform

namespace UtilsCpp {
class Event;
} // namespace UtilsCpp

namespace ModemManagerMod {

// The modem types the modem module knows: 0 the default (none recognised), 1 and 2 the 2G
// modules, 3 to 5 the 3G modules, 6 and 7 the 4G modules.
enum ModemType : int {
    MODEM_TYPE_DEFAULT = 0,
};

// The radio generations: "Unknown", "2G", "3G", "4G", "5G".
enum NetworkConnectionType : int {
    NETWORK_UNKNOWN = 0,
    NETWORK_2G = 1,
    NETWORK_3G = 2,
    NETWORK_4G = 3,
    NETWORK_5G = 4,
};

// The generation of a modem type; 5, which has no text, for a type outside 0 to 7.
NetworkConnectionType GetModemTechnology(ModemType type);
// The text of a generation; "" beyond 5G.
std::string ToString(NetworkConnectionType type);

} // namespace ModemManagerMod

namespace Tolm2_RSI2Mod {

// What a run reads of the radio network.
struct ModemNetworkState {
    // 0 to 5.
    uint16_t signalLevel = 0;
    // As in the 3GPP registration reports: 1 registered on the home network, 5 roaming.
    int registrationState = 4;
    std::string operatorName;
    // dBm.
    int signalStrength = 0;
};

// What a run reads of the data link.
struct ModemConnectionState {
    bool isConnected = false;
    std::string ipAddress;
};

// What a run reads of the modem's identity data.
struct ModemDeviceData {
    // The SIM's SMS service centre number.
    std::string smsServiceCentre;
};

// What the modem module reports of the device itself, in its order: the module is powered, its
// serial port is present, its AT interface answers, its radio is on, its SIM is available.
struct ModemDeviceState {
    bool powered = false;
    bool serialPortPresent = false;
    bool atInterfaceAnswering = false;
    bool radioOn = false;
    bool simAvailable = false;
};

class ModemLink {
public:
    virtual ~ModemLink() = default;

    // The modem settings in force; empty when none were applied.
    virtual std::shared_ptr<platform::ModemConfig> GetAppliedConfig() = 0;
    // Adds one request for the data link; returns its ticket (positive).
    virtual int RequestForConnection() = 0;
    // Releases the request of the ticket; the link closes after its delay once none is left.
    virtual void AllowDisconnection(int ticket) = 0;
    // Set while the data link is up. It lives as long as the module.
    virtual const UtilsCpp::Event& ConnectedEvent() = 0;
    virtual ModemNetworkState GetNetworkState() = 0;
    virtual ModemConnectionState GetConnectionState() = 0;
    virtual ModemDeviceData GetModemDeviceData() = 0;
    // The modem type given to the module at its initialisation; the default type without modem.
    virtual ModemManagerMod::ModemType GetModemType() { return ModemManagerMod::MODEM_TYPE_DEFAULT; }

    // The installed module; one without modem when none is installed. Never empty.
    static std::shared_ptr<ModemLink> getInstance();
    // Installs the module (an empty pointer puts back the one without modem) and returns the one
    // it replaces (empty when none was installed).
    static std::shared_ptr<ModemLink> install(std::shared_ptr<ModemLink> modem);

    // Of the last network state: the signal quality as the modem reports it ("<rssi>,<ber>"), and
    // the radio generation of the network it is registered on. Empty and unknown without modem.
    virtual std::string GetCsqText() { return {}; }
    virtual ModemManagerMod::NetworkConnectionType GetNetworkType() { return ModemManagerMod::NETWORK_UNKNOWN; }
};

} // namespace Tolm2_RSI2Mod
