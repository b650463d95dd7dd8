/*
 * Exercises the logic that SiDevice and SiVariable keep in the base class, and the ActionFlags
 * predicates, with small fakes filling in the abstract methods. FakeDevice hands out whatever its
 * tmpl pointer holds, so a test steers the device by setting that pointer or by changing the
 * FakeTemplate behind it. FakeVariable builds its own FakeHeader; the type, names and flags come
 * through that header, while the text and validity belong to the variable. The table tests print
 * the failing case after the comparison.
 */
#include "devices/model/SiDevice.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiVariable.h"
#include "support/AssertCapture.h"

#include "foundation/json/JsonVal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace si_model_test {

namespace {

using Common::VariableType2;

// The texts all differ from one another, so a device getter that forwards to the wrong template
// method fails on its value. Only category and valid can be changed, and they are read at call
// time, so a test may alter them after handing the template to a device.
class FakeTemplate : public si::SiTemplate {
public:
    std::string category = "Meter";
    bool valid = true;

    std::string getWebIndex() override { return "_web"; }
    std::string getDefinitionFileName() override { return "def.csv"; }
    std::string getTemplateName() override { return "PM1"; }
    std::string getCategoryWebIndex() override { return "_cat"; }
    std::string getManufacturerWebIndex() override { return "_acme"; }
    std::string getProtocolName() override { return "modbusRTU"; }
    std::string getCategoryName() override { return category; }
    std::string getManufacturerName() override { return "Acme"; }
    std::string getModelName() override { return "PM1 model"; }
    std::shared_ptr<UtilsCpp::JsonVal> getTemplateParams() override { return nullptr; }
    bool isLocalModel() override { return false; }
    bool isValid() override { return valid; }
    bool isWebCanEditTemplate() override { return false; }
    bool isWebCanCreateDevice() override { return true; }
    bool isWebCanDeleteDevice() override { return true; }
    std::vector<std::shared_ptr<si::SiVariableHeader>> getVariableHeaders() const override { return {}; }
};

// tmpl starts as a null pointer, so a fresh device has no template until a test assigns one.
class FakeDevice : public si::SiDevice {
public:
    std::shared_ptr<si::SiTemplate> tmpl;

    // Does nothing, so the template assigned by a test stays in place.
    void updateTemplate() override {}
    std::shared_ptr<si::SiTemplate> getTemplate() const override { return tmpl; }
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolParameters() override { return nullptr; }
    int getDataIndex() override { return 3; }
    std::string getName() const override { return "dev"; }
    int getAcqPeriod() override { return 60; }
    int getSlaveNumber() override { return 1; }
    int getTimeout() const override { return 1000; }
    std::string getInterface() override { return "0"; }
    Common::InterfaceType getInterfaceType() const override { return Common::InterfaceType::INTERFACE_TYPE_SERIAL_1; }
};

class FakeHeader : public si::SiVariableHeader {
public:
    explicit FakeHeader(VariableType2 kind) : m_kind(kind) {}
    std::string getName() const override { return "P"; }
    std::string getTag() override { return "p"; }
    long long getDataIndex() override { return 7; }
    VariableType2 getType() const override { return m_kind; }
    std::string getUnit() override { return "W"; }
    bool isAggregated() override { return true; }
    bool isOnChangeAlarmImmediate() override { return false; }
    bool isOnChangeAlarmDelayed() override { return true; }
    bool isIgnored() override { return false; }
    bool isParameter() override { return false; }
    bool isVariable67() const override { return true; }

private:
    VariableType2 m_kind;
};

// One text serves as both the raw and the string value, so a single expected result can check the
// two shortening getters.
class FakeVariable : public si::SiVariable {
public:
    FakeVariable(VariableType2 kind, std::string text, bool valid)
        : si::SiVariable(std::make_shared<FakeHeader>(kind)), m_text(std::move(text)) {
        // m_validValue is a member of the base class, so it cannot stand in the initializer list
        // and is set in the body.
        m_validValue = valid;
    }
    bool isNull() const override { return false; }
    int64_t getTimestamp() const override { return 0; }
    std::string getRawValue() const override { return m_text; }
    std::string getStringValue() const override { return m_text; }
    double getRawDoubleValue() const override { return 0; }
    double getDoubleValue() const override { return 0; }
    std::vector<uint8_t> getRawValueAsBinBuffer() const override { return {}; }

private:
    std::string m_text;
};

// Validity is worked out at each call: no template gives false, a valid one true, and flipping the
// flag on the same shared template gives false again.
TEST(SiDevice, ValidOnlyWithAValidTemplate) {
    FakeDevice device;
    EXPECT_FALSE(device.isValid());
    auto tmpl = std::make_shared<FakeTemplate>();
    device.tmpl = tmpl;
    EXPECT_TRUE(device.isValid());
    tmpl->valid = false;
    EXPECT_FALSE(device.isValid());
}

TEST(SiDevice, AnswersFromItsTemplate) {
    FakeDevice device;
    device.tmpl = std::make_shared<FakeTemplate>();
    EXPECT_EQ(device.getTemplateWebIndex(), "_web");
    EXPECT_EQ(device.getCategoryWebIndex(), "_cat");
    EXPECT_EQ(device.getManufactuerWebIndex(), "_acme");
    EXPECT_EQ(device.getProtocolName(), "modbusRTU");
    EXPECT_EQ(device.getManufacturerName(), "Acme");
    EXPECT_EQ(device.getModelName(), "PM1 model");
    // FakeDevice does not override the serial number, so the empty text is the base class's own
    // answer. The interface text likewise comes from the device and not from the template.
    EXPECT_EQ(device.getSerialNumber(), "");
    EXPECT_EQ(device.getInterfaceTypeString(), "serial0");
}

TEST(SiDevice, WithoutTemplateTheTemplateAnswersAreEmptyAfterAnAssertion) {
    FakeDevice device;
    // Created before the first getter, so that its count covers the three calls, one assertion for
    // each.
    tolmtest::AssertCapture asserts;
    EXPECT_EQ(device.getProtocolName(), "");
    EXPECT_EQ(device.getCategoryName(), "");
    EXPECT_EQ(device.getRestCategoryName(), "");
    // Stops the test when the count is wrong, because the next line reads the first message.
    ASSERT_EQ(asserts.count(), 3u);
    EXPECT_NE(asserts.messages()[0].find("getTemplate()"), std::string::npos) << asserts.messages()[0];
}

// The match ignores case but takes the whole text: "INVERTER" becomes "Inverter", while "Inverter
// " with its trailing blank and "Meters" come back unchanged.
TEST(SiDevice, RestCategoryNameRespellsThreeCategories) {
    const struct {
        const char* category;
        const char* rest;
    } cases[] = {
        {"meter", "Meter"}, {"INVERTER", "Inverter"},   {"io", "Io"}, {"Meters", "Meters"}, {"Weather", "Weather"},
        {"", ""},           {"Inverter ", "Inverter "},
    };
    FakeDevice device;
    auto tmpl = std::make_shared<FakeTemplate>();
    device.tmpl = tmpl;
    for (const auto& c : cases) {
        tmpl->category = c.category;
        EXPECT_EQ(device.getRestCategoryName(), c.rest) << c.category;
    }
}

// A text is shortened only if the value is valid, its type is numeric and it ends in a dot and six
// zeros. So "230.000000" gives "230", while "12.00" has too few zeros and "000000" has no dot. A
// bit field counts as numeric; a string and an IPv4 address do not, whatever their text looks
// like.
TEST(SiVariable, ShortensWholeNumbersOfValidNumericValuesOnly) {
    const struct {
        VariableType2 kind;
        bool valid;
        const char* text;
        const char* nicely;
    } cases[] = {
        {Common::VAR2_FLOAT64, true, "230.000000", "230"},
        {Common::VAR2_INT32, true, "-3.000000", "-3"},
        {Common::VAR2_FLOAT32, true, "12.500000", "12.500000"},
        {Common::VAR2_FLOAT32, true, "12.00", "12.00"},
        {Common::VAR2_BITFIELD, true, "1.000000", "1"},
        {Common::VAR2_UINT16, true, "000000", "000000"},
        {Common::VAR2_UINT16, true, "1.5.000000", "1"},
        {Common::VAR2_FLOAT64, false, "NaN", "NaN"},
        {Common::VAR2_FLOAT64, false, "230.000000", "230.000000"},
        {Common::VAR2_STRING, true, "1.000000", "1.000000"},
        {Common::VAR2_IPV4, true, "10.0.0.000000", "10.0.0.000000"},
    };
    for (const auto& c : cases) {
        FakeVariable variable(c.kind, c.text, c.valid);
        EXPECT_EQ(variable.getRawValueNicely(), c.nicely) << c.text;
        EXPECT_EQ(variable.getStringValueNicely(), c.nicely) << c.text;
    }
}

TEST(SiVariable, ForwardsTheHeaderAndKeepsItsOwnFlags) {
    FakeVariable variable(Common::VAR2_UINT16, "1", true);
    EXPECT_EQ(variable.getName(), "P");
    EXPECT_EQ(variable.getTag(), "p");
    EXPECT_EQ(variable.getDataIndex(), 7);
    EXPECT_EQ(variable.getType(), Common::VAR2_UINT16);
    EXPECT_EQ(variable.getUnit(), "W");
    EXPECT_TRUE(variable.isAggregated());
    EXPECT_TRUE(variable.isOnChangeAlarmDelayed());
    EXPECT_TRUE(variable.isVariable67());
    EXPECT_TRUE(variable.isValidValue());
    EXPECT_FALSE(variable.isAScaleFactor());
    // The scale factor mark is kept in the variable, as the header has no such property. It starts
    // false and is set by this call.
    variable.setScaleFactor();
    EXPECT_TRUE(variable.isAScaleFactor());
}

// The codes are matched one by one and are not a bit mask: 3 sets nothing although 1 and 2 each
// set a flag. Code 7 is the one row with two flags, aggregated as for 2 and variable 67 as for 6.
TEST(ActionFlags, FollowTheActionCode) {
    // ignored, parameter, aggregated, variable 67, alarm at once, alarm delayed
    const struct {
        long long action;
        // The position in this array ties a row to the checks below, so both must keep the same
        // order.
        bool flags[6];
    } cases[] = {
        {0, {true, false, false, false, false, false}},  {1, {false, true, false, false, false, false}},
        {2, {false, false, true, false, false, false}},  {3, {false, false, false, false, false, false}},
        {4, {false, false, false, false, false, false}}, {6, {false, false, false, true, false, false}},
        {7, {false, false, true, true, false, false}},   {8, {false, false, false, false, true, false}},
        {9, {false, false, false, false, false, true}},  {-1, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(si::ActionFlags::isIgnored(c.action), c.flags[0]) << c.action;
        EXPECT_EQ(si::ActionFlags::isParameter(c.action), c.flags[1]) << c.action;
        EXPECT_EQ(si::ActionFlags::isAggregated(c.action), c.flags[2]) << c.action;
        EXPECT_EQ(si::ActionFlags::isVariable67(c.action), c.flags[3]) << c.action;
        EXPECT_EQ(si::ActionFlags::isOnChangeAlarmImmediate(c.action), c.flags[4]) << c.action;
        EXPECT_EQ(si::ActionFlags::isOnChangeAlarmDelayed(c.action), c.flags[5]) << c.action;
    }
}

} // namespace

} // namespace si_model_test
