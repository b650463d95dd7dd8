#include "protocols/modbus/ModbusProtocolTCP.h"

#include "devices/links/DeviceTCP.h"
#include "support/BoardSerialLine.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace sim_program_test {

namespace {

using namespace Modbus;

std::vector<uint8_t> dataOf(const ModbusResult& result) {
    return result.second ? result.second->getUtilPayloadAsVector() : std::vector<uint8_t>();
}

// The simulator program that a sandbox board runs: holding register i holds i.
TEST(SimProgram, ServesModbusTcpOnLoopbackAndRtuOnAPty) {
    tolmtest::TempDir dir;
    tolmtest::PeerProcess tcp(TOLM_SIM_PROGRAM, {"modbus-tcp", "--slave", "3"}, dir.file("tcp.log"), "tolm-sim", true);
    const uint16_t port = tcp.readPortAndWait("tolm-sim", 10000);
    ModbusProtocolTCP tcpEngine(13, false);
    tcpEngine.bind(std::make_shared<Device::DeviceTCP>("127.0.0.1", port, 13));
    EXPECT_EQ(dataOf(tcpEngine.sendFrame(
                  std::make_shared<ModbusQueryFrame>(Common::InterfaceType::INTERFACE_TYPE_ETHERNET, "127.0.0.1", port,
                                                     3, MODBUS_READ_HOLDING, 0x1234, 1, 1000))),
              (std::vector<uint8_t>{0x12, 0x34}));

    tolmtest::PeerProcess rtu(TOLM_SIM_PROGRAM, {"modbus-rtu", "--pty"}, dir.file("rtu.log"), "tolm-sim", true);
    tolmtest::BoardSerialLine line(rtu.readLine(10000));
    ASSERT_TRUE(line.link()->open());
    ModbusProtocolRTU rtuEngine(13, false);
    rtuEngine.bind(line.link());
    EXPECT_EQ(dataOf(rtuEngine.sendFrame(std::make_shared<ModbusQueryFrame>(
                  Common::InterfaceType::INTERFACE_TYPE_SERIAL_1, 1, MODBUS_READ_HOLDING, 0x0102, 2, 1000))),
              (std::vector<uint8_t>{0x01, 0x02, 0x01, 0x03}));
}

} // namespace

} // namespace sim_program_test
