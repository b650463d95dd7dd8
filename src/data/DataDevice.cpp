#include "data/DataDevice.h"

#include "data/AlarmsManager.h"
#include "data/DataClock.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiTemplate.h"
#include "devices/model/SiVariable.h"
#include "devices/model/SiVariableHeader.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "hal/DataStoreExceptions.h"
#include "settings/RecordFields.h"

namespace sidata {

DataDevice::DataDevice() {
    bindFields();
}

void DataDevice::bindFields() {
    using platform::BindField;
    BindField(m_fields, "daqId", UtilsCpp::FIELD_INT64, &m_daqId);
    BindField(m_fields, "slaveNumber", UtilsCpp::FIELD_INT64, &m_slaveNumber);
    BindField(m_fields, "serialNumber", UtilsCpp::FIELD_STRING, &m_serialNumber);
    BindField(m_fields, "interface", UtilsCpp::FIELD_STRING, &m_interface);
    BindField(m_fields, "variables", UtilsCpp::FIELD_OBJECT, &m_variablesJson);
    BindField(m_fields, "categoryName", UtilsCpp::FIELD_STRING, &m_categoryName);
    BindField(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
    BindField(m_fields, "deviceName", UtilsCpp::FIELD_STRING, &m_deviceName);
    BindField(m_fields, "dataType", UtilsCpp::FIELD_INT, &m_dataType);
    BindField(m_fields, "deviceIndex", UtilsCpp::FIELD_STRING, &m_deviceIndex);
}

DataDevice::DataDevice(const std::shared_ptr<si::SiDevice>& siDevice) : DataDevice() {
    U_ASSERT(siDevice);
    if (!siDevice)
        return;
    m_daqId = siDevice->getDataIndex();
    m_deviceIndex = UtilsCpp::JsonVal::getIndexFromId(static_cast<uint64_t>(m_daqId));
    m_defaultConstructed = false;
    const std::shared_ptr<si::SiTemplate> modelTemplate = siDevice->getTemplate();
    if (!modelTemplate)
        return;
    m_defFileName = modelTemplate->getDefinitionFileName();
    m_deviceName = siDevice->getName();
    m_categoryName =
        platform::TemplateManager::getConcreteInstance()->getCategoryName(modelTemplate->getCategoryWebIndex());
    m_slaveNumber = siDevice->getSlaveNumber();
    m_serialNumber = siDevice->getSerialNumber();
    m_interface = siDevice->getInterface();
    m_protocolName = modelTemplate->getProtocolName();
    // A configured device is never a script's: its variables come from readings only.
    U_ASSERT(m_protocolName != PROTOCOL_NONE);
    m_dataType = m_protocolName == "io" ? 1 : m_protocolName == "tic" ? 2 : 0;
    for (const auto& header : modelTemplate->getVariableHeaders()) {
        if (!header)
            continue;
        m_variables.put(DataVariable::makeFromStructure(header));
    }
    const int acqPeriod = siDevice->getAcqPeriod();
    U_ASSERT(acqPeriod >= 0);
    m_acqPeriodS = static_cast<uint32_t>(acqPeriod);
}

std::unique_ptr<DataDevice> DataDevice::makeVirtualDataDevice(
    const std::string& deviceName, const std::vector<std::shared_ptr<DataVariable>>& variables,
    const std::string& categoryName, const std::string& defFileName, uint32_t acqPeriodS) {
    if (deviceName.empty() || categoryName.empty() || defFileName.empty())
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    auto device = std::make_unique<DataDevice>();
    device->m_defaultConstructed = false;
    device->m_deviceName = deviceName;
    device->m_daqId = -1;
    device->m_protocolName = PROTOCOL_NONE;
    device->m_categoryName = categoryName;
    device->m_defFileName = defFileName;
    device->m_acqPeriodS = acqPeriodS;
    unsigned duplicates = 0;
    for (const auto& item : variables) {
        U_ASSERT(item);
        // An empty entry would break the map's rule that it never holds one.
        if (!item)
            continue;
        if (!device->m_variables.add(item))
            ++duplicates;
    }
    if (duplicates > 0)
        throw UtilsCpp::InvalidArgumentException(UTILS_LOCATION);
    return device;
}

std::unique_ptr<DataDevice> DataDevice::makeVirtualDataDevice(const std::string& deviceName,
                                                              const std::vector<DataVariable>& variables,
                                                              const std::string& categoryName,
                                                              const std::string& defFileName, uint32_t acqPeriodS) {
    std::vector<std::shared_ptr<DataVariable>> shared;
    shared.reserve(variables.size());
    for (const auto& variable : variables)
        shared.push_back(std::make_shared<DataVariable>(variable));
    return makeVirtualDataDevice(deviceName, shared, categoryName, defFileName, acqPeriodS);
}

std::shared_ptr<DataVariable> DataDevice::doGetVariableByNameThrowing(const std::string& name) const {
    auto it = m_variables.find(name);
    if (it == m_variables.end())
        throw NoVariableException(": " + name, UTILS_LOCATION);
    return it->second;
}

std::shared_ptr<DataVariable> DataDevice::doGetVariableByTagThrowing(const std::string& tag) const {
    if (isVirtualDevice()) {
        // A script names its variables by their tags, so the direct name hit answers at once.
        auto it = m_variables.find(tag);
        if (it != m_variables.end()) {
            if (it->second->getTag() == tag)
                return it->second;
            U_ASSERT(it->second->getTag() == tag);
        }
    }
    for (const auto& [name, variable] : m_variables)
        if (variable->getTag() == tag)
            return variable;
    throw NoTagException(": " + tag, UTILS_LOCATION);
}

std::shared_ptr<DataVariable> DataDevice::getVariableByName(const std::string& name) const {
    LockScope lock(m_variablesMutex);
    return std::make_shared<DataVariable>(*doGetVariableByNameThrowing(name));
}

std::shared_ptr<DataVariable> DataDevice::getVariableByTag(const std::string& tag) const {
    LockScope lock(m_variablesMutex);
    return std::make_shared<DataVariable>(*doGetVariableByTagThrowing(tag));
}

bool DataDevice::hasVariableForTagOrName(const si::TagOrVarName& key) const {
    LockScope lock(m_variablesMutex);
    try {
        if (key.isVarName)
            doGetVariableByNameThrowing(key.name);
        else
            doGetVariableByTagThrowing(key.name);
        return true;
    } catch (const NotFoundInDataManagerException&) {
        return false;
    }
}

std::vector<std::shared_ptr<DataVariable>> DataDevice::getVariables() const {
    LockScope lock(m_variablesMutex);
    std::vector<std::shared_ptr<DataVariable>> copies;
    copies.reserve(m_variables.size());
    for (const auto& [name, variable] : m_variables)
        copies.push_back(std::make_shared<DataVariable>(*variable));
    return copies;
}

std::vector<DataVariable> DataDevice::getTaggedVariables() const {
    LockScope lock(m_variablesMutex);
    std::vector<DataVariable> copies;
    for (const auto& [name, variable] : m_variables)
        if (!variable->getTag().empty())
            copies.push_back(*variable);
    return copies;
}

std::vector<std::shared_ptr<JsonDataVariable>> DataDevice::getAlarmVariables() const {
    LockScope lock(m_variablesMutex);
    std::vector<std::shared_ptr<JsonDataVariable>> records;
    for (const auto& [name, variable] : m_variables)
        if (variable->isOnChangeAlarmImmediate() || variable->isOnChangeAlarmDelayed())
            records.push_back(std::make_shared<JsonDataVariable>(*variable));
    return records;
}

unsigned DataDevice::getNbOfVariables() const {
    LockScope lock(m_variablesMutex);
    return static_cast<unsigned>(m_variables.size());
}

Device::e_DeviceStatusValue DataDevice::getDeviceStatus() const {
    LockScope lock(m_variablesMutex);
    if (m_dataType == 2)
        return m_deviceStatus;
    // Devices fed without error accounting (I/O, virtual) have nothing to be partial about.
    if (!m_errorCounterSignificant)
        return Device::DEVICE_STATUS_OK;
    if (m_nbVariablesOK == 0)
        return Device::DEVICE_STATUS_NOT_READ;
    return m_nbVariablesInError == 0 ? Device::DEVICE_STATUS_OK : Device::DEVICE_STATUS_PARTIAL;
}

void DataDevice::setStatus(Device::e_DeviceStatusValue status) {
    LockScope lock(m_variablesMutex);
    m_deviceStatus = status;
}

uint32_t DataDevice::getNbVariablesOK() const {
    LockScope lock(m_variablesMutex);
    return m_nbVariablesOK;
}

uint32_t DataDevice::getNbVariablesInError() const {
    LockScope lock(m_variablesMutex);
    return m_nbVariablesInError;
}

void DataDevice::mergeVariables(const std::vector<std::shared_ptr<DataVariable>>& variables) {
    LockScope lock(m_variablesMutex);
    doMergeVariables(variables, true);
}

void DataDevice::mergeVariablesFromColdStorage(const std::vector<std::shared_ptr<DataVariable>>& variables) {
    LockScope lock(m_variablesMutex);
    doMergeVariables(variables, false);
}

void DataDevice::mergeVariables(const std::shared_ptr<DataDevice>& previous) {
    U_ASSERT(previous && previous.get() != this);
    // Merging a device into itself would take its plain lock twice.
    if (!previous || previous.get() == this)
        return;
    LockScope lock(m_variablesMutex);
    doMergeVariables(previous->getVariables(), true);
}

void DataDevice::doMergeVariables(const std::vector<std::shared_ptr<DataVariable>>& variables, bool withBinBuffer) {
    for (const auto& given : variables) {
        if (!given)
            continue;
        auto it = m_variables.find(given->getName());
        if (it != m_variables.end())
            it->second->copyValueFrom(*given, withBinBuffer);
    }
}

void DataDevice::updateVariableForVirtualDevice(const si::TagOrVarName& key, const Value& value, int64_t timestampMs,
                                                int logModule) {
    {
        LockScope lock(m_variablesMutex);
        if (!isVirtualDevice())
            throw UtilsCpp::InvalidStateException(UTILS_LOCATION);
        // A script's key is looked up as a tag whatever its kind.
        const std::shared_ptr<DataVariable> target = doGetVariableByTagThrowing(key.name);
        auto copy = std::make_shared<DataVariable>(*target);
        copy->setValueForVirtualDevice(value);
        copy->setTimestamp(timestampMs);
        copy->setNotWrittenInDataset(true);
        std::vector<std::shared_ptr<DataVariable>> candidates{std::move(copy)};
        doUpdateVariables(std::move(candidates), false, nullptr, logModule);
    }
    AlarmsManager::getConcreteInstance()->checkAlarmsToSend();
}

void DataDevice::updateVariables(std::vector<std::shared_ptr<DataVariable>>&& candidates, bool countErrors,
                                 const std::shared_ptr<platform::DeviceConfig>& config, int logModule) {
    {
        LockScope lock(m_variablesMutex);
        doUpdateVariables(candidates, countErrors, config, logModule);
    }
    AlarmsManager::getConcreteInstance()->checkAlarmsToSend();
}

void DataDevice::updateVariablesFromReadings(const std::vector<std::shared_ptr<si::SiVariable>>& readings,
                                             bool countErrors,
                                             const std::shared_ptr<platform::DeviceConfig>& /*config*/, int logModule) {
    {
        LockScope lock(m_variablesMutex);
        // Every candidate is made before the first stored variable changes.
        std::vector<ReadingSlot>& slots = m_variables.readingSlots();
        size_t used = 0;
        for (const auto& reading : readings) {
            if (!reading)
                continue;
            if (used == slots.size())
                slots.emplace_back();
            ReadingSlot& slot = slots[used++];
            if (slot.header && slot.header == reading->getHeader())
                slot.candidate.reassignFromValue(*reading);
            else {
                // Forgotten first, so that a throw leaves no slot with another header's pointers.
                slot.header.reset();
                slot.current = nullptr;
                slot.candidate.assignFromValue(reading);
                slot.header = reading->getHeader();
            }
        }
        slots.resize(used);
        const uint32_t nbExpectedVariables = doBeginDataSet(countErrors);
        for (ReadingSlot& slot : slots) {
            if (!slot.current)
                slot.current = doFindVariableFor(slot.candidate);
            if (slot.current)
                doUpdateVariable(slot.candidate, *slot.current, countErrors, logModule, true);
        }
        doEndDataSet(countErrors, nbExpectedVariables);
    }
    AlarmsManager::getConcreteInstance()->checkAlarmsToSend();
}

void DataDevice::doUpdateVariables(const std::vector<std::shared_ptr<DataVariable>>& candidates, bool countErrors,
                                   const std::shared_ptr<platform::DeviceConfig>& /*config*/, int logModule) {
    const uint32_t nbExpectedVariables = doBeginDataSet(countErrors);
    for (const auto& candidate : candidates) {
        if (!candidate)
            continue;
        if (DataVariable* current = doFindVariableFor(*candidate))
            doUpdateVariable(*candidate, *current, countErrors, logModule, false);
    }
    doEndDataSet(countErrors, nbExpectedVariables);
}

uint32_t DataDevice::doBeginDataSet(bool countErrors) {
    if (!countErrors) {
        U_ASSERT(m_nbRefreshesInAcqSlot == 0);
        U_ASSERT(m_nbVariablesOK == 0);
        U_ASSERT(m_nbVariablesInError == 0);
        U_ASSERT(!m_errorCounterSignificant);
        return 0;
    }
    ++m_nbRefreshesInAcqSlot;
    m_errorCounterSignificant = true;
    m_nbVariablesOK = 0;
    // Every expected variable counts as missed until the data set delivers it.
    const std::vector<DataVariable*>& expected = m_variables.expected();
    for (DataVariable* variable : expected)
        variable->setErrorCount(variable->getErrorCount() + 1);
    return static_cast<uint32_t>(expected.size());
}

void DataDevice::doEndDataSet(bool countErrors, uint32_t nbExpectedVariables) {
    if (!countErrors)
        return;
    U_ASSERT(nbExpectedVariables >= m_nbVariablesOK);
    m_nbVariablesInError = nbExpectedVariables >= m_nbVariablesOK ? nbExpectedVariables - m_nbVariablesOK : 0;
}

DataVariable* DataDevice::doFindVariableFor(const DataVariable& candidate) const {
    auto it = m_variables.find(candidate.getName());
    if (it == m_variables.end()) {
        U_ASSERT_MSG("Try to update unknown variable %s for device %s", candidate.getName().c_str(),
                     m_deviceName.c_str());
        return nullptr;
    }
    return it->second.get();
}

bool DataDevice::VariableTable::add(std::shared_ptr<DataVariable> variable) {
    forgetFound();
    const std::string name = variable->getName();
    return m_map.emplace(name, std::move(variable)).second;
}

void DataDevice::VariableTable::put(std::shared_ptr<DataVariable> variable) {
    forgetFound();
    const std::string name = variable->getName();
    m_map[name] = std::move(variable);
}

void DataDevice::VariableTable::clear() {
    forgetFound();
    m_map.clear();
}

const std::vector<DataVariable*>& DataDevice::VariableTable::expected() {
    if (!m_expectedKnown) {
        m_expected.clear();
        for (const auto& [name, variable] : m_map)
            if (!variable->isParameter() && !variable->isIgnored())
                m_expected.push_back(variable.get());
        m_expectedKnown = true;
    }
    return m_expected;
}

void DataDevice::VariableTable::forgetFound() {
    m_readingSlots.clear();
    m_expected.clear();
    m_expectedKnown = false;
}

void DataDevice::doUpdateVariable(DataVariable& candidate, DataVariable& current, bool countErrors, int logModule,
                                  bool fromReading) {
    // The first value after a null current has nothing to differ from: no alarm.
    if (!current.isNull()) {
        candidate.setLastAlarmTimestamp(current.getLastAlarmTimestamp());
        if ((candidate.isOnChangeAlarmImmediate() || candidate.isOnChangeAlarmDelayed()) &&
            candidate.getStringValue() != current.getStringValue()) {
            candidate.setLastAlarmTimestamp(DataNowMs());
            AlarmsManager::getConcreteInstance()->addAlarm(*this, candidate);
        }
    }
    U_ASSERT(!candidate.isIgnored());
    if (candidate.isParameter()) {
        if (m_parameterCollectRequested)
            updateParameter(candidate, logModule);
    } else {
        if (countErrors) {
            if (current.getErrorCount() != 0)
                ++m_nbVariablesOK;
            else
                U_ASSERT_MSG("We have already handle this variable : %s", candidate.getName().c_str());
        }
        // A reading that is missing or marked not valid by its device is no number of the interval.
        if (!candidate.isNull() && candidate.isValidValue())
            current.addToStatistics(candidate.getRawDoubleValue());
    }
    if (fromReading)
        current.copyValueFromReading(candidate);
    else
        current.copyValueFrom(candidate, true);
    U_ASSERT(current.getErrorCount() == 0);
}

void DataDevice::preSaveToJson() {
    LockScope lock(m_variablesMutex);
    auto list = std::make_shared<UtilsCpp::JsonVal>();
    for (const auto& [name, variable] : m_variables)
        list->addItem(variable->toJsonVal());
    m_variablesJson = list;
}

void DataDevice::postLoadFromJson() {
    LockScope lock(m_variablesMutex);
    m_variables.clear();
    // Taken over: a later read whose object has no "variables" must not bring these back.
    std::shared_ptr<UtilsCpp::JsonVal> list = std::move(m_variablesJson);
    m_variablesJson.reset();
    if (!list || list->m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        return;
    for (const auto& item : list->m_items) {
        auto variable = std::make_shared<DataVariable>();
        (void)variable->fromJsonVal(item); // a faulty element keeps what it could read, as the file had it
        m_variables.put(std::move(variable));
    }
}

} // namespace sidata
