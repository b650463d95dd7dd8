// The central module with a real Modbus TCP peer: the TCP layer that init makes is registered
// with the data store and the acquisition configuration, started by the module's thread, and its
// readings become dataset lines at the module's second ticks.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiTemplateFile.h"
#include "hal/Hal.h"
#include "platform/Vorna.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "settings/NetworkConfig.h"
#include "support/ModbusPeers.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr const char* kMeter = "tcpmeter";

using tolmtest::WaitFor;

// The data lines of a dataset file, after its three header lines.
size_t Lines(const std::string& path) {
    std::istringstream in(tolmtest::TempDir::read(path));
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++count;
    return count < 3 ? 0 : count - 3;
}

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
    void configureMeter(uint16_t port) {
        const std::string path = work.write(
            "data/config/template_dev/tcpmeter.json",
            R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":"tcpmeter","variables":[)"
            R"({"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"ta","action":4},)"
            R"({"index":1,"registerType":3,"address":7,"size":1,"variableType":1,"name":"b","tag":"tb","action":4}]}}})");
        auto templateFile = std::make_shared<si::SiTemplateFile>(kMeter);
        templateFile->loadFromFile(path);
        auto device = std::make_shared<platform::DeviceConfig>();
        device->m_daqId.setId(102);
        device->m_name = kMeter;
        device->m_defFileName = kMeter;
        device->m_siTemplate = templateFile;
        device->m_acqPeriod = 60;
        device->m_modbusTCP.m_ipAddress = "127.0.0.1";
        device->m_modbusTCP.m_port = port;
        device->m_modbusTCP.m_slave = 1;
        device->m_modbusTCP.m_respTimeout = 500;
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*file->getDaqConfig());
        daq->m_devices.clear();
        daq->m_devices.push_back(device);
        file->setLocalDaqFile(daq, 12);
    }
    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();

    bool meterRead() {
        auto device = sidata::DataManager::getConcreteInstance()->getRealDataDevice(kMeter);
        if (!device)
            return false;
        for (const auto& v : device->getVariables())
            if (v->isNull())
                return false;
        return true;
    }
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
    ASSERT_EQ(Lines(dataset), 2u) << tolmtest::TempDir::read(dataset);
    const std::string text = tolmtest::TempDir::read(dataset);
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(0))), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(7))), std::string::npos) << text;

    // After the stop no tick comes: the file keeps its lines.
    stopVorna();
    EXPECT_EQ(Lines(dataset), 2u);
}

} // namespace
