/*
 * Exercises an inverter template from creation to use: its parameters are checked against a
 * device, its variables are handed out as Modbus headers, and a V1 definition text is loaded into
 * it. Validation takes a connection built on a recording log and the device, whose brand fields it
 * reads and may fill in, so the tests look at the result, the log and the fields together. The
 * template maker is static state of SiTemplateConfig, so the test that installs one also takes it
 * out again.
 */
#include "protocols/inverter/InvTemplate.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/ModelFields.h"
#include "devices/model/SiVariableHeaderModbus.h"
#include "devices/model/V1DefinitionFile.h"
#include "support/AssertCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace inv_template_test {

namespace {

using Modbus::InvTemplate;

TEST(InvTemplate, MissingTimeOutGetsTheFamilysDefaultAndAMissingBusIsRefused) {
    struct Case {
        const char* protocol;
        long long bus;
        long long scanDelay;
        bool ok;
        const char* line; // "" none
        long long scanDelayAfter;
    };
    // Here -1 means not configured, while bus 0 is a real value. The missing bus of DELTA ends the
    // check before the time-out is examined: one line is logged and the scan delay stays -1.
    const Case cases[] = {
        {"SMANET", 0, -1, true, "Invalid value () for Inverter3_Timeout. Using default value (3000)", 3000},
        {"KACO", 1, -1, true, "Invalid value () for Inverter3_Timeout. Using default value (1000)", 1000},
        {"DELTA", -1, -1, false, "Invalid value () for Inverter3_Bus. Using default value (0)", -1},
        {"SOLARMAX", 2, 1500, true, "", 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        InvTemplate t("inv.csv", "Inverters", "Acme", "M1", c.protocol, true);
        platform::DeviceConfig device;
        // The id becomes part of the setting names in the log, hence Inverter3_Bus and
        // Inverter3_Timeout.
        device.m_daqId.setId(3);
        // This points into the device, so reading it after the validation shows the default that
        // was written back.
        platform::DeviceInvFields* fields = device.findBrand(c.protocol);
        ASSERT_NE(fields, nullptr);
        fields->m_bus = c.bus;
        fields->m_scanDelay = c.scanDelay;
        auto status = std::make_shared<tolmtest::RecordingStatusLog>();
        EXPECT_EQ(t.validateProtocolParameters(std::make_shared<tolmtest::OfflineConnection>(status), &device), c.ok);
        if (*c.line) {
            ASSERT_EQ(status->lines().size(), 1u);
            EXPECT_EQ(status->lines()[0].text, c.line);
            EXPECT_EQ(status->lines()[0].level, 5);
        } else {
            EXPECT_TRUE(status->lines().empty());
        }
        EXPECT_EQ(fields->m_scanDelay, c.scanDelayAfter);
    }
}

// An unknown protocol raises an assertion in the constructor, yet the object is still built. The
// capture therefore has to exist before the template, and the later validation must refuse on its
// own.
TEST(InvTemplate, DeviceWithoutTheTemplatesProtocolIsRefused) {
    tolmtest::AssertCapture asserts;
    InvTemplate t("inv.csv", "Inverters", "Acme", "M1", "FOO", true);
    EXPECT_TRUE(asserts.contains("Common::isProtocolInv(m_protocolName, true)"));
    platform::DeviceConfig device;
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    EXPECT_FALSE(t.validateProtocolParameters(std::make_shared<tolmtest::OfflineConnection>(status), &device));
    ASSERT_EQ(status->lines().size(), 1u);
    EXPECT_EQ(status->lines()[0].text, "No protocol defined in inv.csv");
}

TEST(InvTemplate, InvalidTemplateGivesNoHeadersAndWebEditChangesNothing) {
    auto def = std::make_shared<Modbus::DefVariable2>();
    def->m_name = "P";
    def->m_info1 = "1";
    InvTemplate invalid("inv.csv", "Inverters", "Acme", "M1", "SMANET", false);
    // The same definition goes into both templates, so only the validity flag can explain why one
    // gives no header and the other gives one.
    invalid.setVariables({def});
    EXPECT_FALSE(invalid.isValid());
    EXPECT_TRUE(invalid.getVariableHeadersModbus().empty());

    InvTemplate valid("inv.csv", "Inverters", "Acme", "M1", "SMANET", true);
    valid.setVariables({def});
    ASSERT_EQ(valid.getVariableHeadersModbus().size(), 1u);
    EXPECT_EQ(valid.getVariableHeadersModbus()[0]->getName(), "P");

    platform::ModelFields model;
    EXPECT_EQ(valid.updateTemplateFromWeb(model), si::NOT_WEB_EDITABLE);
    EXPECT_EQ(valid.m_templateName, "M1");
    EXPECT_EQ(valid.getNbOfVariables(), 1u);
}

TEST(InvTemplate, V1LoadRefreshesTheJsonFormAndMakesTheTemplateValid) {
    // The first row gives the protocol, folder, maker and model, the second one variable. The
    // template below starts with a file name only, so its KACO protocol can come only from this
    // text.
    std::istringstream text("KACO;Inverters;Acme;K1\n0;35;2;U16;;Power;tp;1;0;W;4\n");
    auto tree = si::convertV1CsvStreamToJsonVal(text, false);
    ASSERT_TRUE(tree);
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    InvTemplate t("k1.csv");
    ASSERT_TRUE(t.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(status), tree))
        << testing::PrintToString(status->texts());
    EXPECT_TRUE(t.isValid());
    EXPECT_EQ(t.getProtocolName(), "KACO");
    ASSERT_EQ(t.getNbOfVariables(), 1u);
    ASSERT_TRUE(t.m_variables);
    EXPECT_EQ(t.m_variables->m_items.size(), 1u);
}

TEST(InvTemplate, InstalledMakerBuildsInverterTemplates) {
    InvTemplate::installTemplateMaker();
    // The protocol is given in lower case here, so the choice of the inverter family must not
    // depend on case.
    auto made = platform::SiTemplateConfig::createTemplate("d.csv", "delta");
    EXPECT_NE(std::dynamic_pointer_cast<InvTemplate>(made), nullptr);
    // Removing the maker leaves nothing to build inverter templates with: createTemplate then
    // returns null instead of a template of another kind.
    platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Inverter, nullptr);
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(platform::SiTemplateConfig::createTemplate("d.csv", "DELTA"), nullptr);
}

} // namespace

} // namespace inv_template_test
