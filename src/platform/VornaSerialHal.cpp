#include "platform/Vorna.h"

#include "foundation/base/Log.h"

namespace platform {

void Vorna::setSerialHal(int port, std::string protocol) {
    U_LogWarning(m_logModule, "Vorna: port %d left without a layer for %s\n", port, protocol.c_str());
}

} // namespace platform
