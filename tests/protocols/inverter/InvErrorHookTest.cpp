#include "protocols/inverter/InvDriver.h"

#include "devices/config/DeviceConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace inv_error_hook_test {

namespace {

class InvErrorHook : public testing::Test {
protected:
    InvErrorHook() : m_cwd(m_work.path()) {
        std::filesystem::create_directories("data");
        Device::DeviceCommunicationErrors::releaseInstance();
        m_device = std::make_shared<platform::DeviceConfig>();
        m_device->m_daqId.setId(4);
        m_device->m_name = "inv4";
    }
    ~InvErrorHook() override { Device::DeviceCommunicationErrors::releaseInstance(); }
    std::string errors() {
        return Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable()->toJson();
    }

    tolmtest::TempDir m_work;
    tolmtest::WorkingDirectory m_cwd;
    std::shared_ptr<platform::DeviceConfig> m_device;
};

TEST_F(InvErrorHook, LongDriverTextIsCutTo63Characters) {
    const std::string text(80, 'x');
    InvHal_AddError(&m_device, sidata::ERROR_TYPE_TIMEOUT, "%s", text.c_str());
    auto table = errors();
    EXPECT_NE(table.find(std::string(63, 'x') + "\""), std::string::npos) << table;
    EXPECT_EQ(table.find(std::string(64, 'x')), std::string::npos);
    EXPECT_TRUE(
        Device::DeviceCommunicationErrors::getConcreteInstance()->errorExists(m_device, sidata::ERROR_TYPE_TIMEOUT));
}

TEST_F(InvErrorHook, SameKindOfTheSameDeviceIsListedOnce) {
    InvHal_AddError(&m_device, sidata::ERROR_TYPE_CRC, "frame %d", 1);
    InvHal_AddError(&m_device, sidata::ERROR_TYPE_CRC, "frame %d", 2);
    InvHal_AddError(&m_device, sidata::ERROR_TYPE_OTHER, "other");
    EXPECT_EQ(Device::DeviceCommunicationErrors::getConcreteInstance()->deviceErrorCount(), 2u);
}

TEST_F(InvErrorHook, MissingDeviceOrFormatRecordsNothing) {
    tolmtest::AssertCapture asserts;
    InvHal_AddError(nullptr, sidata::ERROR_TYPE_CRC, "x");
    const char* none = nullptr;
    InvHal_AddError(&m_device, sidata::ERROR_TYPE_CRC, none);
    EXPECT_TRUE(asserts.contains("InvHal_AddError: Error devicePtr NULL!"));
    EXPECT_TRUE(asserts.contains("InvHal_AddError: Error errorMsg NULL!"));
    EXPECT_EQ(Device::DeviceCommunicationErrors::getConcreteInstance()->deviceErrorCount(), 0u);
}

} // namespace

} // namespace inv_error_hook_test
