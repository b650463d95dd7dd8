#include "platform/VornaProviders.h"

#include <mutex>
#include <stdexcept>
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

std::shared_ptr<hal::Hal> CreateInverterLayer(const VornaProviders& providers, const std::string& protocol,
                                              std::shared_ptr<Device::Serial> serial) {
    if (!providers.makeInverterLayer)
        throw std::runtime_error("Unknown protocol");
    auto layer = providers.makeInverterLayer(protocol, std::move(serial));
    if (!layer)
        throw std::runtime_error("Unknown protocol");
    return layer;
}

} // namespace platform
