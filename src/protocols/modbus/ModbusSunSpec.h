// Recognises SunSpec devices behind a Modbus master and turns their chain of models into a device
// template: the marker "SunS" at a known base register, then model headers (id, length) each
// followed by its registers, ended by the id 0xFFFF. The meaning of each model's registers comes
// from its description file under "./files/modbus-sunspec/models"; every point becomes one
// variable definition.
//
// Every register read is a read-holding-registers frame sent through the master's on-demand path;
// the service never writes to a device. The detection runs on the caller's thread, one operation
// at a time (the scan status is not locked); the master registry is locked.
#pragma once

#include "devices/model/AppLogFileTee.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/InterfaceType.h"
#include "gateway/Singleton.h"
#include "protocols/modbus/ModbusSunSpecRecords.h"
#include "protocols/modbus/SunSpecScanCallback.h"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Modbus {

class ModbusHal;

// One model met during the walk.
struct DefRequestLegacy {
    int m_requestId = -1;
    std::string m_name;
    uint16_t m_startAddress = 0;
    int m_registerCount = 0;
    std::map<int64_t, std::shared_ptr<DefVariable2>> m_defVariables;
};

// One process-wide service (getConcreteInstance); tests and tools may build their own.
class ModbusSunSpec : public Singleton<ModbusSunSpec, ModbusSunSpec> {
public:
    enum ScanResult : int {
        SUNSPEC_NOT_FOUND = 0,
        SUNSPEC_FOUND = 1,
        SUNSPEC_TCP_CONNECTION_FAILED = 2,
        SUNSPEC_TIMEOUT = 3,
        SUNSPEC_INVALID_SLAVE_ADDRESS = 4,
    };
    using LogCallback = std::function<void(const std::string&)>;
    using RequestList = std::list<std::shared_ptr<DefRequestLegacy>>;

    // A device whose chain never ends is given up after this many models.
    static constexpr uint64_t MAX_MODELS = 255;
    // Attempts of each model header read and of the common model's read.
    static constexpr int READ_ATTEMPTS = 4;
    static constexpr uint32_t HEADER_TIMEOUT_MS = 5000;

    // `modelsDir`: where the description files are.
    explicit ModbusSunSpec(std::string modelsDir = "./files/modbus-sunspec/models");

    void RegisterHal(Common::InterfaceType iface, std::shared_ptr<ModbusHal> hal);
    void UnRegisterHal(Common::InterfaceType iface);
    std::shared_ptr<ModbusHal> GetHal(Common::InterfaceType iface) const;
    bool IsHalRegistered(Common::InterfaceType iface) const;

    std::pair<ScanResult, std::shared_ptr<ModbusSunSpecTemplate>> CreateTemplate(std::shared_ptr<ModbusHal> hal,
                                                                                 const std::string& ipAddress,
                                                                                 uint16_t port, uint8_t slave,
                                                                                 uint32_t timeoutMs, LogCallback&& log);
    int IsSunSpecDevice(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port, uint8_t slave,
                        uint16_t& modelAddress, uint32_t timeoutMs, LogCallback& log);
    bool ReadTable(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port, uint8_t slave,
                   uint16_t& modelAddress, RequestList& requests, std::shared_ptr<DefRequestLegacy>& request,
                   uint32_t timeoutMs, uint64_t modelNumber, uint16_t& modelId, uint64_t& variableIndex,
                   bool& readError, LogCallback& log);
    // `fixedLength` is the fixed length F of the model being read, updated by its fixed block.
    void ReadTableBlocks(const void* blockNode, RequestList& requests, std::shared_ptr<DefRequestLegacy>& request,
                         uint64_t& variableIndex, uint16_t modelId, uint32_t& fixedLength, LogCallback& log);
    // 0 when a type was set, 30003 when the point has none ("pad" and unknown types).
    int SetVariableTypeFromSunspecInfos(DefVariable2* variable, const std::string& type, uint32_t length,
                                        uint16_t modelId, LogCallback& log);

    // A device with this physical address is in the device configuration already.
    bool DeviceExists(std::shared_ptr<ModbusHal> hal, const std::string& ipAddress, uint16_t port, uint8_t slave);

    void LogText(const std::string& text, LogCallback* log);
    void LogStillAlive();
    void RefreshCallback();

    // The path of the description file of a model.
    std::string modelFilePath(uint16_t modelId) const;
    void setProgressCallback(std::shared_ptr<SunSpecScanCallback> callback);
    ModbusSunSpecScan scanStatus() const;

    int m_logModule = 0;
    // "SunSpec.log": the scanner writes its scan messages here, the data manager exports it.
    Common::AppLogFileTee m_logFile{"SunSpec.log", V1_DATA_SUNSPEC_LOG, false};

private:
    std::string m_modelsDir;
    ModbusSunSpecScan m_scan;
    mutable std::recursive_mutex m_statusMutex;
    std::shared_ptr<SunSpecScanCallback> m_progressCallback;
    mutable std::mutex m_halMutex;
    std::map<Common::InterfaceType, std::shared_ptr<ModbusHal>> m_hals;
};

} // namespace Modbus
