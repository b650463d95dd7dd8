// The central module with a real Modbus TCP peer: the TCP layer that init makes is registered
// with the data store and the acquisition configuration, started by the module's thread, and its
// readings become dataset lines at the module's second ticks.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "hal/Hal.h"
#include "platform/Vorna.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "settings/NetworkConfig.h"
#include "support/ModbusPeers.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/VornaTcpMeter.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vorna_modbus_tcp_test {

namespace {

constexpr const char* kMeter = "tcpmeter";

using tolmtest::WaitFor;

class VornaModbusTcpTest : public tolmtest::VornaBoard {
protected:
    VornaModbusTcpTest() {
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        platform::NetworkConfig::setConfigChecker(checker);
        // The real Modbus templates in place of the minimal ones (the board's makers are put back
        // by the base).
        Modbus::ModbusTemplate::installTemplateMaker();
    }
    ~VornaModbusTcpTest() override {
        stopVorna();
        platform::NetworkConfig::setConfigChecker(nullptr);
        sidata::DataDevice::setServerEnabledSource(nullptr);
    }

    // The acquisition record with one Modbus TCP meter of two holding registers (0 and 7 of unit
    // 1) on the peer, installed as if saved from the web.
    void configureMeter(uint16_t port) { tolmtest::InstallTcpMeter(work, kMeter, port); }
    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();

    bool meterRead() { return tolmtest::TcpMeterRead(kMeter); }
};

TEST_F(VornaModbusTcpTest, TcpLayerFromInitServesItsDeviceAndItsReadingsBecomeDatasetLines) {
    tolmtest::PymodbusServer server;
    startVorna();
    configureMeter(server.port());

    // The device is the TCP layer's in the data store's registry.
    auto layer = sidata::DataManager::getConcreteInstance()->getHal(kMeter).first;
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->getProtocolName(), "modbusTCP");
    ASSERT_TRUE(WaitFor([this] { return meterRead(); })) << "no reading came from the Modbus TCP peer";

    const std::string dataset = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter);
    int64_t now = clock.nowMs;
    for (int minute = 1; minute <= 2; ++minute) {
        now += 60000;
        nextTurn(now);
    }
    ASSERT_EQ(tolmtest::DatasetLineCount(dataset), 2u) << tolmtest::TempDir::read(dataset);
    const std::string text = tolmtest::TempDir::read(dataset);
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(0))), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(7))), std::string::npos) << text;

    // After the stop no tick comes: the file keeps its lines.
    stopVorna();
    EXPECT_EQ(tolmtest::DatasetLineCount(dataset), 2u);
}

} // namespace

} // namespace vorna_modbus_tcp_test
