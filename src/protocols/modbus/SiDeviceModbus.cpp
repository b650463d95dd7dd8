#include "protocols/modbus/SiDeviceModbus.h"

#include "devices/config/DeviceConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/VariableType.h"
#include "foundation/base/Assert.h"
#include "foundation/base/Log.h"
#include "foundation/utils/StringToNum.h"
#include "protocols/modbus/SiVariableModbusFactory.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Modbus {

namespace {

// Truncation toward zero into the 32-bit range (the power of ten of a factor is small; a
// larger number must not be undefined behaviour).
int32_t truncated(double v) {
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

bool takesPart(Common::VariableType2 type) {
    return Common::isNumericType(type) || type == Common::VAR2_BITFIELD;
}

} // namespace

SiDeviceModbus::SiDeviceModbus(std::shared_ptr<platform::DeviceConfig> config) : m_deviceConfig(std::move(config)) {
    U_ASSERT(m_deviceConfig);
    std::printf("Creation ModbusDevice %llu\n",
                static_cast<unsigned long long>(m_deviceConfig ? m_deviceConfig->m_daqId.getId() : 0));
}

SiDeviceModbus::~SiDeviceModbus() {
    std::printf("Destruction ModbusDevice %llu\n",
                static_cast<unsigned long long>(m_deviceConfig ? m_deviceConfig->m_daqId.getId() : 0));
}

std::string SiDeviceModbus::protocol() const {
    auto t = getTemplate();
    U_ASSERT(t);
    return t ? t->getProtocolName() : std::string();
}

void SiDeviceModbus::updateTemplate() {
    m_deviceConfig->updateTemplate();
}

void SiDeviceModbus::refreshTemplate(TemplateCopy& copy) const {
    const auto& file = m_deviceConfig->m_siTemplate;
    if (!file) {
        copy = {};
        return;
    }
    // Read before the template: an install in between only makes the next call read it again.
    const uint64_t installs = file->installCount();
    if (file != copy.file || installs != copy.installs) {
        copy.file = file;
        copy.installs = installs;
        copy.modelTemplate = file->getTemplateConfig();
        copy.modbusTemplate = std::dynamic_pointer_cast<ModbusTemplate>(copy.modelTemplate);
    }
}

const SiDeviceModbus::TemplateCopy& SiDeviceModbus::currentTemplate() const {
    refreshTemplate(m_template);
    return m_template;
}

const std::shared_ptr<ModbusTemplate>& SiDeviceModbus::getPollingTemplate() {
    const ModbusTemplate* last = m_pollingTemplate.modbusTemplate.get();
    refreshTemplate(m_pollingTemplate);
    // The readings kept belong to the requests of the template they were read for.
    if (m_pollingTemplate.modbusTemplate.get() != last)
        m_readings.clear();
    return m_pollingTemplate.modbusTemplate;
}

std::shared_ptr<si::SiTemplate> SiDeviceModbus::getTemplate() const {
    std::lock_guard<std::mutex> lock(m_templateMutex);
    return currentTemplate().modelTemplate;
}

std::shared_ptr<UtilsCpp::JsonVal> SiDeviceModbus::getProtocolParameters() {
    return m_deviceConfig->getProtocolParameters();
}

int SiDeviceModbus::getDataIndex() {
    const uint64_t tmp = m_deviceConfig->m_daqId.getId();
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(tmp));
    return static_cast<int>(tmp);
}

std::string SiDeviceModbus::getName() const {
    return m_deviceConfig->m_name;
}

int SiDeviceModbus::getAcqPeriod() {
    const long long m_acqPeriod = m_deviceConfig->m_acqPeriod;
    U_ASSERT(UtilsCpp::IsNumberInRangeOf<int>(m_acqPeriod));
    return static_cast<int>(m_acqPeriod);
}

int SiDeviceModbus::getSlaveNumber() {
    const std::string p = protocol();
    if (p == "modbusRTU")
        return static_cast<int>(m_deviceConfig->m_modbusRTU.m_slave);
    if (p == "modbusTCP")
        return static_cast<int>(m_deviceConfig->m_modbusTCP.m_slave);
    if (const auto* brand = m_deviceConfig->findBrand(p))
        return static_cast<int>(brand->m_slave);
    return 0;
}

int SiDeviceModbus::getTimeout() const {
    return m_deviceConfig->getTimeout();
}

std::string SiDeviceModbus::getInterface() {
    const std::string p = protocol();
    char buf[64];
    if (p == "modbusRTU") {
        std::snprintf(buf, sizeof buf, "%lld", m_deviceConfig->m_modbusRTU.m_bus);
        return buf;
    }
    if (p == "modbusTCP") {
        std::snprintf(buf, sizeof buf, "%lld", m_deviceConfig->m_modbusTCP.m_port);
        return m_deviceConfig->m_modbusTCP.m_ipAddress + ":" + buf;
    }
    if (p == "SMANET") {
        std::snprintf(buf, sizeof buf, "%lld", m_deviceConfig->m_sma.m_bus);
        return buf;
    }
    return {};
}

Common::InterfaceType SiDeviceModbus::getSerialInterface(unsigned bus,
                                                         const std::shared_ptr<platform::DeviceConfig>&) const {
    if (bus <= 2)
        return Common::getInterfaceTypeFromSerialIndex(bus);
    U_LogErr(0, "SiDeviceModbus::getSerialInterface(): invalid bus(%d) for %s\n", static_cast<int>(bus),
             protocol().c_str());
    return Common::InterfaceType::INTERFACE_TYPE_UNKNOWN;
}

Common::InterfaceType SiDeviceModbus::getInterfaceType() const {
    const std::string p = protocol();
    // A negative bus reaches the check as a large number, and is refused with it.
    if (p == "modbusRTU")
        return getSerialInterface(static_cast<unsigned>(m_deviceConfig->m_modbusRTU.m_bus), m_deviceConfig);
    if (p == "modbusTCP")
        return Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
    if (const auto* brand = m_deviceConfig->findBrand(p))
        return getSerialInterface(static_cast<unsigned>(brand->m_bus), m_deviceConfig);
    U_LogErr(0, "SiDeviceModbus::getInterfaceType(): invalid return value\n");
    return Common::InterfaceType::INTERFACE_TYPE_UNKNOWN;
}

std::shared_ptr<ModbusTemplate> SiDeviceModbus::getModbusTemplate() const {
    std::lock_guard<std::mutex> lock(m_templateMutex);
    return currentTemplate().modbusTemplate;
}

std::pair<std::shared_ptr<DefRequest>, std::shared_ptr<DefVariable2>>
SiDeviceModbus::getVariableForTagOrName(const si::TagOrVarName& key) const {
    auto modbusTemplate = getModbusTemplate();
    if (!modbusTemplate)
        return {};
    for (const auto& request : modbusTemplate->getDefRequests()) {
        U_ASSERT(request);
        if (!request)
            continue;
        auto def =
            key.isVarName ? request->getFirstVariableForName(key.name) : request->getFirstVariableForTag(key.name);
        if (def)
            return {request, def};
    }
    return {};
}

void SiDeviceModbus::remember(SiVariableModbus& value) {
    if (!takesPart(value.getType()))
        return;
    // The definition's own name, not a copy per value.
    const auto& header = value.getModbusHeader();
    const DefVariable2* definition = header ? header->getDefVariable().get() : nullptr;
    static const std::string kNoName;
    const std::string& name = definition != nullptr ? definition->m_name : kNoName;
    if (value.isNull() || !value.isValidValue()) {
        m_valuesByName.erase(name);
        m_unusableByName.insert(name);
        return;
    }
    m_valuesByName[name] = truncated(value.getDoubleValue());
    if (!m_unusableByName.empty()) // mostly empty: most values are read fine
        m_unusableByName.erase(name);
}

void SiDeviceModbus::handleModbusFrame(const std::shared_ptr<DefRequest>& request,
                                       const std::shared_ptr<ModbusGenericFrame>& frame) {
    const auto& currentRequest = request;
    U_ASSERT(currentRequest);
    if (!currentRequest)
        return;
    const auto& headers = currentRequest->getVariableHeaders();
    auto& slots = m_readings[currentRequest.get()];
    slots.resize(headers.size());
    for (size_t i = 0; i < headers.size(); ++i) {
        const auto& header = headers[i];
        if (header->getAction() == 0)
            continue;
        const auto& value = freshReading(slots[i], header);
        if (!value)
            continue;
        value->readFromRequest(frame, *currentRequest);
        remember(*value);
        if (value->hasAScaleFactor()) {
            const std::string sfName = value->getScaleFactorName();
            const auto found = m_valuesByName.find(sfName);
            if (found != m_valuesByName.end()) {
                value->setScaleFactorValue(found->second);
            } else if (m_unusableByName.count(sfName) != 0) {
                // Its factor was read but gave nothing: recorded, as no reading.
                value->markNoValue();
            } else {
                U_LogInfo(0, "ScaleFactor %s not calculated yet. Ignoring variable %s\n", sfName.c_str(),
                          value->getName().c_str());
                continue;
            }
        }
        m_siVariables.push_back(value);
    }
}

const std::shared_ptr<SiVariableModbus>&
SiDeviceModbus::freshReading(std::shared_ptr<SiVariableModbus>& slot,
                             const std::shared_ptr<SiVariableHeaderModbus>& header) {
    // The slot's reading is the device's own: the data store read it during the last pass's
    // recording and kept copies only, and a pass reads each request once.
    if (slot && slot->getModbusHeader() == header) {
        slot->renew();
        return slot;
    }
    slot = SiVariableModbusFactory::createVariable(header);
    return slot;
}

void SiDeviceModbus::handleModbusVariable(std::shared_ptr<SiVariableModbus> value) {
    U_ASSERT(value);
    if (!value)
        return;
    remember(*value);
    m_siVariables.push_back(std::move(value));
}

std::vector<std::shared_ptr<si::SiVariableHeader>> SiDeviceModbus::getSiVariableHeaders() const {
    auto modbusTemplate = getModbusTemplate();
    return modbusTemplate ? modbusTemplate->getVariableHeaders() : std::vector<std::shared_ptr<si::SiVariableHeader>>{};
}

} // namespace Modbus
