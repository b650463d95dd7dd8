#include "network/modem/ModemDeviceGPRS.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemSettingsCheck.h"

#include <algorithm>

namespace ModemManagerMod {

using AtAnswer::ParseUnsigned;
using AtAnswer::SplitFields;
using AtAnswer::Unquote;

ModemDeviceGPRS::ModemDeviceGPRS(const std::string& applicationPortPath, int logModule, std::string smsServer)
    : ModemDevice(applicationPortPath, logModule), m_smsServer(std::move(smsServer)) {}

AuthType ModemDeviceGPRS::GetAuthType(AuthType requested) const {
    if (requested == AuthType::none || requested == AuthType::pap || requested == AuthType::chap)
        return requested;
    U_LogWarning(m_logModule, "Modem has no auth type BOTH -> use CHAP\n");
    return AuthType::chap;
}

void ModemDeviceGPRS::Init() {
    InitInterfaceAt();
    U_LogDebug(m_logModule, "Interface AT up\n");
    SetEcho(false);
    AtCommandResult result;
    SendAtCommandConfig("AT+CMEE=1\r", GetDefaultTimeout(), result, false);
    const std::string company = GetCompany();
    const std::string model = GetModel();
    const std::string firmware = GetFirmware();
    U_LogNotice(m_logModule, "Initializing modem %s %s, fw=%s\n", company.c_str(), model.c_str(), firmware.c_str());
}

void ModemDeviceGPRS::InitNeedingCodePin() {
    AtCommandResult result;
    SendAtCommandConfig("AT+CMGF=0\r", GetDefaultTimeout(), result, false);
    std::string storage;
    for (int attempt = 0; attempt < 10; ++attempt) {
        U_Sleep(1000);
        storage = SendAtCommandAndCleanResponseManagingPrefix("AT+CPMS?\r", 127, GetDefaultTimeout(), result,
                                                              "+CPMS: ", false, attempt < 9);
        if (result.success)
            break;
    }
    size_t me = 0;
    for (size_t pos = storage.find("ME"); pos != std::string::npos; pos = storage.find("ME", pos + 2))
        ++me;
    if (!result.success || me != 3) {
        U_LogDebug(m_logModule, "AT command AT+CPMS needed (cause of response : %s)\n", storage.c_str());
        SendAtCommand("AT+CPMS=\"ME\",\"ME\",\"ME\"\r", 127, GetDefaultTimeout(), result, false);
    }
    SendAtCommandConfig("AT+CLIP=1\r", GetAtClipTimeout(), result, true);
    SendAtCommandConfig("AT+CRC=1\r", GetDefaultTimeout(), result, false);
    if (m_smsServer.empty())
        return;
    SendAtCommandConfig("AT+CSCA=\"" + m_smsServer + "\"\r", GetDefaultTimeout(), result, true);
    if (!result.success)
        U_LogWarning(m_logModule, "Error %d setting SMS server %s\n", result.error, m_smsServer.c_str());
}

std::string ModemDeviceGPRS::GetIMEI() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponse("AT+CGSN\r", 255, GetDefaultTimeout(), result, false);
}

std::string ModemDeviceGPRS::GetIMSI() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponse("AT+CIMI\r", 255, GetDefaultTimeout(), result, false);
}

std::string ModemDeviceGPRS::GetCID() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponseManagingPrefix("AT+CCID\r", 255, GetDefaultTimeout(), result, "+CCID: ", false,
                                                       false);
}

std::string ModemDeviceGPRS::GetSmsCenterAddress() {
    AtCommandResult result;
    std::string line = SendAtCommandAndCleanResponseManagingPrefix("AT+CSCA?\r", 255, GetDefaultTimeout(), result,
                                                                   "+CSCA: ", true, false);
    std::string first = SplitFields(line).front();
    first.erase(std::remove(first.begin(), first.end(), '"'), first.end());
    return first;
}

std::string ModemDeviceGPRS::GetExtendedErrorReport() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponseManagingPrefix("AT+CEER\r", 511, GetDefaultTimeout(), result, "+CEER: ", false,
                                                       false);
}

std::string ModemDeviceGPRS::GetCSQ(int16_t* dbm) {
    AtCommandResult result;
    std::string csq = SendAtCommandAndCleanResponseManagingPrefix("AT+CSQ\r", 255, GetDefaultTimeout(), result,
                                                                  "+CSQ: ", true, false);
    if (dbm)
        *dbm = GetDbmFromCsq(csq);
    return csq;
}

int16_t ModemDeviceGPRS::GetDbmFromCsq(std::string_view csq) {
    auto value = ParseUnsigned(SplitFields(csq).front(), 0xFFFFFFFFu);
    if (!value) {
        U_ASSERT_MSG("CSQ not a number: %s", std::string(csq).c_str());
        return 0;
    }
    if (*value <= 31)
        return static_cast<int16_t>(2 * static_cast<int>(*value) - 113);
    if (*value >= 100 && *value <= 191)
        return static_cast<int16_t>(static_cast<int>(*value) - 216);
    if (*value != 99 && *value != 199)
        U_ASSERT(*value == 99 || *value == 199);
    return 0;
}

uint8_t ModemDeviceGPRS::GetRssiFromCsq(std::string_view csq) {
    auto value = ParseUnsigned(SplitFields(csq).front(), 255);
    if (!value) {
        U_ASSERT_MSG("CSQ not a number: %s", std::string(csq).c_str());
        return 0;
    }
    if (*value <= 31)
        return static_cast<uint8_t>(*value >= 25 ? 5 : *value / 5);
    return *value == 99 ? 0 : 4;
}

uint8_t ModemDeviceGPRS::GetRssiFromDbm(int16_t dbm) {
    if (dbm >= -63)
        return 5;
    if (dbm >= -73)
        return 4;
    if (dbm >= -83)
        return 3;
    if (dbm >= -93)
        return 2;
    if (dbm >= -103)
        return 1;
    return 0;
}

uint16_t ModemDeviceGPRS::GetRSSI(uint16_t index) {
    AtCommandResult result;
    std::string line = SendAtCommandAndCleanResponseManagingPrefix("AT+CIND?\r", 511, GetDefaultTimeout(), result,
                                                                   "+CIND: ", false, false);
    if (!result.success)
        return 0;
    std::vector<std::string> fields = SplitFields(line);
    std::string field;
    if (index == 0xFFFF)
        field = fields.back();
    else if (index < fields.size())
        field = fields[index];
    return static_cast<uint16_t>(ParseUnsigned(field, 0xFFFF).value_or(0));
}

CodePinState ModemDeviceGPRS::GetCodePinState(std::string* rawAnswer) {
    AtCommandResult result;
    std::string state =
        SendAtCommandAndCleanResponseManagingPrefix("AT+CPIN?\r", 255, GetSimTimeout(), result, "+CPIN: ", true, true);
    if (!result.success && result.error == 10)
        return CODE_PIN_SIM_NOT_INSERTED;
    if (!result.success)
        U_ASSERT_MSG("Erreur %d sur commande AT+CPIN?", result.error);
    if (rawAnswer)
        *rawAnswer = state;
    if (state == "SIM PIN")
        return CODE_PIN_NEEDED;
    if (state == "READY")
        return CODE_PIN_OK;
    if (state == "SIM PUK")
        return CODE_PUK_NEEDED;
    return CODE_PIN_UNKNOWN;
}

void ModemDeviceGPRS::SetCodePin(const std::string& code) {
    if (code.empty())
        throw UtilsCpp::InvalidArgumentException("empty PIN", UTILS_LOCATION);
    CheckModemSettings(code, {}, {}, {}, {});
    AtCommandResult result;
    SendAtCommand("AT+CPIN=\"" + code + "\"\r", 255, GetSimTimeout(), result, false);
}

RegistrationState ModemDeviceGPRS::RegistrationFromCreg(std::string_view line) {
    std::vector<std::string> fields = SplitFields(line);
    if (fields.size() < 2)
        return REGISTRATION_UNKNOWN;
    auto status = ParseUnsigned(fields[1], 5);
    return status ? static_cast<RegistrationState>(*status) : REGISTRATION_UNKNOWN;
}

RegistrationState ModemDeviceGPRS::GetRegistrationState() {
    AtCommandResult result;
    std::string line = SendAtCommandAndCleanResponseManagingPrefix("AT+CREG?\r", 255, GetDefaultTimeout(), result,
                                                                   "+CREG: ", false, false);
    RegistrationState state = result.success ? RegistrationFromCreg(line) : REGISTRATION_UNKNOWN;
    if (state != m_registrationState) {
        m_registrationState = state;
        U_LogNotice(m_logModule, "Registration state is now '%s'", RegistrationStateText(state));
    }
    return state;
}

NetworkConnectionType ModemDeviceGPRS::ConnectionTypeFromAct(std::string_view act) {
    static const std::map<std::string, NetworkConnectionType, std::less<>> kTable = {
        {"0", NETWORK_2G}, {"2", NETWORK_3G}, {"3", NETWORK_2G}, {"4", NETWORK_3G},
        {"5", NETWORK_3G}, {"6", NETWORK_3G}, {"7", NETWORK_4G}, {"8", NETWORK_3G}};
    auto it = kTable.find(act);
    return it == kTable.end() ? NETWORK_UNKNOWN : it->second;
}

std::pair<NetworkConnectionType, std::string>
ModemDeviceGPRS::GetNetworkConnectionTypeAndSelectionModeFromCops(uint8_t* selectionMode) {
    AtCommandResult result;
    std::string answer = SendAtCommandAndCleanResponseManagingPrefix("AT+COPS?\r", 255, GetNetworkTimeout(), result,
                                                                     "+COPS: ", true, false);
    if (!result.success) {
        if (selectionMode)
            *selectionMode = 255;
        return {NETWORK_UNKNOWN, {}};
    }
    if (selectionMode)
        *selectionMode = GetOperatorSelectionMode(answer);
    NetworkConnectionType type = GetNetworkConnectionType(answer);
    return {type, GetOperatorName(answer)};
}

std::pair<NetworkConnectionType, std::string> ModemDeviceGPRS::GetNetworkConnectionType() {
    return GetNetworkConnectionTypeAndSelectionModeFromCops(nullptr);
}

void ModemDeviceGPRS::NoteConnectionType(NetworkConnectionType type) {
    if (type == m_networkConnectionType)
        return;
    m_networkConnectionType = type;
    U_LogNotice(m_logModule, "Connection type is now %s", NetworkConnectionTypeText(type));
}

void ModemDeviceGPRS::NoteOperatorName(const std::string& name) {
    if (name == m_operatorName)
        return;
    m_operatorName = name;
    U_LogNotice(m_logModule, "Operator is now %s", name.empty() ? "unknown" : name.c_str());
}

NetworkConnectionType ModemDeviceGPRS::GetNetworkConnectionType(const std::string& copsOutput) {
    std::vector<std::string> fields = SplitFields(copsOutput);
    NetworkConnectionType type = fields.size() > 3 ? ConnectionTypeFromAct(AtAnswer::Trim(fields[3])) : NETWORK_UNKNOWN;
    NoteConnectionType(type);
    return type;
}

std::string ModemDeviceGPRS::GetOperatorName(const std::string& copsOutput) {
    std::vector<std::string> fields = SplitFields(copsOutput);
    std::string name = fields.size() > 2 ? Unquote(AtAnswer::Trim(fields[2])) : std::string();
    NoteOperatorName(name);
    return name;
}

uint8_t ModemDeviceGPRS::GetOperatorSelectionMode(const std::string& copsOutput) {
    return static_cast<uint8_t>(ParseUnsigned(SplitFields(copsOutput).front(), 255).value_or(255));
}

std::string ModemDeviceGPRS::FindOperatorName(std::string_view listing, std::string_view code) {
    const std::string key = "\"" + std::string(code) + "\",";
    size_t pos = listing.find(key);
    if (code.empty() || pos == std::string_view::npos)
        return {};
    size_t from = pos + key.size();
    size_t end = listing.find_first_of("\r\n", from);
    return Unquote(
        AtAnswer::Trim(listing.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from)));
}

std::string ModemDeviceGPRS::GetOperatorNameFromNum(std::string_view operatorNum) {
    std::map<std::string, std::string> infos{{std::string(operatorNum), {}}};
    GetOperatorNameFromNum(infos);
    return infos.begin()->second;
}

void ModemDeviceGPRS::GetOperatorNameFromNum(std::map<std::string, std::string>& operatorInfos) {
    AtCommandResult result;
    std::string listing = SendAtCommandAndCleanResponse("AT+COPN\r", 32767, GetAtCopnTimeout(), result, false);
    for (auto& [code, name] : operatorInfos) {
        name = result.success ? FindOperatorName(listing, code) : std::string();
        if (name.empty())
            name = "Operator " + code;
    }
}

void ModemDeviceGPRS::DoShutdown(const std::string& atCmd, unsigned timeout, unsigned delayAfterOk) {
    if (atCmd.empty() || atCmd.back() != '\r')
        U_ASSERT_MSG("%s ne termine pas par \\r", atCmd.c_str());
    AtCommandResult result;
    SendAtCommand(atCmd, 255, timeout, result, false);
    if (result.success)
        U_Sleep(delayAfterOk);
}

const char* RegistrationStateText(RegistrationState state) {
    static const char* const kTexts[] = {"not registered", "registered", "searching", "denied", "unknown", "roaming"};
    return state >= 0 && state <= 5 ? kTexts[state] : "unknown";
}

const char* NetworkConnectionTypeText(NetworkConnectionType type) {
    static const char* const kTexts[] = {"Unknown", "2G", "3G", "4G", "5G"};
    return type >= 0 && type <= 4 ? kTexts[type] : "Unknown";
}

} // namespace ModemManagerMod
