/*
 * Checks the two process-wide access points for the device store and the installed configuration,
 * first with their defaults, then with scoped replacements. The single test keeps the default
 * store, installs both replacements in an inner block and compares again after it closes. Code
 * under test reaches them through the same getInstance calls, so the block must end before the
 * last checks.
 */
#include "devices/config/AcquisitionServices.h"

#include "devices/config/DaqFileConfig.h"
#include "support/RecordingDeviceDataStore.h"

#include <gtest/gtest.h>

#include <memory>

namespace acquisition_services_test {

namespace {

using platform::DaqFileConfig;
using platform::DeviceDataStore;
using platform::InstalledDaqConfigSource;

// Before the shell installs the modules, callers still get an object to call, and a scoped
// install leaves the process as it found it.
TEST(AcquisitionServicesTest, InstallPointsHaveDefaultsAndRestore) {
    const auto before = DeviceDataStore::getInstance();
    ASSERT_NE(before, nullptr);
    before->updateDevices(std::make_shared<DaqFileConfig>());
    ASSERT_NE(InstalledDaqConfigSource::getInstance(), nullptr);
    EXPECT_EQ(InstalledDaqConfigSource::getInstance()->getDaqConfig(), nullptr);
    {
        tolmtest::ScopedDeviceDataStore store;
        tolmtest::ScopedInstalledDaqConfig file;
        auto config = std::make_shared<DaqFileConfig>();
        file->setDaqConfig(config);
        // One refusal serves one call: the first update throws, the second passes, and both are
        // recorded, which gives 2 records.
        store->refuseNext(1);
        EXPECT_THROW(DeviceDataStore::getInstance()->updateDevices(config), std::runtime_error);
        DeviceDataStore::getInstance()->updateDevices(config);
        EXPECT_EQ(store->records().size(), 2u);
        EXPECT_EQ(InstalledDaqConfigSource::getInstance()->getDaqConfig(), config);
    }
    EXPECT_EQ(DeviceDataStore::getInstance(), before);
    EXPECT_EQ(InstalledDaqConfigSource::getInstance()->getDaqConfig(), nullptr);
}

} // namespace

} // namespace acquisition_services_test
