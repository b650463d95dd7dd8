#include "network/modem/ModemDeviceQuectel.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemExceptions.h"

#include <strings.h>

#include <map>

namespace ModemManagerMod {

void ModemDeviceQuectelEG912Y::Init() {
    U_LogDebug(m_logModule, "ModemDeviceQuectelEG912Y::Init()\n");
    m_firstPinRead = true;
    ModemDeviceGPRS::Init();
    AtCommandResult result;
    const std::string cgdcont = "AT+CGDCONT=1,\"IP\",\"" + m_apn + "\"\r";
    if (IsAtCommandConfigNeeded(cgdcont, 3000, result, true)) {
        const uint32_t start = U_GetTickCount();
        SendAtCommand("AT+CFUN=0\r", 255, 10000, result, false);
        SendAtCommand(cgdcont, 255, 3000, result, false);
        SendAtCommand("AT+CFUN=1\r", 255, 10000, result, false);
        for (int i = 0; i < 10; ++i) {
            U_Sleep(1000);
            if (GetNetworkConnectionType().first != NETWORK_UNKNOWN)
                break;
        }
        U_LogDebug(m_logModule, "ModemDeviceQuectelEG912Y config APN %s in %u ms\n", m_apn.c_str(),
                   U_TickElapsed(start, U_GetTickCount()));
    }
    SendAtCommand("AT+COPS=3,0\r", 255, 3000, result, false);
    SendAtCommandConfig("AT+QINDCFG=\"all\",0,1\r", 3000, result, "AT+QINDCFG=\"all\"\r", "+QINDCFG: \"all\",0", false);
    SendAtCommandConfig("AT+QINDCFG=\"smsincoming\",0,1\r", 3000, result, "AT+QINDCFG=\"smsincoming\"\r",
                        "+QINDCFG: \"smsincoming\",0", false);
    SendAtCommandConfig("AT+CNMI=2,0\r", 3000, result, true);
    SendAtCommandConfig("AT+QSIMSTAT=0\r", 3000, result, true);
    SendAtCommandConfig("AT+CTZR=0\r", 3000, result, false);
    U_LogDebug(m_logModule, "ModemDeviceQuectelEG912Y::Init() -> done\n");
}

void ModemDeviceQuectelEG912Y::InitNeedingCodePin() {
    U_LogDebug(m_logModule, "ModemDeviceQuectelEG912Y::InitNeedingCodePin()\n");
    ModemDeviceGPRS::InitNeedingCodePin();
    uint8_t selectionMode = 255;
    GetNetworkConnectionTypeAndSelectionModeFromCops(&selectionMode);
    if (selectionMode != 0)
        U_ASSERT(selectionMode == 0);
    U_LogDebug(m_logModule, "ModemDeviceQuectelEG912Y::InitNeedingCodePin() -> done\n");
}

CodePinState ModemDeviceQuectelEG912Y::GetCodePinState(std::string* rawAnswer) {
    if (!m_firstPinRead)
        return ModemDeviceGPRS::GetCodePinState(rawAnswer);
    m_firstPinRead = false;
    CodePinState state = CODE_PIN_SIM_NOT_INSERTED;
    for (int i = 0; i < 5 && state == CODE_PIN_SIM_NOT_INSERTED; ++i) {
        U_Sleep(1000);
        state = ModemDeviceGPRS::GetCodePinState(rawAnswer);
    }
    return state;
}

void ModemDeviceQuectelEG912Y::PrepareConnection(std::string_view apn) const {
    if (apn.empty())
        U_ASSERT(!apn.empty());
    if (apn != m_apn)
        throw ModemNotRecoverableException("Modem reboot needed to change APN");
}

NetworkConnectionType ModemDeviceQuectelEG912Y::ConnectionTypeFromQnwinfo(std::string_view act) {
    static const std::map<std::string, NetworkConnectionType, std::less<>> kTable = {
        {"GSM", NETWORK_2G},   {"GPRS", NETWORK_2G},    {"EDGE", NETWORK_2G},
        {"WCDMA", NETWORK_3G}, {"HSDPA", NETWORK_3G},   {"HSUPA", NETWORK_3G},
        {"HSPA+", NETWORK_3G}, {"TDD LTE", NETWORK_4G}, {"FDD LTE", NETWORK_4G}};
    auto it = kTable.find(act);
    if (it != kTable.end())
        return it->second;
    U_ASSERT_MSG("Unknown connection type in %s", std::string(act).c_str());
    return NETWORK_UNKNOWN;
}

std::pair<NetworkConnectionType, std::string> ModemDeviceQuectelEG912Y::GetNetworkConnectionType() {
    AtCommandResult result;
    std::string answer =
        SendAtCommandAndCleanResponseManagingPrefix("AT+QNWINFO\r", 511, 3000, result, "+QNWINFO: ", true, false);
    const std::string unquoted = AtAnswer::Unquote(AtAnswer::Trim(answer));
    if (!result.success || strcasecmp(unquoted.c_str(), "NO SERVICE") == 0) {
        NoteConnectionType(NETWORK_UNKNOWN);
        return {NETWORK_UNKNOWN, {}};
    }
    std::vector<std::string> fields = AtAnswer::SplitFields(answer);
    NetworkConnectionType type = ConnectionTypeFromQnwinfo(AtAnswer::Unquote(AtAnswer::Trim(fields[0])));
    NoteConnectionType(type);
    std::string code = fields.size() > 1 ? AtAnswer::Unquote(AtAnswer::Trim(fields[1])) : std::string();
    return {type, OperatorNameFromCode(code)};
}

std::string ModemDeviceQuectelEG912Y::OperatorNameFromCode(const std::string& code) {
    try {
        if (code.empty())
            throw UtilsCpp::MalformedDataException("empty operator code", UTILS_LOCATION);
        if (code == m_lastOperatorCode && !m_operatorName.empty())
            return m_operatorName;
        m_lastOperatorCode = code;
        NoteOperatorName(GetOperatorNameFromNum(code));
        return m_operatorName;
    } catch (const std::exception&) {
        U_ASSERT_FALSE();
        m_lastOperatorCode.clear();
        NoteOperatorName({});
        return {};
    }
}

uint16_t ModemDeviceQuectelEG915U::GetRSSI() {
    uint16_t level = GetRSSI(1);
    if (level != 0)
        return level;
    return GetRssiFromCsq(GetCSQ(nullptr));
}

std::vector<NeighbourCell> ModemDeviceQuectelEG915U::ParseNeighbourCells(const std::string& answer) {
    static constexpr std::string_view kPrefix = "+QCELLINFO: \"neighbourcell\",\"LTE\",";
    std::vector<NeighbourCell> cells;
    for (const std::string& raw : AtAnswer::SplitFields(answer, '\n')) {
        const std::string line = AtAnswer::Trim(raw);
        if (line.rfind(kPrefix, 0) != 0)
            continue;
        std::vector<std::string> fields = AtAnswer::SplitFields(std::string_view(line).substr(kPrefix.size()));
        if (fields.size() < 11)
            throw UtilsCpp::DataNotFoundException("neighbour cell line with fewer than 11 fields", UTILS_LOCATION);
        NeighbourCell cell;
        auto dbm = AtAnswer::ParseSigned(fields[9]);
        auto quality = AtAnswer::ParseSigned(fields[10]);
        if (!dbm || !quality || *dbm < -32768 || *dbm > 32767 || *quality < -32768 || *quality > 32767)
            U_ASSERT_MSG("%s failed", "err == 0");
        cell.dbm = static_cast<int16_t>(dbm.value_or(0));
        cell.quality = static_cast<int16_t>(quality.value_or(0));
        cell.level = GetRssiFromDbm(cell.dbm);
        cell.connectionType = NETWORK_4G;
        cell.operatorName = AtAnswer::Trim(fields[0]) + AtAnswer::Trim(fields[1]);
        cells.push_back(cell);
    }
    return cells;
}

std::vector<NeighbourCell> ModemDeviceQuectelEG915U::ScanNeighbourCells() {
    AtCommandResult result;
    std::string answer = SendAtCommand("AT+QCELLINFO?\r", 4096, 10000, result, false);
    std::vector<NeighbourCell> cells = ParseNeighbourCells(answer);
    if (cells.empty())
        return cells;
    std::map<std::string, std::string> names;
    for (const NeighbourCell& cell : cells)
        names[cell.operatorName];
    GetOperatorNameFromNum(names);
    for (NeighbourCell& cell : cells)
        cell.operatorName = names[cell.operatorName];
    return cells;
}

} // namespace ModemManagerMod
