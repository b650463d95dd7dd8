// The scan endpoints with the real device scanner and the real SunSpec scanner against simulated
// slaves holding "SunS" and the common model at 40000: on Ethernet, a Modbus TCP slave on port 502
// of interface 0's subnet, a /29 inside a network namespace of the test's own whose "eth0" is the
// board's interface (the walk skips the board's own address and finds the slave on the next
// host); on serial 1, an RTU slave at address 2 on the far end of a pty.
#include "protocols/modbus/ModbusHalTCP.h"
#include "support/FakeEthernetInterfaces.h"
#include "support/ModbusSerialMasterBoard.h"
#include "support/NetNamespace.h"
#include "support/PtyPair.h"
#include "support/RecordingDeviceDataStore.h"
#include "support/RecordingModbusDataStore.h"
#include "support/SunSpecImage.h"
#include "support/sim/ModbusSlaveSim.h"
#include "web/rest/ScanBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace http_scan_peers_test {

namespace {

using tolmtest::CurlReply;

class HttpScanPeersTest : public tolmtest::ScanActionsBoard {
protected:
    HttpScanPeersTest() {
        work.write("files/modbus-sunspec/models/smdx_00001.xml", tolmtest::kModel1);
        daq->setDaqConfig(std::make_shared<platform::DaqFileConfig>()); // nothing acquired yet
        platform::DeviceScannerTiming timing;
        timing.lockMs = 2000;
        timing.scanWaitMs = 30000;
        timing.creationWaitPerDeviceMs = 10000;
        useScanner(std::make_unique<platform::DeviceScannerImpl>(3, timing));
        tolmtest::Chain chain(sim, 40000);
        chain.model(1, 66, tolmtest::commonModel());
        chain.end();
    }
    ~HttpScanPeersTest() override {
        dropScanner();
        for (auto iface :
             {Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, Common::InterfaceType::INTERFACE_TYPE_ETHERNET})
            sunSpec()->UnRegisterHal(iface);
        if (tcpMaster)
            tcpMaster->stopHal();
        if (serialMaster) {
            serialMaster->stopHal();
            serialMaster->unBindComPort();
        }
        sim.stop();
    }

    // Starts a scan and waits for its end: the scanner idle and the status poll at "inProgress" 0
    // after the scanner's closing line. The last status.
    std::string scanToItsEnd(const std::string& body) {
        CurlReply start = post("/actions/scan/start", body);
        EXPECT_EQ(start.body, "OK") << start.status;
        std::string status;
        const bool ended = tolmtest::WaitFor(
            [&] {
                status = get("/actions/scan/status").body;
                return idle() && status.rfind(R"({"inProgress":0,)", 0) == 0 &&
                       status.find("--- Search terminated ---") != std::string::npos;
            },
            60000);
        EXPECT_TRUE(ended) << status;
        return status;
    }
    // Creates the devices of the stored results, named by their index alone (the scanner makes
    // their templates), and waits until devices.json holds `name`.
    void createAndWaitFor(const std::string& name) {
        ASSERT_EQ(post("/actions/scan/createDevices", "{\"" + name + "\":\"\"}").body, "OK");
        ASSERT_TRUE(tolmtest::WaitFor(
            [&] { return idle() && devicesJson().find("\"" + name + "\"") != std::string::npos; }, 30000))
            << devicesJson();
    }
    CurlReply check(const std::string& defFile, const std::string& ipAddress) {
        return post("/actions/scan/checkOneDevice", R"({"defFileName":")" + defFile +
                                                        R"(","interfaceId":"ethernet","slave":1,"ipAddress":")" +
                                                        ipAddress + R"(","ipPort":502})");
    }

    // The Ethernet walk of interface 0 ("ethernet1"): found, created, checked, then checked with
    // the slave gone. Runs inside the namespace, where 10.77.0.1/29 is the board's address.
    void scanTheSubnet() {
        tolmtest::ScopedEthernetInterfaces eth("10.77.0.1", "255.255.255.248");
        sim.startTcp(502, "10.77.0.2");
        tcpMaster = std::make_shared<Modbus::ModbusHalTCP>(13, false, modbusStore);
        sunSpec()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, tcpMaster);
        tcpMaster->startHal();

        scanToItsEnd(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"ethernet1","timeout":500})");
        const std::string key = "ethernet_10.77.0.2_502_1";
        CurlReply devices = get("/actions/scan/devices");
        ASSERT_NE(devices.body.find("{\"" + key + "\":{"), std::string::npos) << devices.body;
        EXPECT_NE(devices.body.find(R"("ipAddress":"10.77.0.2")"), std::string::npos) << devices.body;
        EXPECT_NE(devices.body.find(R"("serial":"SN0042")"), std::string::npos) << devices.body;

        createAndWaitFor(key);
        const std::string stored = devicesJson();
        EXPECT_NE(stored.find("10.77.0.2"), std::string::npos) << stored;
        const std::string defFile = "C01_SunSpec_inverter_Maker_PV-5000_1.2.3_modbusTCP.csv";
        EXPECT_NE(stored.find("\"" + defFile + "\""), std::string::npos) << stored;

        CurlReply answered = check(defFile, "10.77.0.2");
        ASSERT_EQ(answered.status, 200) << answered.body;
        EXPECT_NE(answered.body.find(R"("deviceSerialNumber":"SN0042","errorMessage":"")"), std::string::npos)
            << answered.body;
        EXPECT_NE(answered.body.find(R"("status":true})"), std::string::npos) << answered.body;
        sim.stop();
        CurlReply silent = check(defFile, "10.77.0.2");
        ASSERT_EQ(silent.status, 200) << silent.body;
        EXPECT_NE(silent.body.find(R"("errorMessage":"No device is responding")"), std::string::npos) << silent.body;
        EXPECT_NE(silent.body.find(R"("status":false})"), std::string::npos) << silent.body;
    }

    tolmtest::ScopedInstalledDaqConfig daq;
    tolmsim::ModbusSlaveSim sim{1};
    std::shared_ptr<tolmtest::RecordingModbusDataStore> modbusStore =
        std::make_shared<tolmtest::RecordingModbusDataStore>();
    std::shared_ptr<Modbus::ModbusHalTCP> tcpMaster;
    // Serial 1 on a pty: made by the RTU test, gone after its master.
    tolmtest::PtyPair pty;
    std::optional<tolmtest::BoardSerialLine> line;
    std::shared_ptr<tolmtest::OpenSerialMaster> serialMaster;
};

// The fixture made by hand, inside the namespace, so that its server, scanner and master threads
// live there too.
class NamespacedScanBoard : public HttpScanPeersTest {
public:
    void TestBody() override {}
    using HttpScanPeersTest::scanTheSubnet;
};

TEST(HttpScanEthernetPeerTest, TheSubnetWalkFindsTheSlaveWhichIsCreatedAndChecked) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespace may be made here";
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        ASSERT_EQ(tolmtest::RunIp(netns, {"link set lo up", "link add eth0 type veth peer name v1",
                                          "addr add 10.77.0.1/29 dev eth0", "addr add 10.77.0.2/29 dev v1",
                                          "link set eth0 up", "link set v1 up"}),
                  0);
        NamespacedScanBoard board;
        board.scanTheSubnet();
    });
}

TEST_F(HttpScanPeersTest, TheRtuWalkOnAPtyFindsTheSlaveWhichIsCreated) {
    constexpr long long kSpeed = 115200;
    line.emplace(pty.slavePath());
    auto settings = line->link()->getSerialParameters();
    settings->m_speed = kSpeed;
    line->link()->apply(settings);
    sim.setSlaves({2});
    sim.startRtu(pty.master(), kSpeed);
    serialMaster = std::make_shared<tolmtest::OpenSerialMaster>(13, false, line->link(), modbusStore);
    serialMaster->pendingOnly = true;
    serialMaster->apply(tolmtest::ModbusSerialMasterBoard::daq({}));
    serialMaster->startHal();
    sunSpec()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, serialMaster);

    scanToItsEnd(R"({"searchType":"GENERIC_SUNSPEC","interfaceId":"serial0","timeout":300})");
    CurlReply devices = get("/actions/scan/devices");
    ASSERT_NE(devices.body.find(R"({"serial1_2":{"address":2,)"), std::string::npos) << devices.body;
    EXPECT_NE(devices.body.find(R"("serial":"SN0042")"), std::string::npos) << devices.body;
    createAndWaitFor("serial1_2");
    EXPECT_NE(devicesJson().find("C01_SunSpec_inverter_Maker_PV-5000_1.2.3_modbusRTU"), std::string::npos)
        << devicesJson();
    EXPECT_GT(sim.requests(), 0);
}

} // namespace

} // namespace http_scan_peers_test
