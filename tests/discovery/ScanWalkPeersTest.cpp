// Walks against real peers: the serial RTU master on a pty whose far end is the simulated slave
// answering at two addresses, and the Modbus TCP master walking a subnet of a network namespace
// of the test's own, where simulated slaves listen on two hosts, one host refuses and two are
// absent.
#include "discovery/DiscoveryBoard.h"
#include "discovery/ScanRecorder.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "support/LogCapture.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/NetNamespace.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/RecordingModbusDataStore.h"
#include "support/sim/ModbusSlaveSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace scan_walk_peers_test {

namespace {

using Scan::DeviceFamily;
using tolmtest::TemplateScanner;

class WalkPeers : public tolmtest::DiscoveryBoard {
protected:
    // The template holds one variable, register 10, so any slave that answers a read there counts
    // as a device. The name comes back as the model in the device's description.
    std::unique_ptr<TemplateScanner> scanner(DeviceFamily family, const char* name) {
        return std::make_unique<TemplateScanner>(family, lines({"3;10;U16;;Id;Id;1;0;W;4"}, name));
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    tolmtest::ScanRecorder recorder;
    tolmtest::LogCapture log{26};
};

TEST_F(WalkPeers, SerialWalkOnAPtyStopsAtTheBudget) {
    tolmtest::ModbusSerialMasterBoard board(115200);
    board.sim.setSlaves({2, 3});
    auto master = board.startPendingOnlyMaster();

    auto s = scanner(DeviceFamily::CEFEM_MODBUS, "C1");
    auto cb = recorder.callback();
    // Address -1 walks the bus from address 1 upwards, and the budget of one device ends the walk
    // at slave 2, before slave 3 is reached.
    auto result = s->scan(master, Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, DeviceFamily::CEFEM_MODBUS, 300, 1,
                          -1, 0, "", 0, cb, true);
    // The master is shut down before the first ASSERT, which would return from the test body and
    // skip these calls.
    master->stopHal();
    master->unBindComPort();

    ASSERT_EQ(result.scannedDevices.m_sunSpecDevices.size(), 1u);
    const auto& [key, device] = *result.scannedDevices.m_sunSpecDevices.begin();
    EXPECT_EQ(key, "serial1_2");
    EXPECT_EQ(device->getDescription(), "address 0x2, model C1");
    EXPECT_EQ(recorder.count("--- Search for Cefem devices on Serial 1 ---"), 1u);
    EXPECT_TRUE(recorder.saidStartingWith("Estimated time : "));
    EXPECT_EQ(recorder.count("Device found @2"), 1u);
    EXPECT_TRUE(log.contains("Scan terminated because 1 devices have been discovered"));
    EXPECT_EQ(recorder.messages().back(), "--- Search terminated ---");
    EXPECT_EQ(recorder.deviceReports().size(), 1u);
    const auto finals = recorder.finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].code, 0);
    // The slave counts only requests to addresses it plays: the walk asks address 1 as well, yet
    // the count stays at 1.
    EXPECT_EQ(board.sim.requests(), 1) << "address 1 went unanswered, 2 answered, 3 was never asked";
}

TEST_F(WalkPeers, SubnetWalkInANetworkNamespace) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    // This mask is a /29, so the hosts to walk are .1 to .6: .1 is the local one, .2 refuses, .3
    // and .5 listen, .4 and .6 do not exist.
    tolmtest::ScopedEthernetInterfaces eth("10.77.0.1", "255.255.255.248");
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // Both ends of the veth pair stay in this namespace, so connections between these
        // addresses run over loopback, which starts down in a new namespace. Host .2 gets an
        // address but no listener, which makes it refuse instead of time out.
        ASSERT_EQ(tolmtest::RunIp(netns, {"link set lo up", "link add v0 type veth peer name v1",
                                          "addr add 10.77.0.1/29 dev v0", "addr add 10.77.0.2/29 dev v1",
                                          "addr add 10.77.0.3/29 dev v1", "addr add 10.77.0.5/29 dev v1",
                                          "link set v0 up", "link set v1 up"}),
                  0);
        constexpr uint16_t kPort = 5020;
        tolmsim::ModbusSlaveSim at3, at5;
        at3.setSlaves({1});
        at5.setSlaves({1});
        // Each slave binds its own address; a wildcard bind would also accept connections meant
        // for .2.
        at3.startTcp(kPort, "10.77.0.3");
        at5.startTcp(kPort, "10.77.0.5");
        auto store = std::make_shared<tolmtest::RecordingModbusDataStore>();
        auto master = std::make_shared<Modbus::ModbusHalTCP>(13, false, store);
        master->startHal();

        auto first = scanner(DeviceFamily::GROWATT_MODBUS, "A");
        // The chained scanner walks first. What it learns about failed hosts carries over to the
        // walk of the outer scanner, which then skips .2.
        first->setChainedScanner(scanner(DeviceFamily::SAJ_MODBUS, "B"));
        auto cb = recorder.callback();
        // With no host given, the walk covers the interface's subnet, asking slave 1 on each host.
        // The budget of 10 is above the two devices present, so it cannot cut the walk short.
        auto result = first->scan(master, Common::InterfaceType::INTERFACE_TYPE_ETHERNET, DeviceFamily::GROWATT_MODBUS,
                                  500, 10, 1, 0, "", kPort, cb, true);
        master->stopHal();
        at3.stop();
        at5.stop();

        const auto& devices = result.scannedDevices.m_sunSpecDevices;
        ASSERT_EQ(devices.count("ethernet_10.77.0.3_5020_1"), 1u);
        EXPECT_EQ(devices.at("ethernet_10.77.0.3_5020_1")->m_ipAddress, "10.77.0.3");
        EXPECT_EQ(devices.count("ethernet_10.77.0.5_5020_1"), 1u);
        // Both walks reach the same two hosts, but the key of address, port and slave keeps one
        // entry for each device.
        EXPECT_EQ(devices.size(), 2u);
        EXPECT_TRUE(log.contains("Skip local address 10.77.0.1"));
        EXPECT_TRUE(log.contains("Skip already failed address 10.77.0.2"));
        // The refusing host is excluded at once by the chained walk, never tried by the later one.
        bool twoExcluded = false;
        // s_addr is in network byte order, hence htonl; 0A 4D 00 02 is host .2. The slave address
        // -1 excludes the whole host rather than only slave 1.
        for (const auto& e : result.excludedAddrs)
            twoExcluded |= e.ipAddr.s_addr == htonl(0x0A4D0002) && e.modbusAddr == -1 && e.port == kPort;
        EXPECT_TRUE(twoExcluded);
        EXPECT_EQ(at3.requests(), 2) << "once per walk";
        // Two walks ran, but the caller gets a single final report.
        ASSERT_EQ(recorder.finals().size(), 1u);
        EXPECT_EQ(recorder.finals()[0].code, 0);
    });
}

} // namespace

} // namespace scan_walk_peers_test
