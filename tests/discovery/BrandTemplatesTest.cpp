// The register maps built into the brand scanners load whole, in address order, with the
// attributes their scanners give them; the model identifier lists hold each identifier once.
#include "discovery/BrandTemplates.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ModbusFamilyUtils.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brand_templates_test {

namespace {

namespace BT = Scan::BrandTemplates;

class BrandTemplates : public tolmtest::DiscoveryBoard {};

TEST_F(BrandTemplates, EveryListLoadsWhole) {
    struct Case {
        const std::vector<std::string_view>& lines;
        const char* manufacturer;
        const char* model;
        bool forced;
        bool hex;
        size_t count;
    };
    const Case cases[] = {
        {BT::huaweiV4(), "Huawei", "V4", false, false, 104},
        {BT::huaweiOptionalV4(), "Huawei", "Optional V4", false, false, 14},
        {BT::huaweiBatteryV4(), "Huawei", "Battery V4", false, false, 141},
        {BT::huaweiMeterV4(), "Huawei", "Meter V4", false, false, 22},
        {BT::cefem(), "Cefem", "Trio-Sun/Trio-Top", true, false, 39},
        {BT::cefemOptional(), "Cefem", "Optional Cefem", true, false, 30},
        {BT::froniusOptional(), "Fronius", "Optional Fronius", false, false, 9},
        {BT::solarEdgeOptional(), "SolarEdge", "Optional SolarEdge", false, true, 108},
        {BT::ingenieurburo(), "Ingenieurbüro", "Irradiance sensors Si-RS485-TC-T", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(c.lines.size(), c.count);
        tolmtest::AssertCapture asserts;
        auto file = Scan::Internal::makeTemplateFile(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, "Inverter",
                                                     c.manufacturer, c.model, c.forced, c.lines, c.hex);
        auto t = Scan::Internal::getModbusTemplate(file.get());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->getNbOfVariables(), c.count) << "no line dropped";
        EXPECT_EQ(t->m_forceWriteFunctionCode, c.forced);
        for (const auto& m : asserts.messages())
            EXPECT_EQ(m.find("Unordered variable"), std::string::npos) << m;
    }
}

TEST_F(BrandTemplates, TellingRows) {
    auto load = [&](const std::vector<std::string_view>& lines, bool hex, bool forced = false) {
        return Scan::Internal::getModbusTemplate(Scan::Internal::makeTemplateFile(
            Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "Inverter", "Acme", "M", forced, lines, hex));
    };
    auto find = [](const Modbus::ModbusTemplate& t, const std::string& name) -> const Modbus::DefVariable2* {
        for (const auto& v : t.getVariables())
            if (v->m_name == name)
                return v.get();
        return nullptr;
    };
    auto se = load(BT::solarEdgeOptional(), true);
    const auto* fixed = find(*se, "FixedCosPhiPhase");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->m_address, 61706);
    ASSERT_TRUE(find(*se, "PwrVsVgY[5]"));
    EXPECT_EQ(find(*se, "PwrVsVgY[5]")->m_address, 0xF1A6);

    auto fronius = load(BT::froniusOptional(), false);
    const auto& fv = fronius->getVariables();
    for (size_t i = 0; i + 1 < fv.size(); ++i)
        if (fv[i]->m_name == "F_ModelType") {
            EXPECT_EQ(fv[i]->m_address, 216);
            EXPECT_EQ(fv[i + 1]->m_name, "F_Site_Power");
            EXPECT_EQ(fv[i + 1]->m_address, 500);
        }
    auto optional = load(BT::huaweiOptionalV4(), false);
    const auto* on = find(*optional, "Power On");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->m_address, 40200);
    EXPECT_EQ(on->m_tag, "cmdOn");

    auto v4 = load(BT::huaweiV4(), false);
    const auto* model = find(*v4, "Model ID");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->m_tag, "ModelId");
    EXPECT_EQ(model->m_address, 30070);
    ASSERT_TRUE(find(*v4, "Current inverter_entry 24"));
    EXPECT_EQ(find(*v4, "Current inverter_entry 24")->m_address, 32063);

    auto battery = load(BT::huaweiBatteryV4(), false);
    EXPECT_EQ(battery->getVariables().front()->m_name, "[Energy storage unit 1] Running status");
    EXPECT_EQ(battery->getVariables().back()->m_address, 47755);
}

TEST(BrandModelIds, ListsHoldEachIdentifierOnce) {
    tolmtest::AssertCapture asserts;
    const auto v2 = Scan::getModelIdsForHuaweiV2();
    const auto v4 = Scan::getModelIdsForHuaweiV4();
    const auto cefem = Scan::getModelIdsForCefem();
    EXPECT_EQ(asserts.count(), 0u);
    EXPECT_EQ(v2.size(), 29u);
    EXPECT_EQ(v4.size(), 133u);
    EXPECT_EQ(cefem.size(), 11u);
    EXPECT_EQ(v4.front(), 305u);
    EXPECT_EQ(v4.back(), 146u);
    auto has = [](const std::vector<uint32_t>& l, uint32_t id) { return std::find(l.begin(), l.end(), id) != l.end(); };
    EXPECT_TRUE(has(v4, 305));
    EXPECT_FALSE(has(v4, 42));
    EXPECT_FALSE(has(v2, 42));
    EXPECT_TRUE(has(v2, 60));
    EXPECT_TRUE(has(cefem, 31));
    EXPECT_FALSE(has(cefem, 4));
}

} // namespace

} // namespace brand_templates_test
