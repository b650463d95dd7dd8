// The Quectel modules EG912Y and EG915U (4G, USB). The access point is written into the module's
// first PDP context by Init (with the radio off for the change), so an APN change needs a
// restart; the radio technology and operator come from "AT+QNWINFO"; the EG915U also surveys its
// LTE neighbour cells.
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDeviceGPRS.h"

namespace ModemManagerMod {

class ModemDeviceQuectelEG912Y : public ModemDeviceGPRS {
public:
    ModemDeviceQuectelEG912Y(const std::string& applicationPortPath, const std::string& apn,
                             const std::string& smsServer, int logModule)
        : ModemDeviceGPRS(applicationPortPath, logModule, smsServer), m_apn(apn) {}

    using ModemDeviceGPRS::GetNetworkConnectionType;
    using ModemDeviceGPRS::GetRSSI;
    const char* GetConnectionScript() const override { return "/etc/ppp/gprs_connect_EG912Y.chat"; }
    // Always 4, one past "both": the value only reaches the dial script's "$AUTH".
    AuthType GetAuthType(AuthType) const override { return AuthType::EOL; }
    void Init() override;
    void InitNeedingCodePin() override;
    uint16_t GetRSSI() override { return GetRSSI(2); }
    // The first read after Init waits up to 5 s for a SIM still being detected.
    CodePinState GetCodePinState(std::string* rawAnswer) override;
    void Shutdown() override { DoShutdown("AT+QPOWD\r", 5000, 0); }
    std::pair<NetworkConnectionType, std::string> GetNetworkConnectionType() override;
    // Nothing for the APN given at construction; ModemNotRecoverableException for another.
    void PrepareConnection(std::string_view apn) const override;
    MODEM_DEVICE_TIMEOUTS(3000, 5000, 120000, 10000, 10000, 90000)

    // The technology of the first "+QNWINFO: " field; 0 with an assertion for an unknown text.
    static NetworkConnectionType ConnectionTypeFromQnwinfo(std::string_view act);

protected:
    std::string OperatorNameFromCode(const std::string& code);

    std::string m_lastOperatorCode;
    bool m_firstPinRead = true;
    std::string m_apn;
};

class ModemDeviceQuectelEG915U : public ModemDeviceQuectelEG912Y {
public:
    using ModemDeviceGPRS::GetRSSI;
    using ModemDeviceQuectelEG912Y::ModemDeviceQuectelEG912Y;
    // The second "+CIND" field, or the "+CSQ" level when it is 0.
    uint16_t GetRSSI() override;
    std::vector<NeighbourCell> ScanNeighbourCells() override;

    // The LTE neighbour cells of an "AT+QCELLINFO?" answer, operator keys (MCC and MNC) in
    // `operatorName`. UtilsCpp::DataNotFoundException for a neighbour line of fewer than 11 fields.
    static std::vector<NeighbourCell> ParseNeighbourCells(const std::string& answer);
};

} // namespace ModemManagerMod
