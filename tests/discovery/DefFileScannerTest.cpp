// The scanner of a family described by the maker's definition files: model lines tried in order,
// refusal of an interface none of its files serves, and a missing or wrong-protocol file failing
// the walk once.
#include "discovery/ScannerForModbusDeviceWithZumlexDefFile.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/ScriptedModbusHal.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace def_file_scanner_test {

namespace {

using Scan::DeviceFamily;
using Scanner = Scan::ScannerForModbusDeviceWithZumlexDefFile;
using tolmtest::ScriptedModbusHal;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

class DefFileScan : public tolmtest::DiscoveryBoard {
protected:
    // A maker's reference file with one holding register and a model tag.
    void makerFile(const std::string& name, const std::string& protocol, const std::string& model) {
        tolmtest::writeFile(root + "/" + name,
                            protocol + ";Inverter;Maker;" + model + "\n0;3;100;U16;;Id;ModelId;1;0;;4\n");
    }
    Scan::ScannedDevicesAndExcludedAddresses run(Scanner& s, std::shared_ptr<ScriptedModbusHal> h,
                                                 Common::InterfaceType iface, long addr, const std::string& ip = "",
                                                 unsigned short port = 0) {
        auto cb = recorder.callback();
        return s.scan(h, iface, s.getExpectedFamily(), 100, 5, addr, 0, ip, port, cb, true);
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    std::shared_ptr<ScriptedModbusHal> serial = std::make_shared<ScriptedModbusHal>(false);
    std::shared_ptr<ScriptedModbusHal> tcp = std::make_shared<ScriptedModbusHal>(true);
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

TEST_F(DefFileScan, InterfaceWithoutFileIsRefusedAtConstruction) {
    const Scanner::DefFileInfoForScanner tcpOnly{"", "Maker_TCP.csv", {}};
    auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [&] { Scanner(kSerial, DeviceFamily::SMA_MODBUS, tcpOnly, 26); });
    EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "No SMA Modbus devices can exist on serial");
    EXPECT_EQ(e.GetCode(), 30003);
    EXPECT_NO_THROW(Scanner(kEthernet, DeviceFamily::SMA_MODBUS, tcpOnly, 26));
    const Scanner::DefFileInfoForScanner serialOnly{"Maker.csv", "", {}};
    e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
        [&] { Scanner(kEthernet, DeviceFamily::SMA_MODBUS, serialOnly, 26); });
    EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "No SMA Modbus devices can exist on Ethernet");

    // Three model lines take three times as long per address as one.
    Scanner one(kSerial, DeviceFamily::GROWATT_MODBUS, serialOnly, 26);
    Scanner three(kSerial, DeviceFamily::GROWATT_MODBUS, {serialOnly, serialOnly, serialOnly}, 26);
    EXPECT_EQ(three.getEstimatedTimeForSerialModbusScan(100, 10), 3 * one.getEstimatedTimeForSerialModbusScan(100, 10));
    EXPECT_EQ(one.getEstimatedTimeForSerialModbusScan(100, 10), 1000u);
    Scanner named(kSerial, DeviceFamily::HUAWEI_MODBUS, "Huawei Modbus V2", serialOnly, 26);
    EXPECT_EQ(named.getExpectedFamilyLabel(), "Huawei Modbus V2");
}

TEST_F(DefFileScan, ModelLinesInOrderWithTheirConstraints) {
    makerFile("Maker_A.csv", "modbusRTU", "A");
    makerFile("Maker_B.csv", "modbusRTU", "B");
    makerFile("Maker_A_TCP.csv", "modbusTCP", "A");
    load();
    serial->setRegister(4, 100, 7);
    const Scanner::DefFileInfoForScanner a{"Maker_A.csv", "Maker_A_TCP.csv", {{"ModelId", "", {1, 2}}}};
    const Scanner::DefFileInfoForScanner b{"Maker_B.csv", "Maker_A_TCP.csv", {{"ModelId", "", {7}}}};
    Scanner s(kSerial, DeviceFamily::GROWATT_MODBUS, {a, b}, 26);
    auto result = run(s, serial, kSerial, 4);
    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    const auto& device = *result.scannedDevices.m_sunSpecDevices.begin()->second;
    EXPECT_EQ(device.m_model, "");
    EXPECT_EQ(device.m_manufacturer, "Maker");
    EXPECT_EQ(device.m_defaultDefFileName, "Maker_B.csv") << "the maker's file identifies the device";
    EXPECT_TRUE(log.contains("trying template Maker_A.csv"));

    // Both answer with no constraint: the first wins.
    Scanner first(
        kSerial, DeviceFamily::GROWATT_MODBUS,
        {Scanner::DefFileInfoForScanner{"Maker_A.csv", "", {}}, Scanner::DefFileInfoForScanner{"Maker_B.csv", "", {}}},
        26);
    result = run(first, serial, kSerial, 4);
    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    EXPECT_EQ(result.scannedDevices.m_sunSpecDevices.begin()->second->m_defaultDefFileName, "Maker_A.csv");

    // A device made from it gets the plain default name of its model.
    auto t = Scan::Internal::getModbusTemplate(
        manager().getSiTemplateConfigForDefFile(*manager().getDefFile("Maker_A.csv")));
    ASSERT_TRUE(t);
    EXPECT_EQ(first.getNonExistingDefFileName(DeviceFamily::GROWATT_MODBUS, *t, device),
              "C01_modbusRTU_Inverter_Maker_A.csv");
}

TEST_F(DefFileScan, BadFileFailsTheWalkOnce) {
    makerFile("Maker_A.csv", "modbusRTU", "A");
    load();
    // A serial file named for Ethernet, over a subnet of hosts: one message, no frame.
    tolmtest::ScopedEthernetInterfaces eth("10.0.0.1", "255.255.255.248");
    Scanner wrong(kEthernet, DeviceFamily::GROWATT_MODBUS, Scanner::DefFileInfoForScanner{"", "Maker_A.csv", {}}, 26);
    run(wrong, tcp, kEthernet, 1, "", 502);
    EXPECT_EQ(recorder.count("Protocol in definition file is modbusRTU, but modbusTCP is expected"), 1u);
    EXPECT_TRUE(tcp->reads().empty());
    ASSERT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(recorder.finals()[0].code, 0);

    // A missing file over the whole serial range: one message, no frame.
    recorder.clear();
    Scanner missing(kSerial, DeviceFamily::GROWATT_MODBUS, Scanner::DefFileInfoForScanner{"Nope.csv", "", {}}, 26);
    run(missing, serial, kSerial, -1);
    size_t mentions = 0;
    for (const auto& m : recorder.messages())
        mentions += m.find("Nope.csv") != std::string::npos;
    EXPECT_EQ(mentions, 1u);
    EXPECT_TRUE(serial->reads().empty());

    // The file's protocol checked outside a walk too.
    auto e = tolmtest::Thrown<UtilsCpp::InvalidStateException>([&] { (void)wrong.makeTemplateConfigs(kEthernet); });
    EXPECT_EQ(e.GetCode(), 30020);
}

} // namespace

} // namespace def_file_scanner_test
