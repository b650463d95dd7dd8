#include "network/modem/ModemDeviceSierraHL8.h"

#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "network/modem/AtAnswer.h"

namespace ModemManagerMod {

void ModemDeviceSierraHL8::Init() {
    U_LogDebug(m_logModule, "ModemDeviceSierraHL8::Init()\n");
    ModemDeviceGPRS::Init();
    AtCommandResult result;
    std::string profile = AtAnswer::Trim(SendAtCommand("AT&V0\r", 511, 7500, result, false));
    if (profile.rfind("ACTIVE PROFILE:", 0) != 0)
        U_ASSERT_MSG("%s failed", "StartsWith(response, \"ACTIVE PROFILE:\")");
    size_t stored = profile.find("STORED PROFILE");
    if (stored == std::string::npos)
        U_ASSERT_FALSE();
    else
        profile.resize(stored);
    if (profile.find("&K0") == std::string::npos)
        SendAtCommand("AT&K0\r", 127, 7500, result, false);
    SendAtCommandConfig("AT+KSREP=0\r", 7500, result, true);
    SendAtCommandConfig("AT+KSIMDET=0\r", 7500, result, false);
    SendAtCommandConfig("AT+CTZR=0\r", 7500, result, false);
    U_LogDebug(m_logModule, "ModemDeviceSierraHL8::Init() -> done\n");
}

void ModemDeviceSierraHL8::InitNeedingCodePin() {
    U_LogDebug(m_logModule, "ModemDeviceSierraHL8::InitNeedingCodePin()\n");
    AtCommandResult result;
    SendAtCommandConfig("AT+CTZR=0\r", 7500, result, false);
    ModemDeviceGPRS::InitNeedingCodePin();
    U_LogDebug(m_logModule, "ModemDeviceSierraHL8::InitNeedingCodePin() -> done\n");
}

} // namespace ModemManagerMod
