#include "app/SmsWhiteList.h"

#include "foundation/utils/Exceptions.h"
#include "network/modem/WhiteList.h"
#include "settings/ModemConfig.h"
#include "support/DeviceFileBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sms_white_list_test {

namespace {

using platform::ModemConfig;

// The modem settings on a sandbox device file fill the process's white list; every test leaves
// the list empty, as the process starts.
class SmsWhiteListSettingsTest : public tolmtest::DeviceFileBoard {
protected:
    SmsWhiteListSettingsTest() { file->loadConfig(); }
    ~SmsWhiteListSettingsTest() override { ModemManagerMod::sharedWhiteList()->Clear(); }

    std::shared_ptr<ModemConfig> withList(const std::vector<std::string>& numbers) {
        auto record = std::make_shared<ModemConfig>(*file->getModemConfig());
        record->setWhiteList(numbers);
        return record;
    }

    static bool allowed(const std::string& number) { return Tolm2Fw::SmsWhiteList::getInstance()->IsAllowed(number); }
};

TEST_F(SmsWhiteListSettingsTest, RegisteringHandsTheRecordInForceAtOnce) {
    ModemManagerMod::sharedWhiteList()->Replace({"+33600000009"});
    Tolm2Fw::RegisterWhiteListSettings(*file);
    // The default record lists nobody: what was there before goes.
    EXPECT_FALSE(allowed("+33600000009"));
}

TEST_F(SmsWhiteListSettingsTest, EveryNewRecordReplacesTheList) {
    Tolm2Fw::RegisterWhiteListSettings(*file);
    file->setModemConfig(withList({"+33600000001", "+33600000002"}));
    EXPECT_TRUE(allowed("+33600000001"));
    EXPECT_TRUE(allowed("+33600000002"));
    // Byte for byte: no other spelling of the same line, no prefix.
    for (const char* other : {"33600000001", "+336000000010", "+3360000000", "0600000001", ""})
        EXPECT_FALSE(allowed(other)) << other;

    file->setModemConfig(withList({"+33600000003"}));
    EXPECT_FALSE(allowed("+33600000001"));
    EXPECT_TRUE(allowed("+33600000003"));

    file->setModemConfig(withList({}));
    EXPECT_FALSE(allowed("+33600000003"));
}

TEST_F(SmsWhiteListSettingsTest, ARefusedRecordLeavesTheListInForce) {
    Tolm2Fw::RegisterWhiteListSettings(*file);
    file->setModemConfig(withList({"+33600000001"}));
    EXPECT_THROW(file->setModemConfig(withList({"0600000002"})), UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(allowed("+33600000001"));
    EXPECT_FALSE(allowed("0600000002"));
}

TEST_F(SmsWhiteListSettingsTest, TheStoredSettingsFillTheListWhenLoaded) {
    file->setModemConfig(withList({"+33600000001"}));
    // A fresh start: the list is empty until the stored settings are loaded.
    ModemManagerMod::sharedWhiteList()->Clear();
    tolmtest::DeviceFileReader restarted;
    Tolm2Fw::RegisterWhiteListSettings(restarted);
    EXPECT_FALSE(allowed("+33600000001"));
    restarted.loadConfig();
    EXPECT_TRUE(allowed("+33600000001"));
}

} // namespace

} // namespace sms_white_list_test
