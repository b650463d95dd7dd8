#include "platform/VornaProviders.h"

#include <mutex>
#include <utility>

namespace platform {

namespace {
std::mutex g_providersMutex;
VornaProviders g_providers;
} // namespace

VornaProviders installVornaProviders(VornaProviders providers) {
    std::lock_guard<std::mutex> lock(g_providersMutex);
    std::swap(g_providers, providers);
    return providers;
}

VornaProviders vornaProviders() {
    std::lock_guard<std::mutex> lock(g_providersMutex);
    return g_providers;
}

} // namespace platform
