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

#include "network/modem/ModemTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ModemConfig;
} // namespace platform

namespace UtilsCpp {
class Event;
} // namespace UtilsCpp

namespace ModemManagerMod {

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
    // The modem's CSQ answer as it gave it ("23,99").
    std::string csq{};
    ModemManagerMod::NetworkConnectionType networkType = ModemManagerMod::NETWORK_UNKNOWN;
};

// What a run reads of the data link.
struct ModemConnectionState {
    bool isConnected = false;
    std::string ipAddress;
    // The DNS servers the peer gave the link, in its order.
    std::vector<std::string> dnsServers{};
};

// What a run reads of the modem's identity data.
struct ModemDeviceData {
    // The SIM's SMS service centre number.
    std::string smsServiceCentre;
    std::string model{};
    std::string firmware{};
    std::string imei{};
    std::string msisdn{};
    // 0 unknown, 1 PIN accepted, 2 PIN needed, 3 PUK needed, 4 no SIM inserted.
    int pinState = 0;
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

    // Whether the modem offers a scan of the neighbour cells.
    virtual bool IsScanNeighbourCellsAvailable() { return true; }
    // The cells the modem hears, in its order; blocks the caller for the whole scan. Refused
    // (UtilsCpp::InvalidStateException) while the modem is off or a connection is being set up,
    // and with a concurrency exception when another modem operation keeps it busy. Without a
    // modem module the modem is off.
    virtual std::vector<ModemManagerMod::NeighbourCell> ScanNeighbourCells();
};

} // namespace Tolm2_RSI2Mod
