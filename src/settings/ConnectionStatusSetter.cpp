#include "settings/ConnectionStatusSetter.h"

#include <atomic>

namespace RSI2Mod {

namespace {

std::atomic<ConnectionStatusSetter*> g_setter{nullptr};

} // namespace

ConnectionStatusSetter* InstallConnectionStatusSetter(ConnectionStatusSetter* setter) {
    return g_setter.exchange(setter);
}

void ReportConnectionStatus(unsigned id, RSI2_Status status) {
    if (ConnectionStatusSetter* setter = g_setter.load())
        setter->SetConnectionStatus(id, status);
}

} // namespace RSI2Mod
