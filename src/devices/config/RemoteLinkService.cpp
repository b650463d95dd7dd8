#include "devices/config/RemoteLinkService.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace platform {

namespace {

class NoRemoteLink : public RemoteLinkService {
public:
    void ApplyStrategyQuietly(unsigned, int) noexcept override {}
    void ApplyStrategiesOnAlarmQuietly() noexcept override {}
};

} // namespace

std::shared_ptr<RemoteLinkService> RemoteLinkService::getInstance() {
    return InstalledService<RemoteLinkService>::get<NoRemoteLink>();
}

std::shared_ptr<RemoteLinkService> RemoteLinkService::install(std::shared_ptr<RemoteLinkService> link) {
    return InstalledService<RemoteLinkService>::swap(std::move(link));
}

} // namespace platform
