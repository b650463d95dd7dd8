/*
 * Checks the configuration of the I/O device: its constant answers, the acquisition period it
 * reports and the lookup of its variables by name or tag. The period follows the DaqFileConfig
 * that is installed at the time of the call, so the tests install records and then ask devices
 * that belong to other ones. The lookup goes through the template that updateTemplate fetches from
 * the manager by definition-file name, so updateTemplate has to run before a lookup can find
 * anything.
 */
#include "devices/config/VornaDeviceConfig.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "foundation/json/JsonVal.h"
#include "support/AssertCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorna_device_config_test {

namespace {

using platform::VornaDeviceConfig;

class VornaDeviceConfigTest : public tolmtest::TemplateManagerBoard {
protected:
    // GoogleTest builds a new fixture for each test, so a record installed in one test does not
    // carry over. The test of the constants needs this, as it expects the period of an empty
    // installation.
    tolmtest::ScopedInstalledDaqConfig installed;
};

TEST_F(VornaDeviceConfigTest, UnboundDeviceAnswersItsConstants) {
    VornaDeviceConfig device("C01_IO.csv");
    EXPECT_EQ(device.getTemplate(), nullptr);
    EXPECT_EQ(device.getName(), "io");
    EXPECT_EQ(device.getInterface(), "zumlexVorna");
    EXPECT_EQ(device.getInterfaceType(), Common::InterfaceType::INTERFACE_TYPE_IO);
    EXPECT_EQ(device.getDataIndex(), 10000);
    EXPECT_EQ(device.getSlaveNumber(), 0);
    EXPECT_EQ(device.getTimeout(), 0);
    EXPECT_EQ(device.getSerialNumber(), "");
    EXPECT_EQ(device.getProtocolParameters()->m_type, UtilsCpp::JsonVal::TYPE_NULL);
    // Nothing installed yet: the period of a fresh record.
    EXPECT_EQ(device.getAcqPeriod(), 600);
    tolmtest::AssertCapture asserts;
    // Without a template the lookup gives null and raises one assert.
    EXPECT_EQ(device.getVariableForTagOrName({"analog1", true}), nullptr);
    EXPECT_EQ(asserts.count(), 1u);
}

// Every I/O device, also one of an older record a reader still holds, reports the period of the
// record installed now.
TEST_F(VornaDeviceConfigTest, PeriodFollowsTheInstalledRecord) {
    auto older = std::make_shared<platform::DaqFileConfig>();
    older->m_ioAcqPeriod = 300;
    older->postLoadFromJson();
    installed->setDaqConfig(older);
    // Keeps the device beyond the next installation, as a reader with an older record would.
    const auto olderDevice = older->m_ioDevice;
    ASSERT_NE(olderDevice, nullptr);
    EXPECT_EQ(olderDevice->getAcqPeriod(), 300);

    auto newer = std::make_shared<platform::DaqFileConfig>();
    newer->copyFrom(*older);
    newer->m_ioAcqPeriod = 60;
    // The newer record is not installed yet, so even its own device answers the 300 of the
    // installed one and not the 60 beside it.
    EXPECT_EQ(newer->m_ioDevice->getAcqPeriod(), 300);
    installed->setDaqConfig(newer);
    EXPECT_EQ(olderDevice->getAcqPeriod(), 60);
    EXPECT_EQ(newer->m_ioDevice->getAcqPeriod(), 60);

    // The installed record is changed in place, so the new value counts without another
    // installation. The period comes back with its low 32 bits only: 4294967301 - 4294967296 = 5.
    newer->m_ioAcqPeriod = (1LL << 32) + 5;
    EXPECT_EQ(olderDevice->getAcqPeriod(), 5);
}

TEST_F(VornaDeviceConfigTest, VariableLookupByNameOrTag) {
    // Two inputs whose name and tag are crossed: a name key must never match a tag and the other
    // way round.
    auto ioTemplate = std::make_shared<platform::SiTemplateVorna>("C01_IO.csv");
    // Input 0 is named A and tagged B, input 1 the reverse. The key A as a name must therefore
    // give input 0, and the key A as a tag input 1.
    ioTemplate->m_ioConfig[0]->m_name = "A";
    ioTemplate->m_ioConfig[0]->m_tag = "B";
    ioTemplate->m_ioConfig[1]->m_name = "B";
    ioTemplate->m_ioConfig[1]->m_tag = "A";
    ioTemplate->postLoadFromJson();
    auto file = std::make_shared<si::SiIoFile>();
    file->setLocalConfig(ioTemplate);
    manager().updateTemplate(file);

    VornaDeviceConfig device("C01_IO.csv");
    device.updateTemplate();
    // This compares pointers: the device shares the very template handed to the manager and does
    // not hold an equal copy.
    ASSERT_EQ(device.getTemplateVorna(), ioTemplate);
    EXPECT_EQ(device.getTemplate(), ioTemplate);
    struct Case {
        si::TagOrVarName key;
        std::shared_ptr<io::IoConfig> found;
    };
    // The second member of a key is true for a name and false for a tag. The lower-case a finds
    // nothing, so the comparison is case-sensitive.
    const std::vector<Case> cases = {
        {{"A", true}, ioTemplate->m_ioConfig[0]},
        {{"A", false}, ioTemplate->m_ioConfig[1]},
        {{"B", true}, ioTemplate->m_ioConfig[1]},
        {{"B", false}, ioTemplate->m_ioConfig[0]},
        {{"C", true}, nullptr},
        {{"a", true}, nullptr},
    };
    for (const Case& c : cases) {
        const auto variable = device.getVariableForTagOrName(c.key);
        if (!c.found) {
            EXPECT_EQ(variable, nullptr) << c.key.name;
            continue;
        }
        ASSERT_NE(variable, nullptr) << c.key.name;
        EXPECT_EQ(variable->getName(), c.found->m_name) << c.key.name << c.key.isVarName;
        // The index ties the variable to its input, beyond the name that was checked before.
        EXPECT_EQ(variable->getDataIndex(), c.found->m_index) << c.key.name << c.key.isVarName;
    }
    // The capture starts after the table, so the count covers this one lookup alone.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(device.getVariableForTagOrName({"", true}), nullptr);
    EXPECT_EQ(asserts.count(), 1u);

    // Another definition-file name gets a template of its own, made by the manager.
    VornaDeviceConfig other("C01_other_IO.csv");
    other.updateTemplate();
    ASSERT_NE(other.getTemplateVorna(), nullptr);
    EXPECT_EQ(other.getTemplateVorna()->m_ioFileName, "C01_other_IO.csv");
}

} // namespace

} // namespace vorna_device_config_test
