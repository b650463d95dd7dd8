/*
 * Checks the SunSpec scanner first at single addresses of a scripted Modbus master, then through a
 * whole scan of a simulated slave over TCP. The fixture writes the definition of model 1 to the
 * work directory and can lay out a SunSpec register chain for a slave. Single-address tests call
 * scanOne directly, so they see its result, its log lines and its exceptions without the walk
 * around them. A device that is found must come with a template built from its common model and
 * with a definition file name that is still free.
 */
#include "discovery/SunSpecScanner.h"

#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "support/LogCapture.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/RecordingModbusDataStore.h"
#include "support/ScriptedModbusHal.h"
#include "support/SunSpecImage.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sun_spec_scanner_test {

namespace {

using Scan::DeviceFamily;
using tolmtest::ScriptedModbusHal;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

class SunSpecScan : public tolmtest::DiscoveryBoard {
protected:
    // Members are constructed before this body runs, so the scanner already exists when the model
    // file is written; the file has to be in place before the first scan.
    SunSpecScan() { work.write("files/modbus-sunspec/models/smdx_00001.xml", tolmtest::kModel1); }

    // A SunSpec device with the common model at 40000 of that slave.
    void sunspecAt(int slave) {
        // By the SunSpec layout the marker takes 40000 and 40001, the model's id and length the
        // next two registers, and its 66 registers 40004 to 40069, so the chain ends from 40070
        // on.
        tolmtest::Chain chain([this, slave](uint16_t a, uint16_t v) { serial->setRegister(slave, a, v); }, 40000);
        chain.model(1, 66, tolmtest::commonModel());
        chain.end();
    }
    Scan::ModbusFamilyScanner::ScanResult one(std::shared_ptr<ScriptedModbusHal> h, Common::InterfaceType iface,
                                              unsigned char slave, const std::string& ip = "",
                                              unsigned short port = 0) {
        auto cb = recorder.callback();
        return scanner.scanOne(*h, iface, DeviceFamily::GENERIC_SUNSPEC, 100, slave, ip, port, cb);
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    std::shared_ptr<ScriptedModbusHal> serial = std::make_shared<ScriptedModbusHal>(false);
    std::shared_ptr<ScriptedModbusHal> tcp = std::make_shared<ScriptedModbusHal>(true);
    Scan::SunSpecScanner scanner{DeviceFamily::GENERIC_SUNSPEC, 26};
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

TEST_F(SunSpecScan, AddressesWithoutASunSpecDevice) {
    // True tells the walk not to add a "Device found" line of its own; the TCP test below checks
    // that effect.
    EXPECT_TRUE(scanner.isScanResultLoggedInScanOne());
    // Silent slave, then a device without the marker.
    auto r = one(serial, kSerial, 5);
    EXPECT_FALSE(r.device);
    EXPECT_FALSE(r.templateForDevice);
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC @5..."));
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC -> no device found"));
    // Without this, the result line of the silent slave would satisfy the same check for slave 6.
    log.clear();
    serial->addDevice(6);
    r = one(serial, kSerial, 6);
    EXPECT_FALSE(r.device);
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC @6..."));
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC -> no device found"));

    // A refused host: the walk's exception, no result line.
    tcp->refuseHost("10.0.0.9");
    log.clear();
    // A refusal is thrown instead of returned as "no device", so the caller can tell a dead host
    // from an empty address.
    EXPECT_THROW(one(tcp, kEthernet, 1, "10.0.0.9", 502), Modbus::TcpConnectionFailureException);
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC @1 10.0.0.9:502..."));
    EXPECT_FALSE(log.contains("Scan device GENERIC_SUNSPEC ->"));

    EXPECT_EQ(Scan::SunSpecScanner::resultText(3), "timeout");
    EXPECT_EQ(Scan::SunSpecScanner::resultText(4), "invalid slave address");
    // Codes without a text, on either side of the known ones, give an empty string.
    EXPECT_EQ(Scan::SunSpecScanner::resultText(5), "");
    EXPECT_EQ(Scan::SunSpecScanner::resultText(-1), "");
}

TEST_F(SunSpecScan, DeviceFoundGetsATemplateAndAFreeDefaultName) {
    sunspecAt(1);
    auto r = one(serial, kSerial, 1);
    ASSERT_TRUE(r.device);
    ASSERT_TRUE(r.templateForDevice);
    EXPECT_TRUE(log.contains("Scan device GENERIC_SUNSPEC -> device found"));
    EXPECT_TRUE(recorder.saidStartingWith("SunSpec device found at @1")) << "the service's lines are progress";
    // The name joins manufacturer, model and version, all read from the common model, with the
    // protocol of the master that found the device.
    const std::string name = "C01_SunSpec_inverter_Maker_PV-5000_1.2.3_modbusRTU.csv";
    EXPECT_EQ(r.templateForDevice->m_templateName, "PV-5000");
    EXPECT_EQ(r.templateForDevice->m_protocolName, "modbusRTU");
    EXPECT_EQ(r.templateForDevice->m_manufacturerName, "Maker");
    EXPECT_EQ(r.templateForDevice->m_defFileName, name);
    EXPECT_FALSE(r.templateForDevice->getVariables().empty());
    EXPECT_TRUE(r.templateForDevice->isValid());
    const auto& d = *r.device;
    EXPECT_EQ(d.m_defaultDefFileName, name);
    ASSERT_FALSE(d.m_compatibleDefFiles.empty());
    // The template made for this device is the last of the compatible files.
    EXPECT_EQ(d.m_compatibleDefFiles.back()->m_name, name);
    EXPECT_EQ(d.m_model, "PV-5000");
    EXPECT_EQ(d.m_serial, "SN0042");
    EXPECT_EQ(d.m_version, "1.2.3");
    EXPECT_EQ(d.m_address, 1);
    EXPECT_EQ(d.m_manufacturer, "Maker");
    EXPECT_TRUE(d.m_enable);
    // The scan only proposes the name and does not take it, so asking again gives the same answer.
    EXPECT_EQ(scanner.getNonExistingDefFileName(DeviceFamily::GENERIC_SUNSPEC, *r.templateForDevice, d), name);

    // Once a file of that name exists, the next free one.
    user(name, "modbusRTU");
    r = one(serial, kSerial, 1);
    ASSERT_TRUE(r.device);
    // The counter goes after the whole name and before the extension, with two underscores.
    const std::string taken = "C01_SunSpec_inverter_Maker_PV-5000_1.2.3_modbusRTU__1.csv";
    EXPECT_EQ(r.device->m_defaultDefFileName, taken);
    EXPECT_EQ(scanner.getNonExistingDefFileName(DeviceFamily::GENERIC_SUNSPEC, *r.templateForDevice, *r.device), taken);
}

// The simulated slave on loopback, walked by the real TCP master through the whole scan.
TEST_F(SunSpecScan, SimulatedSlaveOverModbusTcp) {
    tolmsim::ModbusSlaveSim sim{1};
    tolmtest::Chain chain(sim, 40000);
    chain.model(1, 66, tolmtest::commonModel());
    chain.end();
    // Port 0 lets the system pick a free port, so the scan and the checks must use the returned
    // one.
    const uint16_t port = sim.startTcp(0, "127.0.0.1");
    auto store = std::make_shared<tolmtest::RecordingModbusDataStore>();
    auto master = std::make_shared<Modbus::ModbusHalTCP>(13, false, store);
    master->startHal();
    auto cb = recorder.callback();
    // Naming the host limits the scan to that one address instead of the interface's subnet.
    auto result =
        scanner.scan(master, kEthernet, DeviceFamily::GENERIC_SUNSPEC, 2000, 1, 1, 0, "127.0.0.1", port, cb, true);
    master->stopHal();
    sim.stop();

    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    const auto& device = *result.scannedDevices.m_sunSpecDevices.begin()->second;
    // The registers are the same as in the serial test; only the protocol part of the name
    // differs.
    EXPECT_EQ(device.m_defaultDefFileName, "C01_SunSpec_inverter_Maker_PV-5000_1.2.3_modbusTCP.csv");
    EXPECT_EQ(device.m_ipAddress, "127.0.0.1");
    EXPECT_EQ(device.m_port, port);
    EXPECT_EQ(recorder.count("Device found @1"), 0u) << "the scanner logged its own result line";
    ASSERT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(recorder.finals()[0].code, 0);
}

} // namespace

} // namespace sun_spec_scanner_test
