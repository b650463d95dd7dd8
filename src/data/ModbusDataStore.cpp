#include "data/ModbusDataStore.h"

#include "data/DataManager.h"

#include "foundation/utils/Exceptions.h"

#include <limits>

namespace sidata {

namespace {

Modbus::SlaveVariableValue ForSlave(const DataVariable& stored) {
    return {stored.getVariableType(), stored.isNull(), stored.getDoubleValue(), stored.getStringValue(),
            stored.getRawValueAsBinBuffer()};
}

} // namespace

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
    // A reading its device marked not valid (a scale factor "not implemented") is no number: the
    // values it would scale have none either.
    const double value = stored->isValidValue() ? stored->getDoubleValue() : std::numeric_limits<double>::quiet_NaN();
    return Modbus::StoredValue{stored->getVariableType(), stored->isNull(), value};
}

Modbus::SlaveVariableValue ModbusDataStore::getVariableValueByNameThrowing(const std::string& deviceName,
                                                                           const std::string& variableName) {
    return ForSlave(*m_dataManager.getVariableValueByNameThrowing(deviceName, variableName));
}

Modbus::SlaveVariableValue ModbusDataStore::getVariableValueByTagThrowing(const std::string& deviceName,
                                                                          const std::string& tag) {
    return ForSlave(*m_dataManager.getVariableValueByTagThrowing(deviceName, tag));
}

void ModbusDataStore::setVariableValueSync(const std::string& deviceName, const std::string& nameOrTag, bool isTag,
                                           const uint8_t* data, size_t size) {
    if (size > std::numeric_limits<unsigned>::max())
        throw UtilsCpp::InvalidArgumentException("Too many bytes to write");
    m_dataManager.setVariableValueSync(deviceName, si::TagOrVarName{nameOrTag, !isTag},
                                       DataVariable::Pair{data, static_cast<unsigned>(size)});
}

} // namespace sidata
