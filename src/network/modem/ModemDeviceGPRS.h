// The generic 3GPP modem: every ModemDevice operation done with the standard AT commands
// (start-up settings, SIM PIN, registration, signal, operator and access technology, identities,
// SMS in PDU mode and incoming rings), the connection parameters for the PPP helper, and the
// readers of the standard answers as static functions. The vendor devices derive from it and
// give the six time limits and the shutdown.
//
// Failed queries never throw: they give the neutral values (unknown state, empty texts, level 0,
// selection mode 255). The PIN never reaches a log; SMS texts and PDUs neither (sender, index and
// length only).
//
// No lock: one caller at a time, as ModemDevice.
#pragma once

#include "network/modem/ModemDevice.h"

#include <map>

struct U_Sms;

namespace ModemManagerMod {

// The six answer time limits of a vendor device, in milliseconds: ordinary, SIM, SMS send,
// network, operator table and caller identification commands.
#define MODEM_DEVICE_TIMEOUTS(defaultMs, simMs, smsMs, networkMs, copnMs, clipMs)                                      \
    unsigned GetDefaultTimeout() const override {                                                                      \
        return defaultMs;                                                                                              \
    }                                                                                                                  \
    unsigned GetSimTimeout() const override {                                                                          \
        return simMs;                                                                                                  \
    }                                                                                                                  \
    unsigned GetSmsTimeout() const override {                                                                          \
        return smsMs;                                                                                                  \
    }                                                                                                                  \
    unsigned GetNetworkTimeout() const override {                                                                      \
        return networkMs;                                                                                              \
    }                                                                                                                  \
    unsigned GetAtCopnTimeout() const override {                                                                       \
        return copnMs;                                                                                                 \
    }                                                                                                                  \
    unsigned GetAtClipTimeout() const override {                                                                       \
        return clipMs;                                                                                                 \
    }

class ModemDeviceGPRS : public ModemDevice {
public:
    ModemDeviceGPRS(const std::string& applicationPortPath, int logModule, std::string smsServer = {});

    const char* GetConnectionScript() const override { return "/etc/ppp/gprs_connect.chat"; }
    AuthType GetAuthType(AuthType requested) const override;
    const char* GetSpecificConnectionOptions() const override { return nullptr; }
    void Init() override;
    void InitNeedingCodePin() override;
    std::string GetIMEI() override;
    std::string GetIMSI() override;
    std::string GetCID() override;
    std::string GetSmsCenterAddress() override;
    std::string GetCSQ(int16_t* dbm) override;
    uint16_t GetRSSI() override { return GetRSSI(0xFFFF); }
    std::string GetExtendedErrorReport() override;
    CodePinState GetCodePinState(std::string* rawAnswer) override;
    void SetCodePin(const std::string& code) override;
    RegistrationState GetRegistrationState() override;
    std::vector<IncomingSms> GetIncomingSMS(const std::string& charset) override;
    void SendSMS(const std::string& text, const std::string& number, const std::string& charset,
                 SmsSendMode mode) override;
    // No survey of its own: an empty list.
    std::vector<NeighbourCell> ScanNeighbourCells() override { return {}; }
    std::pair<NetworkConnectionType, std::string> GetNetworkConnectionType() override;
    void PrepareConnection(std::string_view) const override {}
    void ExtractAndSignalRings(const std::string& text) override;
    virtual unsigned GetAtCopnTimeout() const = 0;
    virtual unsigned GetAtClipTimeout() const = 0;

    // The field at `index` (0xFFFF: the last) of the "+CIND: " answer; 0 on failure.
    uint16_t GetRSSI(uint16_t index);
    static int16_t GetDbmFromCsq(std::string_view csq);
    static uint8_t GetRssiFromCsq(std::string_view csq);
    static uint8_t GetRssiFromDbm(int16_t dbm);
    std::pair<NetworkConnectionType, std::string>
    GetNetworkConnectionTypeAndSelectionModeFromCops(uint8_t* selectionMode);
    NetworkConnectionType GetNetworkConnectionType(const std::string& copsOutput);
    std::string GetOperatorName(const std::string& copsOutput);
    static uint8_t GetOperatorSelectionMode(const std::string& copsOutput);
    std::string GetOperatorNameFromNum(std::string_view operatorNum);
    void GetOperatorNameFromNum(std::map<std::string, std::string>& operatorInfos);
    void DoShutdown(const std::string& atCmd, unsigned timeout, unsigned delayAfterOk);

    // The AcT field of "+COPS: " through the 3GPP table; Unknown for another text.
    static NetworkConnectionType ConnectionTypeFromAct(std::string_view act);
    // The status field of a "+CREG: " line; unknown when missing, malformed or above 5.
    static RegistrationState RegistrationFromCreg(std::string_view line);
    // The name of `code` in an "AT+COPN" listing; empty when absent.
    static std::string FindOperatorName(std::string_view listing, std::string_view code);

    void DoSendSMS(const U_Sms& sms);
    // Room for a listing of the whole storage ("+CMGL: " line and PDU of up to 176 octets per
    // message, a few hundred messages).
    static constexpr unsigned kSmsListingRoom = 131072;
    // The messages of one listing ("AT+CMGL=0" unread, "AT+CMGL=1" read) appended, with the
    // storage indexes of those read whole (decoded or not). A listing longer than the room gives
    // the messages read whole; the others stay in the storage.
    void ListSms(const char* command, const std::string& charset, std::vector<IncomingSms>& messages,
                 std::vector<std::string>& indexes);
    static std::vector<IncomingSms> ExtractIncomingSmsPDU(const std::string& answer, const std::string& charset);
    // The messages of a listing appended; with `indexes`, the storage index of each one read.
    static void ExtractListing(const std::string& answer, const std::string& charset,
                               std::vector<IncomingSms>& messages, std::vector<std::string>* indexes);
    // The storage index of a "+CMGL: " line, empty when it has none.
    static std::string StorageIndex(const std::string& header);
    // Deletes the messages at these storage indexes.
    void DeleteReadSms(const std::vector<std::string>& indexes);
    // The rings of `text`, as ExtractAndSignalRings finds them (pure, for tests).
    static std::vector<Ring> ExtractRings(const std::string& text);

protected:
    // Stores a changed operator name and logs it.
    void NoteOperatorName(const std::string& name);
    void NoteConnectionType(NetworkConnectionType type);

    std::string m_smsServer;
    RegistrationState m_registrationState = REGISTRATION_UNKNOWN;
    NetworkConnectionType m_networkConnectionType = NETWORK_UNKNOWN;
    std::string m_operatorName;
};

// "not registered", ..., "roaming"; "Unknown", "2G", ... for the radio generations.
const char* RegistrationStateText(RegistrationState state);
const char* NetworkConnectionTypeText(NetworkConnectionType type);

} // namespace ModemManagerMod
