// The one-device check against a real peer: the Modbus TCP master of the process talking to the
// simulated slave on loopback (register i holds i), with a Modbus definition file whose serial
// number is register 10.
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/SiTemplateFile.h"
#include "discovery/ModbusFamilyUtils.h"
#include "protocols/modbus/ModbusHalTCP.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/RecordingModbusDataStore.h"
#include "support/sim/ModbusSlaveSim.h"
#include "web/rest/ScanBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http_scan_check_peer_test {

namespace {

using tolmtest::CurlReply;

// The constructor prepares both ends of the check: a definition file in the device table, and a
// real TCP master in place of the one the board registered for Ethernet. The request then travels
// over a loopback socket.
class HttpScanCheckPeerTest : public tolmtest::ScanBoard {
protected:
    HttpScanCheckPeerTest() {
        Modbus::ModbusTemplate::installTemplateMaker();
        std::shared_ptr<si::SiTemplateFile> made =
            Scan::Internal::makeTemplateFile(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "Inverter", "Acme",
                                             "PV-5000", false, {"3;10;U16;;Serial;DisplaySerialNumber;1;0;W;4"}, false);
        // The name is taken from the template made and not written out, since the request must
        // name exactly this file.
        defFile = made->getDefinitionFileName();
        manager().updateTemplate(made);
        table().refreshDefFiles();
        // Port 0 lets the system pick a free port; the one returned goes into the request.
        port = sim.startTcp(0, "127.0.0.1");
        sunSpec()->UnRegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET);
        sunSpec()->RegisterHal(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, master);
        master->startHal();
    }
    // The master is stopped before its peer. The test may already have stopped the simulator, so
    // stopping it twice must stay harmless.
    ~HttpScanCheckPeerTest() override {
        master->stopHal();
        sim.stop();
    }

    CurlReply check() {
        return post("/actions/scan/checkOneDevice",
                    R"({"defFileName":")" + defFile + R"(","interfaceId":"ethernet","slave":1,)" +
                        R"("ipAddress":"127.0.0.1","ipPort":)" + std::to_string(port) + "}");
    }

    // The slave address here must match the slave number in the request.
    tolmsim::ModbusSlaveSim sim{1};
    uint16_t port = 0;
    std::string defFile;
    std::shared_ptr<Modbus::ModbusHalTCP> master =
        std::make_shared<Modbus::ModbusHalTCP>(13, false, std::make_shared<tolmtest::RecordingModbusDataStore>());
};

TEST_F(HttpScanCheckPeerTest, AnAnsweringSlaveIsDescribedByTheDefinitionFileAndASilentOneIsNot) {
    CurlReply answered = check();
    ASSERT_EQ(answered.status, 200) << answered.body;
    // The serial number is the value read from the peer: register 10 holds 10, hence "10".
    // Category and model come from the template.
    EXPECT_EQ(answered.body, R"({"defFileName":")" + defFile +
                                 R"(","deviceCategory":"Inverter","deviceModel":"PV-5000","deviceSerialNumber":"10",)"
                                 R"("errorMessage":"","regCapabilities":false,"status":true})");
    sim.stop();
    // The same request after the peer is gone: the description is not remembered from the first
    // check, and the silence is reported with status 200.
    CurlReply silent = check();
    ASSERT_EQ(silent.status, 200) << silent.body;
    EXPECT_EQ(silent.body, R"({"defFileName":"","deviceCategory":"","deviceModel":"","deviceSerialNumber":"",)"
                           R"("errorMessage":"No device is responding","regCapabilities":false,"status":false})");
}

} // namespace

} // namespace http_scan_check_peer_test
