// The Telit UE910 (3G, serial line or USB): its own SIM identifier query and power-down.
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDeviceGPRS.h"

namespace ModemManagerMod {

class ModemDeviceTelitUE910 : public ModemDeviceGPRS {
public:
    using ModemDeviceGPRS::ModemDeviceGPRS;
    std::string GetCID() override;
    // "AT#SHDN", then 5 s once answered OK.
    void Shutdown() override { DoShutdown("AT#SHDN\r", 1000, 5000); }
    MODEM_DEVICE_TIMEOUTS(1000, 8000, 2000, 1000, 1000, 1000)
};

} // namespace ModemManagerMod
