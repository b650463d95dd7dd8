// The central module with a real Modbus TCP peer: the TCP layer that init makes is registered
// with the data store and the acquisition configuration, started by the module's thread, and its
// readings become dataset lines at the module's second ticks.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/DataVariable.h"
#include "data/MqttDocument.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/V1DataType.h"
#include "foundation/json/JsonVal.h"
#include "hal/Hal.h"
#include "platform/Vorna.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "settings/NetworkConfig.h"
#include "support/Loopback.h"
#include "support/ModbusPeers.h"
#include "support/NetNamespace.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/VornaTcpMeter.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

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

    // The meter's block of a V1 transfer file made from `dataset`, as an exchange writes it.
    std::string v1BlockOf(const std::string& dataset) {
        const std::string v1Path = work.file("v1.txt");
        {
            std::ofstream v1(v1Path, std::ios::binary);
            EXPECT_TRUE(sidata::DataDevice::doAppendToFile(v1, V1_DATA_MODBUS, dataset, false, false, false,
                                                           std::make_shared<sidata::DataOut>(), {}, false, 102, "",
                                                           kMeter, "modbusTCP", "", sidata::DataManager::kLogModule));
        }
        return tolmtest::TempDir::read(v1Path);
    }

    // The board's Modbus slave on the map "slave", in the acquisition record in force: its other
    // settings are kept.
    static void enableSlave(uint16_t port) {
        auto file = platform::DeviceConfigFile::getInstance()->preemptToChangeConfig("test", 0);
        auto daq = std::make_shared<platform::DaqFileConfig>();
        daq->copyFrom(*file->getDaqConfig());
        daq->m_modbusSlaveEnabled = true;
        daq->m_modbusSlavePort = port;
        daq->m_modbusSlaveFileName = "slave";
        file->setLocalDaqFile(daq, 12);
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
    ASSERT_EQ(tolmtest::DatasetLineCount(dataset), 2u) << tolmtest::TempDir::read(dataset);
    const std::string text = tolmtest::TempDir::read(dataset);
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(0))), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(tolmtest::PymodbusServer::holding(7))), std::string::npos) << text;

    // After the stop no tick comes: the file keeps its lines.
    stopVorna();
    EXPECT_EQ(tolmtest::DatasetLineCount(dataset), 2u);
}

// What a device answers is what the board hands on: a SCADA client reading the built-in slave
// gets an 8-bit value as 00 vv and a 64-bit integer with every bit the device sent; the dataset
// keeps a single-precision reading at the float's own digits and a SunSpec value scaled by -1 at
// the decimal it means. A pymodbus server is the device, a pymodbus client the SCADA client.
TEST_F(VornaModbusTcpTest, ValuesReachTheSlaveAndTheDatasetAsTheDeviceSentThem) {
    // The slave listens on a port picked free and released: in a namespace of the test's own,
    // nothing else takes it in between (entered before any thread or peer starts).
    ASSERT_TRUE(tolmtest::EnterLoopbackOfItsOwn());
    uint16_t slavePort = 0;
    close(tolmtest::BindLoopback(&slavePort, 0));
    tolmtest::PymodbusServer server({{0, 0x1234}, // u8: the second byte, 0x34
                                     {1, 0x4365}, // f: 229.1f
                                     {2, 0x199A},
                                     {3, 0x0123}, // big
                                     {4, 0x4567},
                                     {5, 0x89AB},
                                     {6, 0xCDEF},
                                     {7, 0xFFFF}, // w_sf: -1
                                     {8, 2301}}); // w
    startVorna();
    work.write(
        "data/config/modbus_slave/slave.json",
        R"({"configs":{"model":{"protocolName":"ModbusSlave","defFileName":"slave","variables":[)"
        R"({"index":0,"registerType":3,"address":100,"size":2,"variableType":10,"name":"u8","info4":"tcpmeter","action":1},)"
        R"({"index":1,"registerType":3,"address":110,"size":8,"variableType":10,"name":"big","info4":"tcpmeter","action":1},)"
        R"({"index":2,"registerType":3,"address":120,"size":4,"variableType":10,"name":"f","info4":"tcpmeter","action":1}]}}})");
    // The slave first: the device's installation keeps the acquisition record's other settings.
    enableSlave(slavePort);
    tolmtest::InstallTcpDevice(
        work, kMeter, server.port(),
        R"([{"index":0,"registerType":3,"address":0,"startBit":8,"size":1,"variableType":0,"name":"u8","tag":"t0","action":4},)"
        R"({"index":1,"registerType":3,"address":1,"size":2,"variableType":8,"name":"f","tag":"t1","action":4},)"
        R"({"index":2,"registerType":3,"address":3,"size":4,"variableType":3,"name":"big","tag":"t2","action":4},)"
        R"({"index":3,"registerType":3,"address":7,"size":1,"variableType":5,"name":"w_sf","tag":"t3","action":4},)"
        R"({"index":4,"registerType":3,"address":8,"size":1,"variableType":5,"name":"w","tag":"t4","action":4,)"
        R"("scaleFactor":"w_sf"}])");
    ASSERT_TRUE(WaitFor([this] { return meterRead(); })) << "no reading came from the Modbus TCP peer";
    ASSERT_TRUE(WaitFor([&] { return tolmtest::LoopbackAccepts(slavePort); })) << "the slave never listened";

    using tolmtest::PymodbusClient;
    EXPECT_EQ(PymodbusClient::readHolding(slavePort, 1, 100, 1), "registers 52"); // 00 34
    EXPECT_EQ(PymodbusClient::readHolding(slavePort, 1, 110, 4), "registers 291 17767 35243 52719");
    EXPECT_EQ(PymodbusClient::readHolding(slavePort, 1, 120, 2), "registers 17253 6554"); // 43 65 19 9A

    const std::string dataset = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter);
    nextTurn(clock.nowMs + 60000);
    const std::string text = tolmtest::TempDir::read(dataset);
    ASSERT_EQ(tolmtest::DatasetLineCount(dataset), 1u) << text;
    EXPECT_NE(text.find(";229.1;229.1;229.1;229.1;"), std::string::npos) << text; // raw, min, max, mean
    EXPECT_NE(text.find(";230.1;230.1;230.1;230.1;"), std::string::npos) << text;
    EXPECT_NE(text.find(";81985529216486895;"), std::string::npos) << text; // the raw text
    EXPECT_EQ(text.find("229.10000610351562"), std::string::npos) << text;
    EXPECT_EQ(text.find("230.10000000000002"), std::string::npos) << text;

    // The same line in the V1 transfer file and in the MQTT document the servers receive.
    std::string v1;
    ASSERT_NO_FATAL_FAILURE(v1 = v1BlockOf(dataset));
    std::cout << "V1 block:\n" << v1;
    EXPECT_NE(v1.find(";52;229.1;81985529216486895;"), std::string::npos) << v1; // the exact integer too
    EXPECT_NE(v1.find(";-1;230.1\n"), std::string::npos) << v1;
    std::string mqtt;
    {
        sidata::MqttDocumentSplitter out("ID", 131072,
                                         [&](const std::shared_ptr<UtilsCpp::JsonVal>& d) { mqtt = d->toJson(0); });
        EXPECT_EQ(sidata::DataDevice::doAppendToMqttValue(out, sidata::STANDARD, dataset, false,
                                                          sidata::DataManager::kLogModule),
                  sidata::DataDevice::MqttDatasetRead::READ);
        out.finish();
    }
    std::cout << "MQTT document:\n" << mqtt << "\n";
    EXPECT_NE(mqtt.find(R"({"big":81985529216486895,"date":)"), std::string::npos) << mqtt;
    EXPECT_NE(mqtt.find(R"("f":229.1,"timestamp":)"), std::string::npos) << mqtt;
    EXPECT_NE(mqtt.find(R"("u8":52,"w":230.1,"w_sf":-1})"), std::string::npos) << mqtt;
}

// A scale factor the device marks as not implemented (0x8000) leaves the value it scales without
// a number: the built-in slave serves the not-valid pattern, the view, what scripts read and what
// they read on demand (the factor in the same reply, or in another request and so the stored
// one) say no value, the dataset holds none, and neither the V1 transfer file nor the MQTT
// document carries the unscaled reading or the factor's pattern.
TEST_F(VornaModbusTcpTest, AValueWhoseScaleFactorIsNotImplementedHasNoValueAtEveryWriter) {
    ASSERT_TRUE(tolmtest::EnterLoopbackOfItsOwn());
    uint16_t slavePort = 0;
    close(tolmtest::BindLoopback(&slavePort, 0));
    tolmtest::PymodbusServer server({{7, 0x8000}, // w_sf: not implemented
                                     {8, 1234}}); // w
    startVorna();
    work.write(
        "data/config/modbus_slave/slave.json",
        R"({"configs":{"model":{"protocolName":"ModbusSlave","defFileName":"slave","variables":[)"
        R"({"index":0,"registerType":3,"address":130,"size":1,"variableType":10,"name":"w","info4":"tcpmeter","action":1}]}}})");
    enableSlave(slavePort);
    tolmtest::InstallTcpDevice(
        work, kMeter, server.port(),
        R"([{"index":0,"registerType":3,"address":7,"size":1,"variableType":5,"name":"w_sf","tag":"t0","action":4},)"
        R"({"index":1,"registerType":3,"address":8,"size":1,"variableType":1,"name":"w","tag":"t1","action":4,)"
        R"("scaleFactor":"w_sf"},)"
        R"({"index":2,"registerType":3,"address":190,"size":1,"variableType":1,"name":"va","tag":"t2","action":4,)"
        R"("scaleFactor":"w_sf"}])");
    auto* data = sidata::DataManager::getConcreteInstance();
    ASSERT_TRUE(WaitFor([&] {
        auto device = data->getRealDataDevice(kMeter);
        auto va = device ? device->getVariableByName("va") : nullptr;
        return va && !va->isNull();
    })) << "no reading came from the Modbus TCP peer";
    ASSERT_TRUE(WaitFor([&] { return tolmtest::LoopbackAccepts(slavePort); })) << "the slave never listened";

    EXPECT_EQ(tolmtest::PymodbusClient::readHolding(slavePort, 1, 130, 1), "registers 65535");
    for (const char* name : {"w", "va"}) {
        auto polled = data->getRealDataDevice(kMeter)->getVariableByName(name);
        ASSERT_TRUE(polled) << name;
        EXPECT_FALSE(polled->isValidValue()) << name;
        EXPECT_EQ(sidata::viewValueText(*polled), sidata::kNoValueText) << name;
        EXPECT_TRUE(std::isnan(polled->getDoubleValue())) << name << ": " << polled->getDoubleValue();
    }
    // Read on demand, as a script's synchronous read asks: w with its factor in the same reply, va
    // (in a request of its own) with the stored one.
    for (const char* tag : {"t1", "t2"}) {
        auto read = data->getVariableValueByTagSync(kMeter, tag);
        ASSERT_TRUE(read) << tag;
        EXPECT_FALSE(read->isValidValue()) << tag;
        EXPECT_EQ(sidata::viewValueText(*read), sidata::kNoValueText) << tag;
        EXPECT_TRUE(std::isnan(read->getDoubleValue())) << tag << ": " << read->getDoubleValue();
    }
    // Nor is a value written through a stored factor its device marked not valid.
    EXPECT_THROW(data->setVariableValueSync(kMeter, si::TagOrVarName{"t2", false}, 5.0), std::exception);
    EXPECT_EQ(tolmtest::PymodbusClient::readHolding(server.port(), 1, 190, 1),
              "registers " + std::to_string(tolmtest::PymodbusServer::holding(190)));

    const std::string dataset = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter);
    nextTurn(clock.nowMs + 60000);
    const std::string text = tolmtest::TempDir::read(dataset);
    ASSERT_EQ(tolmtest::DatasetLineCount(dataset), 1u) << text;
    EXPECT_EQ(text.find("1234"), std::string::npos) << text;

    std::string v1;
    ASSERT_NO_FATAL_FAILURE(v1 = v1BlockOf(dataset));
    EXPECT_EQ(v1.find("1234"), std::string::npos) << v1;
    EXPECT_EQ(v1.find("32768"), std::string::npos) << v1;
    // Identification, protocol and definition, then the date and two empty fields.
    const size_t dataLine = v1.find('\n', v1.find('\n') + 1) + 1;
    ASSERT_LT(dataLine, v1.size()) << v1;
    const std::string line = v1.substr(dataLine);
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 3) << v1;
    EXPECT_EQ(line.substr(line.size() - 4), ";;;\n") << v1;
    std::string mqtt;
    {
        sidata::MqttDocumentSplitter out("ID", 131072,
                                         [&](const std::shared_ptr<UtilsCpp::JsonVal>& d) { mqtt = d->toJson(0); });
        EXPECT_EQ(sidata::DataDevice::doAppendToMqttValue(out, sidata::STANDARD, dataset, false,
                                                          sidata::DataManager::kLogModule),
                  sidata::DataDevice::MqttDatasetRead::READ);
        out.finish();
    }
    EXPECT_NE(mqtt.find(R"("va":null,"w":null,"w_sf":null)"), std::string::npos) << mqtt;
}

} // namespace

} // namespace vorna_modbus_tcp_test
