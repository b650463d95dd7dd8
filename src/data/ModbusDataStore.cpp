#include "data/ModbusDataStore.h"

#include "data/DataManager.h"

namespace sidata {

ModbusDataStore::ModbusDataStore() : ModbusDataStore(*DataManager::getConcreteInstance()) {}

ModbusDataStore::ModbusDataStore(DataManager& dataManager) : m_dataManager(dataManager) {}

void ModbusDataStore::recordDataSet(std::shared_ptr<si::SiDevice> device,
                                    const std::vector<std::shared_ptr<si::SiVariable>>& values, bool /*fullRefresh*/,
                                    std::shared_ptr<platform::DeviceConfig> config) {
    // Every pass of a Modbus device is counted, also one that stopped early: what it did not
    // read is a missed reading of this pass.
    m_dataManager.recordDataSet(device, values, true, config);
}

std::optional<Modbus::StoredValue> ModbusDataStore::getVariableValueByName(const std::string& deviceName,
                                                                           const std::string& variableName) {
    std::shared_ptr<DataVariable> stored = m_dataManager.getVariableValueByName(deviceName, variableName);
    if (!stored)
        return std::nullopt;
    return Modbus::StoredValue{stored->getVariableType(), stored->isNull(), stored->getDoubleValue()};
}

} // namespace sidata
