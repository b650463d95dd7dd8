// One run against a real peer: the serial RTU master on a pty whose far end is the simulated
// slave answering at two addresses, a unified scan and creation through the device scanner, and
// the device acquisition file read back from "./data/config/devices.json".
#include "discovery/ScannerBoard.h"
#include "support/ModbusSerialMasterBoard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace device_scanner_peers_test {

namespace {

class ScannerPeers : public tolmtest::ScannerBoard {};

TEST_F(ScannerPeers, ScanAndCreateOverASimulatedRtuSlave) {
    tolmtest::ModbusSerialMasterBoard board(115200);
    board.sim.setSlaves({2, 3});
    auto master = board.startPendingOnlyMaster();
    sunSpec()->UnRegisterHal(kSerial1);
    sunSpec()->RegisterHal(kSerial1, master);

    const uint32_t created = scanner->unifiedRunScanAndCreateAllDevices(kSerial1, kCefem, 300, 2, -1, 0, false);
    master->stopHal();
    master->unBindComPort();
    EXPECT_EQ(created, 2u);

    std::ifstream in(platform::kDeviceConfigFilePath);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty()) << "devices.json written";
    auto daqConfig = stored();
    ASSERT_EQ(daqConfig->m_devices.size(), 2u);
    EXPECT_EQ(daqConfig->m_devices[0]->m_name, "serial1_2");
    EXPECT_EQ(daqConfig->m_devices[1]->m_name, "serial1_3");
    for (const auto& device : daqConfig->m_devices) {
        EXPECT_EQ(device->m_acqPeriod, 600);
        EXPECT_EQ(device->m_modbusRTU.m_respTimeout, 5000);
        EXPECT_TRUE(manager().checkTemplateFromDefFile(device->m_defFileName)) << device->m_defFileName;
    }
    EXPECT_NE(text.str().find("\"respTimeout\""), std::string::npos);
    EXPECT_TRUE(idle());
}

} // namespace

} // namespace device_scanner_peers_test
