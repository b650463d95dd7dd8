#include "network/modem/ModemDeviceCinterion.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Exceptions.h"
#include "network/modem/AtAnswer.h"
#include "network/modem/ModemExceptions.h"

#include <algorithm>

namespace ModemManagerMod {

uint16_t ModemDeviceCinterionBase::GetRSSI() {
    AtCommandResult result;
    std::string line = SendAtCommandAndCleanResponseManagingPrefix("AT^SIND=\"rssi\",0\r", 511, GetDefaultTimeout(),
                                                                   result, "^SIND: ", false, false);
    size_t comma = line.rfind(',');
    if (comma == std::string::npos)
        return 0;
    return static_cast<uint16_t>(AtAnswer::ParseUnsigned(line.substr(comma + 1), 0xFFFF).value_or(0));
}

void ModemDeviceCinterionBase::Shutdown() {
    DoShutdown("AT^SMSO\r", GetDefaultTimeout(), 3000);
}

AuthType ModemDeviceCinterionBGS2::GetAuthType(AuthType requested) const {
    if (requested >= AuthType::EOL)
        U_ASSERT(requested < AuthType::EOL);
    return requested;
}

void ModemDeviceCinterionBGS2::InitNeedingCodePin() {
    struct Step {
        const char* command;
        const char* name;
        bool configure;
    };
    static const Step kSteps[] = {{"AT+CMGF=0\r", "AT+CMGF=0", true},
                                  {"AT^SM20=1,0\r", "AT^SM20=1,0", true},
                                  {"AT+CLIP=1\r", "AT+CLIP=1", false},
                                  {"AT+CRC=1\r", "AT+CRC=1", true}};
    for (const Step& step : kSteps) {
        AtCommandResult result;
        if (step.configure) {
            result.success = true;
            if (SendAtCommandConfig(step.command, 1000, result, false) == false)
                continue;
        } else {
            SendAtCommand(step.command, 127, 1000, result, false);
        }
        if (result.success)
            continue;
        U_ASSERT_MSG("Erreur %d sur commande %s", result.error, step.name);
        throw AtCommandException(std::string("Erreur sur commande ") + step.name, result.error);
    }
}

std::string ModemDeviceCinterionBGS2::GetCID() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponseManagingPrefix("AT^SCID\r", 255, 1000, result, "^SCID: ", true, false);
}

void ModemDeviceCinterionEHS5::Init() {
    InitInterfaceAt();
    U_LogDebug(m_logModule, "Interface AT up\r\n");
    for (const char* command : {"AT^SPOW=1,0,0\r", "AT+CMEE=1\r"}) {
        AtCommandResult result;
        if (SendAtCommandConfig(command, 1600, result, false) && !result.success)
            U_ASSERT(result.success);
    }
}

void ModemDeviceCinterionEHS5::Shutdown() {
    AtCommandResult result;
    const uint32_t start = U_GetTickCount();
    std::string answer = SendAtCommand("AT^SMSO\r", 255, 1600, result, false);
    if (!result.success) {
        U_ASSERT_MSG("Erreur %d sur commande AT^SMSO", result.error);
        return;
    }
    constexpr uint32_t kShutdownWaitMs = 5000;
    while (answer.find("^SHUTDOWN") == std::string::npos) {
        uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
        if (elapsed >= kShutdownWaitMs)
            break;
        try {
            answer += m_serialPort.ReadTimed(255, kShutdownWaitMs - elapsed);
        } catch (const UtilsCpp::TimeoutException&) {
        } catch (const UtilsCpp::IOException&) {
            break;
        }
    }
    if (answer.find("^SHUTDOWN") != std::string::npos)
        return;
    U_ASSERT_MSG("%s not received", "^SHUTDOWN");
    uint32_t elapsed = U_TickElapsed(start, U_GetTickCount());
    if (elapsed < kShutdownWaitMs)
        U_Sleep(kShutdownWaitMs - elapsed);
}

void ModemDeviceCinterionEU3::Init() {
    InitInterfaceAt();
    U_LogDebug(m_logModule, "Interface AT up\r\n");
    AtCommandResult result;
    if (SendAtCommandConfig(m_usbPort ? "AT^SDPORT=3\r" : "AT^SDPORT=2\r", 1000, result, false)) {
        if (!result.success)
            U_ASSERT(result.success);
        U_Sleep(1000);
    }
    SendAtCommandConfig("AT+CMEE=1\r", 1000, result, false);
}

std::string ModemDeviceCinterionEU3::CidFromCrsm(std::string_view answer) {
    std::vector<std::string> fields = AtAnswer::SplitFields(answer);
    if (fields.size() < 3) {
        U_ASSERT_MSG("%s failed", "ret == 0");
        return {};
    }
    std::string field = fields[2].substr(0, 63);
    field.erase(std::remove(field.begin(), field.end(), '"'), field.end());
    field = AtAnswer::Trim(field);
    if (field.size() % 2 != 0)
        return {};
    for (size_t i = 0; i + 1 < field.size(); i += 2)
        std::swap(field[i], field[i + 1]);
    if (!field.empty() && (field.back() == 'F' || field.back() == 'f'))
        field.pop_back();
    return field;
}

std::string ModemDeviceCinterionEU3::GetCID() {
    AtCommandResult result;
    std::string line = SendAtCommandAndCleanResponseManagingPrefix("AT+CRSM=176,12258,0,0,10\r", 255, 1000, result,
                                                                   "+CRSM: ", true, false);
    return result.success ? CidFromCrsm(line) : std::string();
}

} // namespace ModemManagerMod
