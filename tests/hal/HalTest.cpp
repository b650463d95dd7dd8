#include "hal/Hal.h"
#include "hal/ReadRequestParams.h"

#include <gtest/gtest.h>

namespace hal_test {

namespace {

// A layer that only keeps a protocol name, as the I/O and TIC layers do.
class NamedLayer : public hal::Hal {
public:
    explicit NamedLayer(std::string protocol) : hal::Hal(7) { m_protocolName = std::move(protocol); }
    void apply(std::shared_ptr<platform::DaqFileConfig>) override {}
    void startHal() override {}
    void stopHal() override {}
    void unBindComPort() override {}
    bool isMyDevice(std::shared_ptr<si::SiDevice>) override { return false; }
    void setVariableValueSyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&,
                                const hal::WriteValue&) override {}
    void setVariableValueAsyncNG(std::shared_ptr<si::SiDevice>, const si::TagOrVarName&,
                                 const hal::WriteValue&) override {}
    std::shared_ptr<si::SiVariable> getVariableValueSync(std::shared_ptr<si::SiDevice>, const std::string&) override {
        return nullptr;
    }
    std::string executeReadRequest(std::shared_ptr<UtilsCpp::JsonVal>, std::shared_ptr<UtilsCpp::JsonVal>,
                                   int) override {
        return "not handled";
    }
};

TEST(Hal, ProtocolNameIsMatchedExactlyAndIdentifierIsTheObject) {
    NamedLayer layer("modbusRTU");
    EXPECT_TRUE(layer.hasProtocol("modbusRTU"));
    EXPECT_FALSE(layer.hasProtocol("ModbusRTU"));
    EXPECT_FALSE(layer.hasProtocol("modbusRTU "));
    EXPECT_FALSE(layer.hasProtocol(""));
    EXPECT_EQ(layer.getHalId(), reinterpret_cast<uintptr_t>(static_cast<hal::Hal*>(&layer)));
    EXPECT_EQ(layer.getName(), "HAL");
    EXPECT_EQ(layer.getLogModule(), 7);

    NamedLayer other("modbusRTU");
    EXPECT_NE(layer.getHalId(), other.getHalId());
}

TEST(Hal, UnnamedLayerAnswersUnknown) {
    NamedLayer layer("unknown");
    EXPECT_EQ(layer.getProtocolName(), "unknown");
}

TEST(ReadRequestParams, RecordsReadTheirKeysAndCopiesStayBound) {
    Modbus::ReadRTURequestParams rtu;
    EXPECT_EQ(rtu.fromJson(R"({"bus":1,"readFunctionCode":3,"size":2,"slave":5,"startRegister":100,"timeout":500})"),
              "");
    EXPECT_EQ(rtu.m_bus, 1);
    EXPECT_EQ(rtu.m_readFunctionCode, 3);
    EXPECT_EQ(rtu.m_size, 2);
    EXPECT_EQ(rtu.m_slave, 5);
    EXPECT_EQ(rtu.m_startRegister, 100);
    EXPECT_EQ(rtu.m_timeout, 500);

    Modbus::ReadTCPRequestParams tcp;
    EXPECT_EQ(tcp.fromJson(R"({"ipAddr":"127.0.0.2","port":1502,"readFunctionCode":4,"size":10,"slave":255,)"
                           R"("startRegister":7,"timeout":900})"),
              "");
    Modbus::ReadTCPRequestParams copy(tcp);
    // The copy must convert its own members, not the original's.
    tcp.m_port = 1;
    EXPECT_EQ(copy.m_ipAddr, "127.0.0.2");
    EXPECT_EQ(copy.m_port, 1502);
    EXPECT_EQ(copy.m_slave, 255);
    EXPECT_NE(copy.toJson(false).find("1502"), std::string::npos);
    EXPECT_EQ(copy.toJson(false).find("\"port\":1,"), std::string::npos);
}

TEST(ReadRequestParams, WrongKindIsAProblemText) {
    Modbus::ReadRTURequestParams rtu;
    EXPECT_NE(rtu.fromJson(R"({"size":"two"})"), "");
}

} // namespace

} // namespace hal_test
