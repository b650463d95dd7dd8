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

#include "network/modem/ModemManagerData.h"
#include "network/modem/ModemTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ModemConfig;
} // namespace platform

namespace UtilsCpp {
class Event;
} // namespace UtilsCpp

namespace Tolm2_RSI2Mod {

// What a run reads of the radio network, the data link, the modem's identity and its health:
// the modem manager's own records (network/modem/ModemManagerData.h).
using ModemNetworkState = ModemManagerMod::NetworkState;
using ModemConnectionState = ModemManagerMod::ConnectionState;
using ModemDeviceData = ModemManagerMod::ModemDeviceData;
using ModemDeviceState = ModemManagerMod::ModemDeviceState;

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

    // Callbacks of each record kind, called on the module's own threads, in order of addition,
    // each time that record changes; not called at once. Without a modem module nothing changes,
    // so they are kept nowhere and never called.
    virtual void AddNetworkStateListener(std::function<void(const ModemNetworkState&)> /*listener*/) {}
    virtual void AddConnectionStateListener(std::function<void(const ModemConnectionState&)> /*listener*/) {}
    virtual void AddModemDeviceDataListener(std::function<void(const ModemDeviceData&)> /*listener*/) {}
    virtual void AddModemDeviceStateListener(std::function<void(const ModemDeviceState&)> /*listener*/) {}

    // Whether the modem offers a scan of the neighbour cells.
    virtual bool IsScanNeighbourCellsAvailable() { return true; }
    // The cells the modem hears, in its order; blocks the caller for the whole scan. Refused
    // (UtilsCpp::InvalidStateException) while the modem is off or a connection is being set up,
    // and with a concurrency exception when another modem operation keeps it busy. Without a
    // modem module the modem is off.
    virtual std::vector<ModemManagerMod::NeighbourCell> ScanNeighbourCells();
};

} // namespace Tolm2_RSI2Mod
