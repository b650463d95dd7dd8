// A data store of its own for one run of a benchmark: the process's data manager, alarms manager
// and device-status table made anew in a temporary working directory ("./data/config" and the
// directories asked for), and released again when the run ends. The benchmarks of one executable
// run in a shuffled order: a store kept from run to run would hold whatever devices and files
// another benchmark left in it. Header only; the executable builds the test support's TempDir in.
#pragma once

#include "data/AlarmsManager.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/links/DeviceStatusArray.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolmbench {

class FreshDataStore {
public:
    explicit FreshDataStore(const std::vector<std::string>& directories = {}) : m_cwd(m_dir.path()) {
        std::filesystem::create_directories("data/config");
        for (const std::string& directory : directories)
            std::filesystem::create_directories(directory);
        Release();
    }
    ~FreshDataStore() { Release(); }
    FreshDataStore(const FreshDataStore&) = delete;
    FreshDataStore& operator=(const FreshDataStore&) = delete;

    static sidata::DataManager& data() { return *sidata::DataManager::getConcreteInstance(); }

    // The store's configured devices become `devices`, as a configuration update sets them.
    template <class Devices> void configure(const Devices& devices) {
        auto daq = std::make_shared<platform::DaqFileConfig>();
        for (const auto& device : devices)
            daq->m_devices.push_back(device);
        data().updateDevices(daq);
    }

private:
    static void Release() {
        sidata::DataManager::releaseInstance();
        sidata::AlarmsManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }

    tolmtest::TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
};

} // namespace tolmbench
