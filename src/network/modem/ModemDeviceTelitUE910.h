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
    unsigned GetDefaultTimeout() const override { return 1000; }
    unsigned GetSimTimeout() const override { return 8000; }
    unsigned GetSmsTimeout() const override { return 2000; }
    unsigned GetNetworkTimeout() const override { return 1000; }
    unsigned GetAtCopnTimeout() const override { return 1000; }
    unsigned GetAtClipTimeout() const override { return 1000; }
};

} // namespace ModemManagerMod
