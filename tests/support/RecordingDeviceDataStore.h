// A data store that records every acquisition record it is handed and can be told to refuse
// the next ones, and a device acquisition file whose installed record the test sets. The Scoped
// forms install one for the life of a test and put the previous one back. Header only.
#pragma once

#include "devices/config/AcquisitionServices.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolmtest {

class RecordingDeviceDataStore : public platform::DeviceDataStore {
public:
    void updateDevices(std::shared_ptr<platform::DaqFileConfig> config) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back(config);
        if (m_refusals > 0) {
            --m_refusals;
            throw std::runtime_error("device table refused");
        }
    }
    // The records handed so far, refused ones included, in call order.
    std::vector<std::shared_ptr<platform::DaqFileConfig>> records() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    // The next `count` calls throw std::runtime_error after being recorded.
    void refuseNext(int count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refusals = count;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<platform::DaqFileConfig>> m_records;
    int m_refusals = 0;
};

class FakeInstalledDaqConfig : public platform::InstalledDaqConfigSource {
public:
    std::shared_ptr<platform::DaqFileConfig> getDaqConfig() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_config;
    }
    void setDaqConfig(std::shared_ptr<platform::DaqFileConfig> config) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_config = std::move(config);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<platform::DaqFileConfig> m_config;
};

// Installs a fresh `Fake` through `Service::install` and puts the previous one back.
template <typename Service, typename Fake> class ScopedService {
public:
    ScopedService() : m_fake(std::make_shared<Fake>()), m_previous(Service::install(m_fake)) {}
    ~ScopedService() { (void)Service::install(m_previous); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

    Fake& operator*() const { return *m_fake; }
    Fake* operator->() const { return m_fake.get(); }

private:
    std::shared_ptr<Fake> m_fake;
    std::shared_ptr<Service> m_previous;
};

using ScopedDeviceDataStore = ScopedService<platform::DeviceDataStore, RecordingDeviceDataStore>;
using ScopedInstalledDaqConfig = ScopedService<platform::InstalledDaqConfigSource, FakeInstalledDaqConfig>;

} // namespace tolmtest
