#include "network/modem/ModemDeviceTelitUE910.h"

namespace ModemManagerMod {

std::string ModemDeviceTelitUE910::GetCID() {
    AtCommandResult result;
    return SendAtCommandAndCleanResponseManagingPrefix("AT#CCID\r", 255, 1000, result, "#CCID: ", true, false);
}

} // namespace ModemManagerMod
