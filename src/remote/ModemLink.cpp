#include "remote/ModemLink.h"

#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/InstalledService.h"
#include "settings/ModemConfig.h"

#include <utility>

namespace Tolm2_RSI2Mod {

namespace {

// A board without modem module: nothing in force, and a link that never comes up.
class NoModem : public ModemLink {
public:
    // The ticket 0 lies outside the positive range of real tickets, and AllowDisconnection ignores
    // whatever it is given, so request and release still pair up without counting.
    std::shared_ptr<platform::ModemConfig> GetAppliedConfig() override { return nullptr; }
    int RequestForConnection() override { return 0; }
    void AllowDisconnection(int) override {}
    const UtilsCpp::Event& ConnectedEvent() override { return m_never; }
    ModemNetworkState GetNetworkState() override { return {}; }
    ModemConnectionState GetConnectionState() override { return {}; }
    ModemDeviceData GetModemDeviceData() override { return {}; }

private:
    UtilsCpp::Event m_never;
};

} // namespace

std::shared_ptr<ModemLink> ModemLink::getInstance() {
    return InstalledService<ModemLink>::get<NoModem>();
}

std::shared_ptr<ModemLink> ModemLink::install(std::shared_ptr<ModemLink> modem) {
    return InstalledService<ModemLink>::swap(std::move(modem));
}

// NoModem inherits this refusal although IsScanNeighbourCellsAvailable returns true by default, so
// callers must handle the exception.
std::vector<ModemManagerMod::NeighbourCell> ModemLink::ScanNeighbourCells() {
    throw UtilsCpp::InvalidStateException("Pas de scan des cellules en état MODEM_OFF.");
}

} // namespace Tolm2_RSI2Mod
