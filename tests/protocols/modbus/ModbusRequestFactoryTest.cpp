#include "protocols/modbus/ModbusRequestFactory.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/utils/Exceptions.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "protocols/modbus/ModbusWriteFrame.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace modbus_request_factory_test {

namespace {

using namespace Modbus;
using Bytes = std::vector<uint8_t>;
constexpr auto kSerial = Common::InterfaceType::INTERFACE_TYPE_SERIAL_1;
constexpr auto kEthernet = Common::InterfaceType::INTERFACE_TYPE_ETHERNET;

struct DirectCase {
    const char* what;
    ModbusFunctionCode code;
    uint16_t address;
    int nbOfBits;
    Bytes value;
    Bytes payload;
};

TEST(ModbusWriteFrame, PayloadLayoutPerFunctionCode) {
    const DirectCase cases[] = {
        {"coil on", MODBUS_WRITE_SINGLE_COIL, 10, 0, {0x01}, {0x00, 0x0A, 0xFF, 0x00}},
        {"coil off", MODBUS_WRITE_SINGLE_COIL, 10, 0, {0x00, 0x00}, {0x00, 0x0A, 0x00, 0x00}},
        {"coil on from a later byte", MODBUS_WRITE_SINGLE_COIL, 10, 0, {0x00, 0x04}, {0x00, 0x0A, 0xFF, 0x00}},
        {"single register", MODBUS_WRITE_SINGLE_REGISTER, 0x0100, 0, {0x12, 0x34}, {0x01, 0x00, 0x12, 0x34}},
        {"single register, extra bytes dropped",
         MODBUS_WRITE_SINGLE_REGISTER,
         0x0100,
         0,
         {0x12, 0x34, 0x56},
         {0x01, 0x00, 0x12, 0x34}},
        {"multiple registers",
         MODBUS_WRITE_MULTIPLE_REGISTERS,
         0x0100,
         0,
         {0x00, 0x01, 0x86, 0xA0},
         {0x01, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x86, 0xA0}},
        {"odd byte count padded to whole registers",
         MODBUS_WRITE_MULTIPLE_REGISTERS,
         0,
         0,
         {0x61, 0x62, 0x63},
         {0x00, 0x00, 0x00, 0x02, 0x04, 0x61, 0x62, 0x63, 0x00}},
        {"multiple coils",
         MODBUS_WRITE_MULTIPLE_COILS,
         0x0013,
         10,
         {0xCD, 0x01},
         {0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModbusWriteFrame frame(kSerial, 1, c.code, 100);
        frame.setPayload(c.address, c.value.data(), static_cast<unsigned>(c.value.size()));
        frame.m_nbOfBits = c.nbOfBits;
        EXPECT_EQ(frame.getFullPayloadAsVector(), c.payload);
        auto bytes = frame.getFullPayload();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Bytes(bytes->getData(), bytes->getData() + bytes->getSize()), c.payload);
    }
}

TEST(ModbusWriteFrame, ReadCodeIsRefused) {
    for (ModbusFunctionCode code : {MODBUS_READ_COILS, MODBUS_READ_HOLDING, MODBUS_UNKNOWN}) {
        try {
            ModbusWriteFrame frame(kEthernet, "127.0.0.1", 1502, 1, code, 100);
            ADD_FAILURE() << "code " << code << " accepted";
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_STREQ(e.GetMessage(), "No valid write function code for this request");
        }
    }
}

// Devices over one template file in a working directory of their own.
class RequestFactory : public testing::Test {
protected:
    RequestFactory() : cwd(work.path()) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        ModbusTemplate::installTemplateMaker();
    }
    ~RequestFactory() override {
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
    }

    std::shared_ptr<platform::DeviceConfig> device(const std::string& protocol, const std::string& variables,
                                                   bool forceMultiple = false) {
        const std::string path =
            work.write("data/config/template_dev/dev.json", R"({"configs":{"model":{"protocolName":")" + protocol +
                                                                R"(","defFileName":"dev","forceWriteFunctionCode":)" +
                                                                (forceMultiple ? "true" : "false") +
                                                                R"(,"variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>("dev");
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_siTemplate = file;
        config->m_modbusRTU.m_slave = 9;
        config->m_modbusRTU.m_respTimeout = 300;
        config->m_modbusTCP.m_ipAddress = "127.0.0.2";
        config->m_modbusTCP.m_port = 1502;
        config->m_modbusTCP.m_slave = 4;
        config->m_modbusTCP.m_respTimeout = 700;
        return config;
    }
    static std::shared_ptr<DefVariable2> variable(const std::string& json) {
        auto v = std::make_shared<DefVariable2>();
        EXPECT_EQ(v->fromJson(json), "");
        return v;
    }
    static Bytes payload(const std::shared_ptr<ModbusWriteFrame>& frame) {
        return frame ? frame->getFullPayloadAsVector() : Bytes();
    }

    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd;
};

const char* const kVars =
    R"([{"index":0,"registerType":3,"address":0,"size":2,"variableType":1,"name":"a","action":4}])";

TEST_F(RequestFactory, WriteFrameTakesCodeAddressAndSettingsOfTheDevice) {
    auto rtu = device("modbusRTU", kVars);
    auto u16 = variable(R"({"registerType":3,"address":256,"size":2,"variableType":1,"name":"u"})");
    auto frame = ModbusRequestFactory::createRequestWrite(rtu->getInterfaceType(), rtu, u16, 4660.0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_functionCode, MODBUS_WRITE_SINGLE_REGISTER);
    EXPECT_EQ(frame->m_slaveAddr, 9);
    EXPECT_EQ(frame->m_timeout, 300);
    EXPECT_FALSE(frame->isTcp());
    EXPECT_EQ(payload(frame), (Bytes{0x01, 0x00, 0x12, 0x34}));

    auto u32 = variable(R"({"registerType":3,"address":256,"size":4,"variableType":2,"name":"e"})");
    auto tcp = device("modbusTCP", kVars);
    frame = ModbusRequestFactory::createRequestWrite(kEthernet, tcp, u32, 100000.0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_functionCode, MODBUS_WRITE_MULTIPLE_REGISTERS);
    EXPECT_EQ(frame->m_ipAddress, "127.0.0.2");
    EXPECT_EQ(frame->m_port, 1502);
    EXPECT_EQ(frame->m_slaveAddr, 4);
    EXPECT_EQ(frame->m_timeout, 700);
    EXPECT_EQ(payload(frame), (Bytes{0x01, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x86, 0xA0}));

    // The template may ask for function 16 even for a one-register type.
    auto forced = device("modbusTCP", kVars, true);
    frame = ModbusRequestFactory::createRequestWrite(kEthernet, forced, u16, 4660.0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(payload(frame), (Bytes{0x01, 0x00, 0x00, 0x01, 0x02, 0x12, 0x34}));
}

TEST_F(RequestFactory, CoefficientsAreUndoneOnceAndCoilsCountTheirBits) {
    auto rtu = device("modbusRTU", kVars);
    auto scaled = variable(R"({"registerType":3,"address":0,"size":2,"variableType":1,"name":"U","coeffA":0.1})");
    auto frame = ModbusRequestFactory::createRequestWrite(rtu->getInterfaceType(), rtu, scaled, 230.5);
    EXPECT_EQ(payload(frame), (Bytes{0x00, 0x00, 0x09, 0x01})); // 2305

    auto coils = variable(R"({"registerType":1,"address":19,"size":0,"numberOfBits":10,"variableType":11,"name":"c"})");
    const uint8_t bits[] = {0x01, 0xCD};
    frame = ModbusRequestFactory::createRequestWrite(rtu->getInterfaceType(), rtu, coils,
                                                     hal::BinBufferAsPair(bits, sizeof bits));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_functionCode, MODBUS_WRITE_MULTIPLE_COILS);
    EXPECT_EQ(frame->m_nbOfBits, 10);
    const Bytes out = payload(frame);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0x00, 0x13, 0x00, 0x0A, 0x02}));
}

TEST_F(RequestFactory, RefusedWritesBuildNoFrame) {
    auto rtu = device("modbusRTU", kVars);
    const auto iface = rtu->getInterfaceType();
    for (int registerType : {2, 4}) {
        auto readOnly = variable(R"({"registerType":)" + std::to_string(registerType) +
                                 R"(,"address":1,"size":2,"variableType":1,"name":"r","numberOfBits":1})");
        try {
            (void)ModbusRequestFactory::createRequestWrite(iface, rtu, readOnly, 1.0);
            ADD_FAILURE() << "register type " << registerType << " written";
        } catch (const UtilsCpp::NotAuthorizedException& e) {
            EXPECT_STREQ(e.GetMessage(), "No valid write function code for this request");
        }
    }
    // A definition read from JSON holds a 16-bit address; one made by code may not.
    auto far = variable(R"({"registerType":3,"address":1,"size":2,"variableType":1,"name":"f"})");
    far->m_address = 70000;
    EXPECT_THROW((void)ModbusRequestFactory::createRequestWrite(iface, rtu, far, 1.0),
                 UtilsCpp::InvalidArgumentException);
    auto u16 = variable(R"({"registerType":3,"address":1,"size":2,"variableType":1,"name":"u"})");
    EXPECT_THROW((void)ModbusRequestFactory::createRequestWrite(iface, rtu, u16, 70000.0), std::exception);
    EXPECT_THROW((void)ModbusRequestFactory::createRequestWrite(iface, rtu, u16, std::nan("")), std::exception);
}

TEST_F(RequestFactory, ReadFrameOfADeviceRequest) {
    auto request = std::make_shared<DefRequest>();
    request->m_readFunctionCode = MODBUS_READ_INPUT_REGISTERS;
    request->m_startRegister = 100;
    request->m_size = 2;

    auto tcp = device("modbusTCP", kVars);
    auto frame = ModbusRequestFactory::createRequestRead(kEthernet, tcp, request);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->m_ipAddress, "127.0.0.2");
    EXPECT_EQ(frame->m_port, 1502);
    EXPECT_EQ(frame->m_slaveAddr, 4);
    EXPECT_EQ(frame->m_timeout, 700);
    EXPECT_EQ(frame->m_functionCode, MODBUS_READ_INPUT_REGISTERS);
    EXPECT_EQ(frame->getFullPayloadAsVector(), (Bytes{0x00, 0x64, 0x00, 0x02}));

    auto rtu = device("modbusRTU", kVars);
    frame = ModbusRequestFactory::createRequestRead(rtu->getInterfaceType(), rtu, request);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->isTcp());
    EXPECT_EQ(frame->m_slaveAddr, 9);
    EXPECT_EQ(frame->m_timeout, 300);
}

} // namespace

} // namespace modbus_request_factory_test
