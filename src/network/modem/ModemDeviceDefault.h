// The default modem (type 0): the AT handshake and numeric errors at start, no vendor command,
// and neutral answers for everything else. It serves to identify an unknown modem.
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDevice.h"

namespace ModemManagerMod {

class ModemDeviceDefault : public ModemDevice {
public:
    using ModemDevice::ModemDevice;

    const char* GetConnectionScript() const override { return nullptr; }
    AuthType GetAuthType(AuthType requested) const override { return requested; }
    const char* GetSpecificConnectionOptions() const override { return nullptr; }
    void Init() override;
    void InitNeedingCodePin() override {}
    std::string GetIMEI() override { return {}; }
    std::string GetIMSI() override { return {}; }
    std::string GetCID() override { return {}; }
    std::string GetSmsCenterAddress() override { return {}; }
    std::string GetCSQ(int16_t*) override { return {}; }
    uint16_t GetRSSI() override { return 0; }
    std::string GetExtendedErrorReport() override { return {}; }
    CodePinState GetCodePinState(std::string*) override { return CODE_PIN_UNKNOWN; }
    void SetCodePin(const std::string&) override {}
    RegistrationState GetRegistrationState() override { return REGISTRATION_UNKNOWN; }
    std::vector<IncomingSms> GetIncomingSMS(const std::string&) override { return {}; }
    void SendSMS(const std::string&, const std::string&, const std::string&, SmsSendMode) override {}
    std::vector<NeighbourCell> ScanNeighbourCells() override { return {}; }
    void Shutdown() override {}
    std::pair<NetworkConnectionType, std::string> GetNetworkConnectionType() override { return {NETWORK_UNKNOWN, {}}; }
    void PrepareConnection(std::string_view) const override {}
    unsigned GetDefaultTimeout() const override { return 2000; }
    unsigned GetSimTimeout() const override { return 2000; }
    unsigned GetSmsTimeout() const override { return 2000; }
    unsigned GetNetworkTimeout() const override { return 2000; }
    void ExtractAndSignalRings(const std::string&) override {}
};

} // namespace ModemManagerMod
