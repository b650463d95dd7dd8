#include "remote/ModemLink.h"

#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "gateway/InstalledService.h"
#include "settings/ModemConfig.h"

#include <utility>

namespace ModemManagerMod {

NetworkConnectionType GetModemTechnology(ModemType type) {
    switch (static_cast<int>(type)) {
    case 0:
        return NETWORK_UNKNOWN;
    case 1:
    case 2:
        return NETWORK_2G;
    case 3:
    case 4:
    case 5:
        return NETWORK_3G;
    case 6:
    case 7:
        return NETWORK_4G;
    default:
        return static_cast<NetworkConnectionType>(5);
    }
}

std::string ToString(NetworkConnectionType type) {
    static const char* const kTexts[] = {"Unknown", "2G", "3G", "4G", "5G"};
    const int n = static_cast<int>(type);
    return n >= 0 && n < 5 ? kTexts[n] : "";
}

} // namespace ModemManagerMod

namespace Tolm2_RSI2Mod {

namespace {

// A board without modem module: nothing in force, and a link that never comes up.
class NoModem : public ModemLink {
public:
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

std::vector<ModemManagerMod::NeighbourCell> ModemLink::ScanNeighbourCells() {
    throw UtilsCpp::InvalidStateException("Pas de scan des cellules en état MODEM_OFF.");
}

} // namespace Tolm2_RSI2Mod
