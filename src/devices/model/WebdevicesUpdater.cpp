#include "devices/model/WebdevicesUpdater.h"

#include "gateway/Mutex.h"

namespace Devices {

namespace {

class SilentUpdater : public WebdevicesUpdater {
public:
    void addTemplate(std::shared_ptr<si::SiTemplate>) override {}
    void addCategory(std::string, std::string) override {}
    void addManufacturer(std::string, std::string) override {}
};

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the silent updater.
std::shared_ptr<WebdevicesUpdater>& installed() {
    static std::shared_ptr<WebdevicesUpdater> updater;
    return updater;
}

std::shared_ptr<WebdevicesUpdater> silent() {
    static const std::shared_ptr<WebdevicesUpdater> updater = std::make_shared<SilentUpdater>();
    return updater;
}

} // namespace

std::shared_ptr<WebdevicesUpdater> WebdevicesUpdater::getInstance() {
    {
        LockScope lock(s_mutex);
        if (installed())
            return installed();
    }
    return silent();
}

std::shared_ptr<WebdevicesUpdater> WebdevicesUpdater::install(std::shared_ptr<WebdevicesUpdater> updater) {
    LockScope lock(s_mutex);
    installed().swap(updater);
    return updater;
}

} // namespace Devices
