// The Sierra Wireless HL8 (4G, USB): flow control switched off in its active profile, its
// unsolicited reports silenced, the signal in the second "+CIND" field, "AT+CPOF" to power down.
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDeviceGPRS.h"

namespace ModemManagerMod {

class ModemDeviceSierraHL8 : public ModemDeviceGPRS {
public:
    using ModemDeviceGPRS::GetRSSI;
    using ModemDeviceGPRS::ModemDeviceGPRS;
    bool UseRtsCts() const override { return false; }
    const char* GetConnectionScript() const override { return "/etc/ppp/gprs_connect_HL8.chat"; }
    void Init() override;
    void InitNeedingCodePin() override;
    uint16_t GetRSSI() override { return GetRSSI(1); }
    void Shutdown() override { DoShutdown("AT+CPOF\r", 5000, 0); }
    MODEM_DEVICE_TIMEOUTS(7500, 10000, 10000, 10000, 10000, 60000)
};

} // namespace ModemManagerMod
