#include "protocols/modbus/ModbusException.h"
#include "protocols/modbus/ModbusProtocolTCP.h"

#include "devices/links/DeviceTCP.h"
#include "support/BoardSerialLine.h"
#include "support/ModbusPeers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace modbus_real_peers_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;

constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

std::vector<uint16_t> registersOf(const ModbusResult& result) {
    std::vector<uint16_t> values;
    if (!result.second)
        return values;
    const auto data = result.second->getUtilPayloadAsVector();
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        values.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    return values;
}

std::vector<uint16_t> expected(unsigned start, unsigned count, const std::function<uint16_t(unsigned)>& image) {
    std::vector<uint16_t> values;
    for (unsigned i = 0; i < count; ++i)
        values.push_back(image(start + i));
    return values;
}

// A frame of either transport: the serial form, or the TCP form to 127.0.0.1 at `port`.
std::shared_ptr<ModbusQueryFrame> query(uint16_t port, ModbusFunctionCode code, int start, int number) {
    if (port == 0)
        return std::make_shared<ModbusQueryFrame>(kSerial, 1, code, start, number, 1000);
    return std::make_shared<ModbusQueryFrame>(kEthernet, "127.0.0.1", port, 1, code, start, number, 1000);
}

std::shared_ptr<ModbusRawFrame> writeRegister(uint16_t port, uint16_t address, uint16_t value) {
    auto frame =
        std::make_shared<ModbusRawFrame>(1, MODBUS_WRITE_SINGLE_REGISTER,
                                         Bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                               static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                                         false, 1000);
    if (port != 0) {
        frame->m_ipAddress = "127.0.0.1";
        frame->m_port = port;
    }
    return frame;
}

TEST(PymodbusPeer, TenHoldingRegistersReadOverAPtyPairEqualTheServerImage) {
    tolmtest::SocatPtyPair pair;
    tolmtest::BoardSerialLine line(pair.endA());
    tolmtest::PymodbusServer server(pair.endB());
    ASSERT_TRUE(line.link()->open());
    ModbusProtocolRTU engine(13, false);
    engine.bind(line.link());
    for (unsigned start : {0u, 37u})
        EXPECT_EQ(registersOf(engine.sendFrame(query(0, MODBUS_READ_HOLDING, static_cast<int>(start), 10))),
                  expected(start, 10, tolmtest::PymodbusServer::holding))
            << start;
}

TEST(PymodbusPeer, TenHoldingRegistersReadOverTcpEqualTheServerImage) {
    tolmtest::PymodbusServer server;
    auto link = std::make_shared<Device::DeviceTCP>("127.0.0.1", server.port(), 13);
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    for (unsigned start : {0u, 120u})
        EXPECT_EQ(registersOf(engine.sendFrame(query(server.port(), MODBUS_READ_HOLDING, static_cast<int>(start), 10))),
                  expected(start, 10, tolmtest::PymodbusServer::holding))
            << start;
}

// The same exchanges with the C library's slave, over either transport.
void exchangeWithLibmodbus(ModbusProtocol& engine, uint16_t port) {
    using tolmtest::LibmodbusSlave;
    EXPECT_EQ(registersOf(engine.sendFrame(query(port, MODBUS_READ_HOLDING, 0, 10))),
              expected(0, 10, LibmodbusSlave::holding));
    EXPECT_EQ(registersOf(engine.sendFrame(query(port, MODBUS_READ_INPUT_REGISTERS, 990, 10))),
              expected(990, 10, LibmodbusSlave::input));
    const auto coils = engine.sendFrame(query(port, MODBUS_READ_COILS, 0, 10));
    ASSERT_TRUE(coils.second);
    EXPECT_EQ(coils.second->getUtilPayloadAsVector(), (Bytes{0xAA, 0x02})); // odd coils set, first bit lowest

    const auto outside = engine.sendFrame(query(port, MODBUS_READ_HOLDING, 995, 10)); // past its 1000 registers
    EXPECT_EQ(outside.first, 2);
    EXPECT_FALSE(outside.second);

    const auto written = engine.sendFrame(writeRegister(port, 5, 0xCAFE));
    ASSERT_TRUE(written.second);
    EXPECT_EQ(written.second->getFullPayloadAsVector(), (Bytes{0x00, 0x05, 0xCA, 0xFE}));
    EXPECT_EQ(registersOf(engine.sendFrame(query(port, MODBUS_READ_HOLDING, 5, 1))), (std::vector<uint16_t>{0xCAFE}));
}

TEST(LibmodbusPeer, ReadsWritesAndExceptionsOverAPtyPair) {
    tolmtest::SocatPtyPair pair;
    tolmtest::BoardSerialLine line(pair.endA());
    tolmtest::LibmodbusSlave slave(pair.endB(), 9600);
    ASSERT_TRUE(line.link()->open());
    ModbusProtocolRTU engine(13, false);
    engine.bind(line.link());
    exchangeWithLibmodbus(engine, 0);
}

TEST(LibmodbusPeer, ReadsWritesAndExceptionsOverTcp) {
    tolmtest::LibmodbusSlave slave;
    auto link = std::make_shared<Device::DeviceTCP>("127.0.0.1", slave.port(), 13);
    ModbusProtocolTCP engine(13, false);
    engine.bind(link);
    exchangeWithLibmodbus(engine, slave.port());
}

} // namespace

} // namespace modbus_real_peers_test
