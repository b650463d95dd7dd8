// The scheduler of the connections to the remote servers.
#pragma once

#include "foundation/utils/Event.h"
#include "gateway/Singleton.h"

namespace RSI2Mod {

class RSI2 : public Singleton<RSI2> {
public:
    // Throws UtilsCpp::SystemException when the wake-up event cannot be created; the singleton
    // is then not published and the next use tries again.
    RSI2() = default;

private:
    UtilsCpp::Event m_event;
};

} // namespace RSI2Mod
