// The data store as the Modbus masters see it: each polling pass of a device is recorded as a
// counted data set, and a write's scale factor is read from the stored current values. Calls
// come from the masters' loop threads and from the threads that ask for writes; the data
// manager locks for itself.
#pragma once

#include "protocols/modbus/DataStoreServices.h"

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

private:
    DataManager& m_dataManager;
};

} // namespace sidata
