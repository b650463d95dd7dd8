// The Cinterion modules: the BGS2 (2G, serial line), the EU3 (3G, serial line or USB) and the
// EHS5 (3G, serial line), with their common signal query and power-down command.
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDeviceGPRS.h"

namespace ModemManagerMod {

class ModemDeviceCinterionBase : public ModemDeviceGPRS {
public:
    using ModemDeviceGPRS::GetRSSI;
    using ModemDeviceGPRS::ModemDeviceGPRS;
    // The number after the last comma of "^SIND: " for "rssi"; 0 without a comma.
    uint16_t GetRSSI() override;
    // "AT^SMSO", then 3 s once answered OK.
    void Shutdown() override;
};

class ModemDeviceCinterionBGS2 : public ModemDeviceCinterionBase {
public:
    using ModemDeviceCinterionBase::ModemDeviceCinterionBase;
    AuthType GetAuthType(AuthType requested) const override;
    // PDU mode, "AT^SM20=1,0", caller number and extended ring; a refused step throws
    // AtCommandException.
    void InitNeedingCodePin() override;
    std::string GetCID() override;
    MODEM_DEVICE_TIMEOUTS(1000, 8000, 2000, 1000, 1000, 1000)
};

class ModemDeviceCinterionEHS5 : public ModemDeviceCinterionBase {
public:
    using ModemDeviceCinterionBase::ModemDeviceCinterionBase;
    const char* GetConnectionScript() const override { return "/etc/ppp/gprs_connect_ng.chat"; }
    void Init() override;
    // "AT^SMSO", then up to 5 s for "^SHUTDOWN".
    void Shutdown() override;
    MODEM_DEVICE_TIMEOUTS(1600, 8000, 2000, 1600, 1600, 1600)
};

class ModemDeviceCinterionEU3 : public ModemDeviceCinterionBase {
public:
    ModemDeviceCinterionEU3(const std::string& applicationPortPath, int logModule, bool usbPort)
        : ModemDeviceCinterionBase(applicationPortPath, logModule), m_usbPort(usbPort) {}
    void Init() override;
    // The SIM's ICCID file, its digits nibble-swapped back.
    std::string GetCID() override;
    MODEM_DEVICE_TIMEOUTS(1000, 8000, 2000, 1000, 1000, 1000)

    // The CID of a "+CRSM: " answer line (after the prefix): the third field unquoted, each pair of
    // characters swapped, a final "F" filler dropped; empty for an odd length or a missing field.
    static std::string CidFromCrsm(std::string_view answer);

private:
    bool m_usbPort;
};

} // namespace ModemManagerMod
