#include "devices/config/RemoteLinkService.h"

#include "foundation/utils/Exceptions.h"
#include "gateway/InstalledService.h"

#include <utility>

namespace platform {

namespace {

class NoRemoteLink : public RemoteLinkService {
public:
    void ApplyStrategyQuietly(unsigned, int) noexcept override {}
    void ApplyStrategiesOnAlarmQuietly() noexcept override {}
    void ApplyStrategy(unsigned, int) override { throw UtilsCpp::InvalidStateException("No remote link"); }
    std::string stopService(unsigned) override { return {}; }
};

} // namespace

std::shared_ptr<RemoteLinkService> RemoteLinkService::getInstance() {
    return InstalledService<RemoteLinkService>::get<NoRemoteLink>();
}

std::shared_ptr<RemoteLinkService> RemoteLinkService::install(std::shared_ptr<RemoteLinkService> link) {
    return InstalledService<RemoteLinkService>::swap(std::move(link));
}

} // namespace platform
