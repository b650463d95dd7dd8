#include "devices/config/DeviceParams.h"

#include "devices/config/DeviceConfig.h"
#include "devices/config/V1Columns.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiTemplate.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <climits>
#include <vector>

namespace Devices {

namespace {

using Field = UtilsCpp::JsonFields::JsonField;

template <class T>
void Bind(UtilsCpp::JsonFields::FieldMap& fields, const char* key, UtilsCpp::FieldTypes type, T* member) {
    fields[key] = std::make_shared<Field>(type, static_cast<void*>(member));
}

// The technical interface name of a device: "serial0".."serial2", "ethernet1" for the network.
std::string InterfaceName(const si::SiDevice& device) {
    const Common::InterfaceType type = device.getInterfaceType();
    if (type == Common::InterfaceType::INTERFACE_TYPE_ETHERNET)
        return Common::USER_SCAN_INTERFACE_ETHERNET_1;
    return Common::getInterfaceTypeString(type);
}

} // namespace

void ThrowRestError(const std::string& message, int status, const char* attribute) {
    std::vector<std::string> attributes;
    if (attribute != nullptr)
        attributes.emplace_back(attribute);
    throw UtilsCpp::RestException(message, status, std::move(attributes));
}

DeviceInputProblem CheckDeviceInput(const std::string& name, long long acqPeriod, long long respTimeout) {
    if (!platform::v1::isOneColumn(name))
        return {"name", "Invalid device name"};
    if (acqPeriod < 1 || acqPeriod > INT_MAX)
        return {"acqPeriod", "Invalid acquisition period"};
    if (respTimeout < 0 || respTimeout > 65535)
        return {"respTimeout", "Invalid response timeout"};
    return {};
}

WebDeviceParams::WebDeviceParams() : m_protocolObject(std::make_shared<UtilsCpp::JsonVal>()) {
    m_protocolObject->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    bind();
}

WebDeviceParams::WebDeviceParams(const std::shared_ptr<si::SiDevice>& device) : WebDeviceParams() {
    if (!device)
        return;
    m_daqId.setId(static_cast<uint64_t>(device->getDataIndex()));
    m_name = device->getName();
    m_acqPeriod = device->getAcqPeriod();
    m_respTimeout = device->getTimeout();
    m_deviceInterface = InterfaceName(*device);
    const auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device);
    if (!config)
        return;
    m_defFile = config->m_defFileName;
    m_defFileIndex = DefLibrary::DefFileInfoArray::getConcreteInstance()->getDefFileIndex(m_defFile);
    m_ipAddress = config->m_modbusTCP.m_ipAddress;
    m_ipPort = config->m_modbusTCP.m_port;
    if (const auto modelTemplate = config->getTemplate())
        m_protocolType = modelTemplate->getProtocolName();
    if (auto parameters = config->getProtocolParameters())
        m_protocolObject = parameters;
}

void WebDeviceParams::bind() {
    Bind(m_fields, "daqId", UtilsCpp::FIELD_INDEX, &m_daqId);
    Bind(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    Bind(m_fields, "acqPeriod", UtilsCpp::FIELD_INT64, &m_acqPeriod);
    Bind(m_fields, "defFile", UtilsCpp::FIELD_STRING, &m_defFile);
    Bind(m_fields, "defFileIndex", UtilsCpp::FIELD_STRING, &m_defFileIndex);
    Bind(m_fields, "deviceInterface", UtilsCpp::FIELD_STRING, &m_deviceInterface);
    Bind(m_fields, "ipAddress", UtilsCpp::FIELD_STRING, &m_ipAddress);
    Bind(m_fields, "ipPort", UtilsCpp::FIELD_INT64, &m_ipPort);
    Bind(m_fields, "respTimeout", UtilsCpp::FIELD_INT64, &m_respTimeout);
    Bind(m_fields, "protocolType", UtilsCpp::FIELD_STRING, &m_protocolType);
}

std::string WebDeviceParams::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    const std::string problem = UtilsCpp::JsonFields::fromJsonVal(value);
    const auto object = value && !m_protocolType.empty() ? value->getValue(m_protocolType) : nullptr;
    if (object && object->m_type == UtilsCpp::JsonVal::TYPE_OBJECT)
        m_protocolObject = object;
    return problem;
}

std::shared_ptr<UtilsCpp::JsonVal> WebDeviceParams::toJsonVal() {
    auto tree = UtilsCpp::JsonFields::toJsonVal();
    if (!m_protocolType.empty())
        tree->setAttribObject(m_protocolType, m_protocolObject);
    return tree;
}

RestDeviceParams::RestDeviceParams() {
    bind();
}

RestDeviceParams::RestDeviceParams(const std::shared_ptr<si::SiDevice>& device) : RestDeviceParams() {
    if (!device)
        return;
    m_name = device->getName();
    m_interfaceId = InterfaceName(*device);
    m_address = device->getSlaveNumber();
    m_respTimeout = device->getTimeout();
    m_acqPeriod = device->getAcqPeriod();
    m_serialNumber = device->getSerialNumber();
    m_category = device->getRestCategoryName();
    m_manufacturer = device->getManufacturerName();
    m_model = device->getModelName();
    if (const auto config = std::dynamic_pointer_cast<platform::DeviceConfig>(device)) {
        m_defFileName = config->m_defFileName;
        m_ipAddress = config->m_modbusTCP.m_ipAddress;
        m_ipPort = config->m_modbusTCP.m_port;
    }
}

void RestDeviceParams::bind() {
    Bind(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    Bind(m_fields, "interfaceId", UtilsCpp::FIELD_STRING, &m_interfaceId);
    Bind(m_fields, "ipAddress", UtilsCpp::FIELD_STRING, &m_ipAddress);
    Bind(m_fields, "ipPort", UtilsCpp::FIELD_INT64, &m_ipPort);
    Bind(m_fields, "address", UtilsCpp::FIELD_INT64, &m_address);
    Bind(m_fields, "respTimeout", UtilsCpp::FIELD_INT64, &m_respTimeout);
    Bind(m_fields, "acqPeriod", UtilsCpp::FIELD_INT64, &m_acqPeriod);
    Bind(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
    Bind(m_fields, "serialNumber", UtilsCpp::FIELD_STRING, &m_serialNumber);
    Bind(m_fields, "category", UtilsCpp::FIELD_STRING, &m_category);
    Bind(m_fields, "manufacturer", UtilsCpp::FIELD_STRING, &m_manufacturer);
    Bind(m_fields, "model", UtilsCpp::FIELD_STRING, &m_model);
    Bind(m_fields, "isReadOnly", UtilsCpp::FIELD_BOOL, &m_isReadOnly);
}

} // namespace Devices
