// A serial Modbus master on the sandbox board: a working directory with the template folder,
// serial line 1 ("/dev/ttymxc1" under the board root) on a pty whose far end is the simulated
// slave 1, a recording data store, and devices made from template files written on the spot.
// Header only; one fixture object per test.
#pragma once

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/json/JsonVal.h"
#include "protocols/modbus/ModbusHalSerialRTU.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "support/BoardSerialLine.h"
#include "support/PtyPair.h"
#include "support/RecordingModbusDataStore.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"
#include "support/sim/ModbusSlaveSim.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolmtest {

// The serial master with its protected operations in reach of a test.
class OpenSerialMaster : public Modbus::ModbusHalSerialRTU {
public:
    using ModbusHalSerialRTU::interFrameDelay;
    using ModbusHalSerialRTU::m_pendingFrames;
    using ModbusHalSerialRTU::m_pendingFramesMutex;
    using ModbusHalSerialRTU::ModbusHalSerialRTU;
    using ModbusHalSerialRTU::prepareModbusProtocol;
    using ModbusHalSerialRTU::restAfterTurn;

    // True before startHal: the loop serves queued frames only and polls nothing.
    bool pendingOnly = false;

    // A polling master runs the layer's own entry: its thread is set up as tolmd's is.
    void EntryPoint() override {
        if (!pendingOnly) {
            ModbusHalSerialRTU::EntryPoint();
            return;
        }
        keepLineTiming();
        sendFrameLoop(true, false);
    }
    std::vector<std::string> deviceNames() {
        LockScope lock(m_devicesMutex);
        std::vector<std::string> names;
        for (const auto& d : m_devices)
            names.push_back(d->getName());
        return names;
    }
};

class ModbusSerialMasterBoard {
public:
    // Three holding-register requests of two registers each, at 0, 200 and 400.
    static constexpr const char* kThreeRequests = R"([
        {"index":0,"registerType":3,"address":0,"size":2,"variableType":2,"name":"a","tag":"ta","action":4},
        {"index":1,"registerType":3,"address":200,"size":1,"variableType":1,"name":"b","tag":"tb","action":4},
        {"index":2,"registerType":3,"address":400,"size":1,"variableType":1,"name":"c","tag":"tc","action":4}])";

    // `simSlave`: the address the simulated slave answers to.
    explicit ModbusSerialMasterBoard(long long speed = 115200, uint8_t simSlave = 1)
        : m_cwd(m_work.path()), sim(simSlave) {
        std::filesystem::create_directories(si::TEMPLATE_DEV_DIR);
        Modbus::ModbusTemplate::installTemplateMaker();
        Device::DeviceCommunicationErrors::releaseInstance();
        auto settings = line.link()->getSerialParameters();
        settings->m_speed = speed;
        line.link()->apply(settings);
        sim.startRtu(pty.master(), speed);
    }
    ~ModbusSerialMasterBoard() {
        if (master) {
            master->stopHal();
            master->unBindComPort();
        }
        master.reset();
        sim.stop();
        Device::DeviceCommunicationErrors::releaseInstance();
        platform::SiTemplateConfig::setTemplateMaker(platform::SiTemplateConfig::TemplateFamily::Modbus, nullptr);
    }

    // A device of protocol `protocol` on `bus` at `slave` whose template holds `variables`.
    std::shared_ptr<platform::DeviceConfig> device(const std::string& name, int slave = 1,
                                                   const std::string& variables = kThreeRequests, int bus = 0,
                                                   const std::string& protocol = "modbusRTU") {
        const std::string path =
            m_work.write("data/config/template_dev/" + name + ".json", R"({"configs":{"model":{"protocolName":")" +
                                                                           protocol + R"(","defFileName":")" + name +
                                                                           R"(","variables":)" + variables + "}}}");
        auto file = std::make_shared<si::SiTemplateFile>(name);
        file->loadFromFile(path);
        auto config = std::make_shared<platform::DeviceConfig>();
        config->m_daqId.setId(static_cast<uint64_t>(100 + m_nextId++));
        config->m_name = name;
        config->m_defFileName = name;
        config->m_siTemplate = file;
        config->m_modbusRTU.m_bus = bus;
        config->m_modbusRTU.m_slave = slave;
        config->m_modbusRTU.m_respTimeout = 200;
        config->m_modbusTCP.m_ipAddress = "127.0.0.1";
        config->m_modbusTCP.m_slave = slave;
        config->m_modbusTCP.m_respTimeout = 200;
        return config;
    }
    static std::shared_ptr<platform::DaqFileConfig>
    daq(const std::vector<std::shared_ptr<platform::DeviceConfig>>& devices) {
        auto config = std::make_shared<platform::DaqFileConfig>();
        for (const auto& d : devices)
            config->m_devices.push_back(d);
        return config;
    }
    // The master of line 1 (bus 0), made but not started.
    OpenSerialMaster& makeMaster(int64_t interFrameMs = 0) {
        auto settings = line.link()->getSerialParameters();
        settings->m_interFrameMs = interFrameMs;
        line.link()->apply(settings);
        master = std::make_unique<OpenSerialMaster>(13, false, line.link(), store);
        return *master;
    }
    // A master of line 1 of its own, without devices, serving queued frames only, started; the
    // caller stops it.
    std::shared_ptr<OpenSerialMaster> startPendingOnlyMaster() {
        auto pending = std::make_shared<OpenSerialMaster>(13, false, line.link(), store);
        pending->pendingOnly = true;
        pending->apply(daq({}));
        pending->startHal();
        return pending;
    }
    OpenSerialMaster& startMaster(const std::vector<std::shared_ptr<platform::DeviceConfig>>& devices) {
        makeMaster();
        master->apply(daq(devices));
        master->startHal();
        return *master;
    }
    std::string errors() {
        return Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable()->toJson();
    }
    // Polls `done` every 5 ms for at most `ms`.
    static bool waitFor(const std::function<bool()>& done, int ms = 10000) { return WaitFor(done, ms); }

    TempDir m_work;
    WorkingDirectory m_cwd;
    PtyPair pty;
    BoardSerialLine line{pty.slavePath()};
    tolmsim::ModbusSlaveSim sim{1};
    std::shared_ptr<RecordingModbusDataStore> store = std::make_shared<RecordingModbusDataStore>();
    std::unique_ptr<OpenSerialMaster> master;

private:
    int m_nextId = 0;
};

} // namespace tolmtest
