/*
 * Fills the web and REST device records from a configured device and moves them to and from JSON.
 * Each record registers its members' addresses under their JSON keys when constructed, and the
 * base class reads, writes and copies through that map. The web record also carries a protocol
 * object outside the map, because its key is the current value of m_protocolType; its overrides
 * therefore run the base step first and handle that object afterwards. The range check and the
 * REST error helper stand apart and touch no record.
 */
#include "devices/config/DeviceParams.h"

#include "devices/config/DeviceName.h"
#include "devices/model/DefFileInfoArray.h"
#include "devices/model/InterfaceType.h"
#include "devices/model/SiDevice.h"
#include "devices/model/SiTemplate.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"

#include <climits>
#include <utility>
#include <vector>

namespace Devices {

namespace {

using Field = UtilsCpp::JsonFields::JsonField;

// The map keeps an untyped address, so the compiler cannot check that `type` fits the member:
// FIELD_INT64 needs a long long, FIELD_STRING a std::string. The address also ties the map to one
// record, which must not be moved or copied member by member.
template <class T>
void Bind(UtilsCpp::JsonFields::FieldMap& fields, const char* key, UtilsCpp::FieldTypes type, T* member) {
    fields[key] = std::make_shared<Field>(type, static_cast<void*>(member));
}

bool OnEthernet(const si::SiDevice& device) {
    return device.getInterfaceType() == Common::InterfaceType::INTERFACE_TYPE_ETHERNET;
}

// A deep copy of a JSON value; empty for an empty one.
std::shared_ptr<UtilsCpp::JsonVal> DeepCopy(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    if (!value)
        return nullptr;
    auto copy = std::make_shared<UtilsCpp::JsonVal>();
    copy->copyFrom(value);
    return copy;
}

} // namespace

void ThrowRestError(const std::string& message, int status, const char* attribute) {
    std::vector<std::string> attributes;
    // A std::string must not be built from a null pointer, so without an attribute the list stays
    // empty.
    if (attribute != nullptr)
        attributes.emplace_back(attribute);
    throw UtilsCpp::RestException(message, status, std::move(attributes));
}

// Stops at the first misfit: an empty name with period 0 reports the name alone. The numbers
// arrive as long long so that a period of 2147483648 is still seen as too large instead of being
// narrowed to an int first.
DeviceInputProblem CheckDeviceInput(const std::string& name, long long acqPeriod, long long respTimeout) {
    if (std::string refusal = CheckDeviceName(name); !refusal.empty())
        return {"name", std::move(refusal)};
    if (acqPeriod < 1 || acqPeriod > INT_MAX)
        return {"acqPeriod", "Invalid acquisition period"};
    if (respTimeout < 0 || respTimeout > 65535)
        return {"respTimeout", "Invalid response timeout"};
    return {};
}

WebDeviceParams::WebDeviceParams() {
    bind();
}

// Delegating to the default constructor binds the members first, so even a null device leaves a
// usable record with its defaults.
WebDeviceParams::WebDeviceParams(const std::shared_ptr<si::SiDevice>& device) : WebDeviceParams() {
    if (!device)
        return;
    m_isValid = device->isValid();
    m_daqId.setId(static_cast<uint64_t>(device->getDataIndex()));
    m_name = device->getName();
    m_acqPeriod = device->getAcqPeriod();
    // The template is read for a valid device alone; otherwise m_protocolType and the catalogue
    // members stay empty and both rights false.
    if (m_isValid) {
        const auto model = device->getTemplate();
        m_categoryId = model->getCategoryWebIndex();
        m_manufacturerId = model->getManufacturerWebIndex();
        m_modelId = model->getWebIndex();
        m_protocolType = model->getProtocolName();
        m_canDeleteDevice = model->isWebCanDeleteDevice();
        m_canCreateDevice = model->isWebCanCreateDevice();
        m_defFile = model->getDefinitionFileName();
        // Looked up by m_defFile, so it must follow that assignment.
        m_defFileIndex = DefLibrary::DefFileInfoArray::getConcreteInstance()->getDefFileIndex(m_defFile);
    }
    // Ours alone: the store writes its bus settings into it when it builds a device from us.
    m_protocolObject = DeepCopy(device->getProtocolParameters());
    m_address = device->getSlaveNumber();
    m_deviceInterface = device->getInterfaceTypeString();
    const auto& parameters = m_protocolObject;
    // The protocol object calls the port "port", the record "ipPort". Off Ethernet the address
    // stays empty and the port 502.
    if (OnEthernet(*device) && parameters) {
        m_ipAddress = parameters->getString("ipAddress");
        m_ipPort = parameters->getNumber("port", 502);
    }
    // A missing time-out becomes 1000 here, not the member's initial 0.
    m_respTimeout = parameters ? parameters->getNumber("respTimeout", 1000) : 1000;
}

// A new member needs a line here, or the base class neither reads, writes nor copies it.
void WebDeviceParams::bind() {
    using UtilsCpp::FIELD_BOOL;
    using UtilsCpp::FIELD_INT64;
    using UtilsCpp::FIELD_STRING;
    Bind(m_fields, "daqId", UtilsCpp::FIELD_INDEX, &m_daqId);
    Bind(m_fields, "name", FIELD_STRING, &m_name);
    Bind(m_fields, "acqPeriod", FIELD_INT64, &m_acqPeriod);
    Bind(m_fields, "canDeleteDevice", FIELD_BOOL, &m_canDeleteDevice);
    Bind(m_fields, "canCreateDevice", FIELD_BOOL, &m_canCreateDevice);
    Bind(m_fields, "isValid", FIELD_BOOL, &m_isValid);
    Bind(m_fields, "categoryId", FIELD_STRING, &m_categoryId);
    Bind(m_fields, "manufacturerId", FIELD_STRING, &m_manufacturerId);
    Bind(m_fields, "modelId", FIELD_STRING, &m_modelId);
    Bind(m_fields, "paramType", FIELD_STRING, &m_paramType);
    Bind(m_fields, "protocolType", FIELD_STRING, &m_protocolType);
    Bind(m_fields, "deviceInterface", FIELD_STRING, &m_deviceInterface);
    Bind(m_fields, "defFile", FIELD_STRING, &m_defFile);
    Bind(m_fields, "defFileIndex", FIELD_STRING, &m_defFileIndex);
    Bind(m_fields, "detectType", FIELD_STRING, &m_detectType);
    Bind(m_fields, "address", FIELD_INT64, &m_address);
    Bind(m_fields, "ipAddress", FIELD_STRING, &m_ipAddress);
    Bind(m_fields, "ipPort", FIELD_INT64, &m_ipPort);
    Bind(m_fields, "respTimeout", FIELD_INT64, &m_respTimeout);
}

std::string WebDeviceParams::fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) {
    const std::string problem = UtilsCpp::JsonFields::fromJsonVal(value);
    if (!problem.empty())
        return problem;
    // Uses the protocol type just merged: a body that changes it to "modbusTCP" has its
    // "modbusTCP" member taken. A member that is no JSON object is ignored and the held protocol
    // object kept.
    auto incoming = value ? value->getValue(m_protocolType) : nullptr;
    if (incoming && incoming->m_type == UtilsCpp::JsonVal::TYPE_OBJECT)
        m_protocolObject = DeepCopy(incoming); // the request document stays the caller's
    else if (!m_protocolObject)
        m_protocolObject = getProtocolObject();
    // Overrides any "slave" inside the incoming object: with record address 5, a body holding
    // "slave" 3 but no "address" ends with 5.
    const bool addressGiven = value && value->getValue("address");
    m_protocolObject->setAttribNumber("slave", addressGiven ? value->getNumber("address", 1) : m_address);
    return {};
}

std::shared_ptr<UtilsCpp::JsonVal> WebDeviceParams::toJsonVal() {
    auto tree = UtilsCpp::JsonFields::toJsonVal();
    tree->setAttribObject(m_protocolType, m_protocolObject);
    return tree;
}

void WebDeviceParams::copyFrom(const UtilsCpp::JsonFields& other) {
    UtilsCpp::JsonFields::copyFrom(other);
    // Another kind of record leaves the protocol object alone; a web record without one clears it.
    if (const auto* web = dynamic_cast<const WebDeviceParams*>(&other))
        m_protocolObject = DeepCopy(web->m_protocolObject);
}

// Afterwards a merge into either record that brings no protocol object writes "slave" into the one
// both hold.
void WebDeviceParams::shareFrom(const WebDeviceParams& other) {
    UtilsCpp::JsonFields::copyFrom(other);
    m_protocolObject = other.m_protocolObject;
}

// Changes made to a held object reach the record. A new empty one is not stored, so the caller
// must keep it, as fromJsonVal does.
std::shared_ptr<UtilsCpp::JsonVal> WebDeviceParams::getProtocolObject() const {
    if (m_protocolObject)
        return m_protocolObject;
    auto empty = std::make_shared<UtilsCpp::JsonVal>();
    empty->m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    return empty;
}

RestDeviceParams::RestDeviceParams() {
    bind();
}

RestDeviceParams::RestDeviceParams(const std::shared_ptr<si::SiDevice>& device) : RestDeviceParams() {
    if (!device)
        return;
    m_name = device->getName();
    m_acqPeriod = device->getAcqPeriod();
    // May be null for an invalid device, hence the test before the definition file is read; a
    // valid device is taken to have a template.
    const auto model = device->getTemplate();
    if (device->isValid()) {
        m_category = model->getCategoryName();
        m_manufacturer = model->getManufacturerName();
        m_model = model->getModelName();
    }
    m_interfaceId = device->getInterfaceTypeString();
    // Matches the beginning of the text, so "ethernet0" would count too.
    if (m_interfaceId.size() >= 8 && m_interfaceId.rfind("ethernet", 0) == 0) {
        const auto parameters = device->getProtocolParameters();
        m_ipAddress = parameters ? parameters->getString("ipAddress") : std::string();
        m_ipPort = parameters ? parameters->getNumber("port", 502) : 502;
    }
    m_address = device->getSlaveNumber();
    m_respTimeout = device->getTimeout();
    if (model)
        m_defFileName = model->getDefinitionFileName();
}

// The constructor above sets neither the serial number nor the read-only flag, so a record filled
// from a device carries "" and false for them.
void RestDeviceParams::bind() {
    Bind(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    Bind(m_fields, "interfaceId", UtilsCpp::FIELD_STRING, &m_interfaceId);
    Bind(m_fields, "serialNumber", UtilsCpp::FIELD_STRING, &m_serialNumber);
    Bind(m_fields, "ipAddress", UtilsCpp::FIELD_STRING, &m_ipAddress);
    Bind(m_fields, "ipPort", UtilsCpp::FIELD_INT64, &m_ipPort);
    Bind(m_fields, "address", UtilsCpp::FIELD_INT64, &m_address);
    Bind(m_fields, "respTimeout", UtilsCpp::FIELD_INT64, &m_respTimeout);
    Bind(m_fields, "acqPeriod", UtilsCpp::FIELD_INT64, &m_acqPeriod);
    Bind(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
    Bind(m_fields, "category", UtilsCpp::FIELD_STRING, &m_category);
    Bind(m_fields, "manufacturer", UtilsCpp::FIELD_STRING, &m_manufacturer);
    Bind(m_fields, "model", UtilsCpp::FIELD_STRING, &m_model);
    Bind(m_fields, "isReadOnly", UtilsCpp::FIELD_BOOL, &m_isReadOnly);
}

} // namespace Devices
