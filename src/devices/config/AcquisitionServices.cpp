#include "devices/config/AcquisitionServices.h"

#include "gateway/Mutex.h"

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

constinit Mutex s_mutex{Mutex::MUTEX_TYPE_PLAIN};

// Guarded by s_mutex; empty stands for the object that does nothing.
template <typename Service> std::shared_ptr<Service>& installed() {
    static std::shared_ptr<Service> service;
    return service;
}

template <typename Service, typename None> std::shared_ptr<Service> current() {
    {
        LockScope lock(s_mutex);
        if (installed<Service>())
            return installed<Service>();
    }
    static const std::shared_ptr<Service> none = std::make_shared<None>();
    return none;
}

template <typename Service> std::shared_ptr<Service> swapIn(std::shared_ptr<Service> service) {
    LockScope lock(s_mutex);
    installed<Service>().swap(service);
    return service;
}

} // namespace

std::shared_ptr<DeviceDataStore> DeviceDataStore::getInstance() {
    return current<DeviceDataStore, NoDataStore>();
}

std::shared_ptr<DeviceDataStore> DeviceDataStore::install(std::shared_ptr<DeviceDataStore> store) {
    return swapIn(std::move(store));
}

std::shared_ptr<InstalledDaqConfigSource> InstalledDaqConfigSource::getInstance() {
    return current<InstalledDaqConfigSource, NoDaqConfig>();
}

std::shared_ptr<InstalledDaqConfigSource>
InstalledDaqConfigSource::install(std::shared_ptr<InstalledDaqConfigSource> source) {
    return swapIn(std::move(source));
}

} // namespace platform
