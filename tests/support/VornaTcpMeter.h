// A Modbus TCP meter for the tests of the central module on its sandbox board (VornaBoard): two
// holding registers (0 and 7 of unit 1) of a loopback peer, read every minute, installed in the
// process's device acquisition file as if saved from the web (or a device of any variables the
// same way); and the count of the data lines of a dataset file. Header only; link tolm_data.
#pragma once

#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceConfig.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/SiTemplateFile.h"
#include "support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace tolmtest {

// A Modbus TCP device of unit 1 on the loopback peer at `port`, read every minute, whose
// template's "variables" are the JSON array `variables`. The template is written under the board's
// working directory, `work`.
inline void InstallTcpDevice(TempDir& work, const std::string& name, uint16_t port, const std::string& variables) {
    const std::string path = work.write("data/config/template_dev/" + name + ".json",
                                        R"({"configs":{"model":{"protocolName":"modbusTCP","defFileName":")" + name +
                                            R"(","variables":)" + variables + "}}}");
    auto templateFile = std::make_shared<si::SiTemplateFile>(name);
    templateFile->loadFromFile(path);
    auto device = std::make_shared<platform::DeviceConfig>();
    device->m_daqId.setId(102);
    device->m_name = name;
    device->m_defFileName = name;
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

inline void InstallTcpMeter(TempDir& work, const std::string& name, uint16_t port) {
    InstallTcpDevice(
        work, name, port,
        R"([{"index":0,"registerType":3,"address":0,"size":1,"variableType":1,"name":"a","tag":"ta","action":4},)"
        R"({"index":1,"registerType":3,"address":7,"size":1,"variableType":1,"name":"b","tag":"tb","action":4}])");
}

// The meter has been read: the data store holds a value of each of its variables.
inline bool TcpMeterRead(const std::string& name) {
    auto device = sidata::DataManager::getConcreteInstance()->getRealDataDevice(name);
    if (!device)
        return false;
    for (const auto& v : device->getVariables())
        if (v->isNull())
            return false;
    return true;
}

// The data lines of a dataset file, after its three header lines.
inline size_t DatasetLineCount(const std::string& path) {
    std::istringstream in(TempDir::read(path));
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            ++count;
    return count < 3 ? 0 : count - 3;
}

} // namespace tolmtest
