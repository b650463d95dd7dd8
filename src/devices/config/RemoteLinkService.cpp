#include "devices/config/RemoteLinkService.h"

#include "gateway/Mutex.h"

namespace platform {

namespace {

class NoRemoteLink : public RemoteLinkService {
public:
    void ApplyStrategyQuietly(unsigned, int) noexcept override {}
};

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the link that does nothing.
std::shared_ptr<RemoteLinkService>& Installed() {
    static std::shared_ptr<RemoteLinkService> link;
    return link;
}

} // namespace

std::shared_ptr<RemoteLinkService> RemoteLinkService::getInstance() {
    {
        LockScope lock(s_mutex);
        if (Installed())
            return Installed();
    }
    static const std::shared_ptr<RemoteLinkService> none = std::make_shared<NoRemoteLink>();
    return none;
}

std::shared_ptr<RemoteLinkService> RemoteLinkService::install(std::shared_ptr<RemoteLinkService> link) {
    LockScope lock(s_mutex);
    Installed().swap(link);
    return link;
}

} // namespace platform
