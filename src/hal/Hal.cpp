#include "hal/Hal.h"

namespace hal {

Hal::Hal(int logModule) : m_logModule(logModule), m_halId(reinterpret_cast<uintptr_t>(this)) {}

std::string Hal::getProtocolName() const {
    return m_protocolName;
}

bool Hal::hasProtocol(std::string_view name) const {
    return name == getProtocolName();
}

} // namespace hal
