#include "network/modem/ModemDeviceDefault.h"

#include "foundation/base/Assert.h"

namespace ModemManagerMod {

void ModemDeviceDefault::Init() {
    InitInterfaceAt();
    AtCommandResult result;
    SendAtCommandConfig("AT+CMEE=1\r", 2000, result, false);
    if (!result.success)
        U_ASSERT(result.success);
}

} // namespace ModemManagerMod
