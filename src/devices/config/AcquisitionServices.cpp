#include "devices/config/AcquisitionServices.h"

#include "gateway/InstalledService.h"

#include <utility>

namespace platform {

namespace {

class NoDataStore : public DeviceDataStore {
public:
    void updateDevices(std::shared_ptr<DaqFileConfig>) override {}
};

class NoDaqConfig : public InstalledDaqConfigSource {
public:
    std::shared_ptr<DaqFileConfig> getDaqConfig() override { return nullptr; }
};

} // namespace

std::shared_ptr<DeviceDataStore> DeviceDataStore::getInstance() {
    return InstalledService<DeviceDataStore>::get<NoDataStore>();
}

std::shared_ptr<DeviceDataStore> DeviceDataStore::install(std::shared_ptr<DeviceDataStore> store) {
    return InstalledService<DeviceDataStore>::swap(std::move(store));
}

std::shared_ptr<InstalledDaqConfigSource> InstalledDaqConfigSource::getInstance() {
    return InstalledService<InstalledDaqConfigSource>::get<NoDaqConfig>();
}

std::shared_ptr<InstalledDaqConfigSource>
InstalledDaqConfigSource::install(std::shared_ptr<InstalledDaqConfigSource> source) {
    return InstalledService<InstalledDaqConfigSource>::swap(std::move(source));
}

} // namespace platform
