// The brand scanners against scripted brand images, and the factory's choice of scanner and chain
// for each family.
#include "discovery/BrandScanners.h"
#include "discovery/FamilyScannerFactory.h"
#include "discovery/ScannerForModbusDeviceWithZumlexDefFile.h"
#include "discovery/SunSpecScanner.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/ScriptedModbusHal.h"
#include "support/SunSpecImage.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace brand_scanners_test {

namespace {

using Scan::DeviceFamily;
using Scan::FamilyScannerFactory;
using tolmtest::ScriptedModbusHal;
using Zumlex = Scan::ScannerForModbusDeviceWithZumlexDefFile;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

class BrandScan : public tolmtest::DiscoveryBoard {
protected:
    Scan::ModbusFamilyScanner::ScanResult one(Scan::ModbusFamilyScanner& s, unsigned char slave) {
        auto cb = recorder.callback();
        return s.scanOne(*hal, kSerial, s.getExpectedFamily(), 100, slave, "", 0, cb);
    }
    // A fourth-generation Huawei inverter with `fitted` PV inputs; the others read 0xFFFF.
    void huawei(int slave, uint16_t modelId, int fitted) {
        hal->setText(slave, 30000, "SUN2000-10KTL");
        hal->setText(slave, 30015, "SN1");
        hal->setRegister(slave, 30070, modelId);
        hal->setRegister(slave, 32085, 5000);
        for (int n = fitted + 1; n <= 24; ++n) {
            hal->setRegister(slave, 32016 + 2 * (n - 1), 0xFFFF);
            hal->setRegister(slave, 32017 + 2 * (n - 1), 0xFFFF);
        }
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    std::shared_ptr<ScriptedModbusHal> hal = std::make_shared<ScriptedModbusHal>(false);
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

TEST_F(BrandScan, HuaweiV4ModelIdAndUnfittedPvInputs) {
    Scan::HuaweiV4Scanner s(26);
    huawei(3, 42, 4);
    EXPECT_FALSE(one(s, 3).device) << "42 is no fourth-generation model";

    huawei(4, 305, 4);
    auto r = one(s, 4);
    ASSERT_TRUE(r.device);
    EXPECT_TRUE(log.contains("20 useless PV strings deleted in "));
    EXPECT_EQ(r.device->m_model, "SUN2000-10KTL");
    // 104 base lines less 40, plus the three optional blocks that all answer here.
    EXPECT_EQ(r.templateForDevice->getNbOfVariables(), 104u - 40u + 14u + 141u + 22u);
    EXPECT_TRUE(log.contains("177 optional variables added in "));
    EXPECT_EQ(r.templateForDevice->m_templateName, "SUN2000-10KTL");
    const std::string suffix = "_" + Scan::Internal::getHashForTemplate(*r.templateForDevice) + ".csv";
    const std::string& name = r.templateForDevice->m_defFileName;
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);

    // All inputs fitted: nothing deleted. One voltage alone unfitted: an odd count, reported.
    log.clear();
    huawei(5, 305, 24);
    ASSERT_TRUE(one(s, 5).device);
    EXPECT_FALSE(log.contains("useless PV strings"));
    huawei(6, 305, 24);
    hal->setRegister(6, 32016, 0xFFFF);
    tolmtest::AssertCapture asserts;
    r = one(s, 6);
    ASSERT_TRUE(r.device);
    EXPECT_TRUE(asserts.contains("varsToDelete.size() % 2 == 0"));
    EXPECT_TRUE(log.contains("0 useless PV strings deleted in "));
}

TEST_F(BrandScan, CefemAndIngenieurburo) {
    Scan::CefemScanner cefem(26);
    hal->setRegister(7, 2, 4);
    EXPECT_FALSE(one(cefem, 7).device);
    hal->setRegister(8, 2, 31);
    auto r = one(cefem, 8);
    ASSERT_TRUE(r.device);
    EXPECT_TRUE(r.templateForDevice->m_forceWriteFunctionCode);
    EXPECT_EQ(r.templateForDevice->getNbOfVariables(), 39u + 30u);
    // The power commands come with the optional block: the device is reported as one that can
    // regulate its power, and so is the template it is given.
    EXPECT_TRUE(r.templateForDevice->hasRegCapability());
    EXPECT_TRUE(r.device->m_regCapability);
    const auto given = std::find_if(r.device->m_compatibleDefFiles.begin(), r.device->m_compatibleDefFiles.end(),
                                    [&](const auto& f) { return f && f->m_name == r.device->m_defaultDefFileName; });
    ASSERT_NE(given, r.device->m_compatibleDefFiles.end());
    EXPECT_TRUE((*given)->m_regCapability);

    Scan::IngenieurburoModbusScanner sensor(26);
    hal->addDevice(9);
    r = one(sensor, 9);
    ASSERT_TRUE(r.device);
    EXPECT_EQ(r.templateForDevice->getNbOfVariables(), 2u);
    EXPECT_EQ(sensor.getNonExistingDefFileName(DeviceFamily::INGENIEURBURO_MODBUS, *r.templateForDevice, *r.device),
              "C01_modbusRTU_Sensor_Ingenieurb__ro_Irradiance_sensors_Si-RS485-TC-T.csv")
        << "the plain cleaned default name";
}

TEST_F(BrandScan, SolarEdgeAddsItsRegistersToTheSunSpecTemplate) {
    work.write("files/modbus-sunspec/models/smdx_00001.xml", tolmtest::kModel1);
    tolmtest::Chain chain([this](uint16_t a, uint16_t v) { hal->setRegister(1, a, v); }, 40000);
    chain.model(1, 66, tolmtest::commonModel("SolarEdge", "SE5K"));
    chain.end();
    for (int a = 0xF000; a <= 0xF326; ++a)
        hal->setException(1, a, 2);
    Scan::SolarEdgeScanner s(26);
    auto r = one(s, 1);
    ASSERT_TRUE(r.device);
    const size_t plain = r.templateForDevice->getNbOfVariables();
    EXPECT_FALSE(log.contains("optional variables added")) << "nothing answered: the plain SunSpec template";
    EXPECT_EQ(r.device->m_model, "SE5K");

    hal = std::make_shared<ScriptedModbusHal>(false);
    tolmtest::Chain again([this](uint16_t a, uint16_t v) { hal->setRegister(1, a, v); }, 40000);
    again.model(1, 66, tolmtest::commonModel("SolarEdge", "SE5K"));
    again.end();
    r = one(s, 1);
    ASSERT_TRUE(r.device);
    EXPECT_EQ(r.templateForDevice->getNbOfVariables(), plain + 108u);
    EXPECT_TRUE(log.contains("108 optional variables added in "));
}

TEST_F(BrandScan, FactoryChoosesScannerAndChain) {
    {
        auto s = FamilyScannerFactory::makeFamilyScanner(kEthernet, DeviceFamily::KOSTAL_AUTO, 26);
        auto* sunspec = dynamic_cast<Scan::SunSpecScanner*>(s.get());
        ASSERT_TRUE(sunspec);
        EXPECT_EQ(sunspec->getExpectedFamily(), DeviceFamily::KOSTAL_SUNSPEC);
        auto* chained = dynamic_cast<const Zumlex*>(sunspec->getChainedScanner());
        ASSERT_TRUE(chained);
        EXPECT_EQ(chained->getExpectedFamily(), DeviceFamily::KOSTAL_MODBUS);
        ASSERT_EQ(chained->getDefFileInfos().size(), 2u);
        EXPECT_EQ(chained->getDefFileInfos()[0].tcpDefFileName, "KOSTAL_Modbus_TCP.csv");
        EXPECT_EQ(chained->getDefFileInfos()[1].serialDefFileName, "KOSTAL_PIKOCI_Modbus.csv");
        EXPECT_EQ(chained->getChainedScanner(), nullptr);
    }
    {
        auto s = FamilyScannerFactory::makeFamilyScanner(kSerial, DeviceFamily::HUAWEI_AUTO, 26);
        auto* sunspec = dynamic_cast<Scan::SunSpecScanner*>(s.get());
        ASSERT_TRUE(sunspec);
        auto* v2 = dynamic_cast<const Zumlex*>(sunspec->getChainedScanner());
        ASSERT_TRUE(v2);
        EXPECT_EQ(v2->getExpectedFamilyLabel(), "Huawei Modbus V2");
        ASSERT_EQ(v2->getDefFileInfos().size(), 1u);
        EXPECT_EQ(v2->getDefFileInfos()[0].constraints[0].mustBeIn.size(), 29u);
        auto* v4 = dynamic_cast<const Scan::HuaweiV4Scanner*>(v2->getChainedScanner());
        ASSERT_TRUE(v4);
        EXPECT_EQ(v4->getExpectedFamilyLabel(), "Huawei Modbus V4");
        EXPECT_EQ(v4->getExpectedFamily(), DeviceFamily::HUAWEI_MODBUS);
    }
    for (DeviceFamily f : {DeviceFamily::SMA_MODBUS, DeviceFamily::SMA_AUTO}) {
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
            [&] { (void)FamilyScannerFactory::makeFamilyScanner(kSerial, f, 26); });
        EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "No SMA Modbus devices can exist on serial");
    }
    auto sma = FamilyScannerFactory::makeFamilyScanner(kEthernet, DeviceFamily::SMA_MODBUS, 26);
    auto* smaFiles = dynamic_cast<Zumlex*>(sma.get());
    ASSERT_TRUE(smaFiles);
    ASSERT_EQ(smaFiles->getDefFileInfos().size(), 2u);
    EXPECT_TRUE(smaFiles->getDefFileInfos()[0].serialDefFileName.empty());

    for (DeviceFamily f : {DeviceFamily::TIC, DeviceFamily::DELTA, DeviceFamily::EOL}) {
        tolmtest::AssertCapture asserts;
        EXPECT_EQ(FamilyScannerFactory::makeFamilyScanner(kSerial, f, 26), nullptr);
        EXPECT_EQ(asserts.count(), 1u);
    }
    auto generic = FamilyScannerFactory::makeFamilyScanner(kSerial, DeviceFamily::GENERIC_SUNSPEC, 26);
    auto* g = dynamic_cast<Scan::SunSpecScanner*>(generic.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->getExpectedFamilyLabel(), "SunSpec");
    // Every family with patterns gets a scanner on Ethernet.
    for (int f = static_cast<int>(DeviceFamily::GENERIC_SUNSPEC); f < static_cast<int>(DeviceFamily::EOL); ++f)
        EXPECT_NE(FamilyScannerFactory::makeFamilyScanner(kEthernet, static_cast<DeviceFamily>(f), 26), nullptr) << f;

    const auto two = Scan::ConstraintForScannedDevice::makeConstraintTagExpected("SlaveAddress", "GridFrequency");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].tag, "SlaveAddress");
    EXPECT_EQ(two[1].tag, "GridFrequency");
    EXPECT_TRUE(two[0].mustStartWith.empty() && two[0].mustBeIn.empty());
}

} // namespace

} // namespace brand_scanners_test
