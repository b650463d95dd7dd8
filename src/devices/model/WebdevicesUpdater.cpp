#include "devices/model/WebdevicesUpdater.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace Devices {

namespace {

class SilentUpdater : public WebdevicesUpdater {
public:
    void addTemplate(std::shared_ptr<si::SiTemplate>) override {}
    void delTemplate(std::string) override {}
    void addCategory(std::string, std::string) override {}
    void addManufacturer(std::string, std::string) override {}
    void addDevice(std::shared_ptr<WebDeviceParams>) override {}
    void delDevice(std::string) override {}
};

} // namespace

std::shared_ptr<WebdevicesUpdater> WebdevicesUpdater::getInstance() {
    return InstalledService<WebdevicesUpdater>::get<SilentUpdater>();
}

std::shared_ptr<WebdevicesUpdater> WebdevicesUpdater::install(std::shared_ptr<WebdevicesUpdater> updater) {
    return InstalledService<WebdevicesUpdater>::swap(std::move(updater));
}

} // namespace Devices
