// The data store as the Modbus masters see it: each polling pass of a device is recorded as a
// counted data set, a write's scale factor is read from the stored current values, and the
// built-in slave reads and writes variables. Calls
// come from the masters' loop threads and from the threads that ask for writes; the data
// manager locks for itself.
#pragma once

#include "hal/DataStoreServices.h"

namespace sidata {

class DataManager;

class ModbusDataStore : public Modbus::DataStoreServices {
public:
    // The data manager must outlive this object; by default the process's one.
    ModbusDataStore();
    explicit ModbusDataStore(DataManager& dataManager);

    void recordDataSet(std::shared_ptr<si::SiDevice> device, const std::vector<std::shared_ptr<si::SiVariable>>& values,
                       bool fullRefresh, std::shared_ptr<platform::DeviceConfig> config) override;
    std::optional<Modbus::StoredValue> getVariableValueByName(const std::string& deviceName,
                                                              const std::string& variableName) override;
    // The built-in slave's reads and writes: the data manager's throwing look-ups and its
    // synchronous write of register bytes.
    Modbus::SlaveVariableValue getVariableValueByNameThrowing(const std::string& deviceName,
                                                              const std::string& variableName) override;
    Modbus::SlaveVariableValue getVariableValueByTagThrowing(const std::string& deviceName,
                                                             const std::string& tag) override;
    void setVariableValueSync(const std::string& deviceName, const std::string& nameOrTag, bool isTag,
                              const uint8_t* data, size_t size) override;

private:
    DataManager& m_dataManager;
};

} // namespace sidata
