#include "devices/links/DeviceCommunicationErrorListElement.h"

#include "devices/config/DeviceConfig.h"
#include "foundation/base/SystemClock.h"
#include "settings/RecordFields.h"

#include <ctime>

namespace sidata {

using platform::BindField;
using UtilsCpp::FIELD_INDEX;
using UtilsCpp::FIELD_INT;
using UtilsCpp::FIELD_INT64;
using UtilsCpp::FIELD_STRING;

namespace {
long long nowMs() {
    struct timespec now {};
    if (U_GetSystemClock(&now) != 0)
        return 0; // only a null pointer or a failing clock call; a zero stamp shows it
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
} // namespace

const char* getErrorTypeText(int32_t type) {
    switch (type) {
    case ERROR_TYPE_TIMEOUT:
        return "Timeout";
    case ERROR_TYPE_EXCEPTION:
        return "Exception";
    case ERROR_TYPE_CRC:
        return "CRC error";
    case ERROR_TYPE_TCP:
        return "TCP error";
    case ERROR_TYPE_VARIABLE:
        return "Var error";
    default:
        return "Unknown error";
    }
}

DeviceCommunicationErrorListElementsGeneric::DeviceCommunicationErrorListElementsGeneric() {
    BindField(m_fields, "servers", FIELD_INT64, &m_servers);
}

DeviceCommunicationErrorListElementDevice::DeviceCommunicationErrorListElementDevice() {
    bind();
}

DeviceCommunicationErrorListElementDevice::DeviceCommunicationErrorListElementDevice(
    unsigned long long id, std::shared_ptr<platform::DeviceConfig> device, DeviceCommunicationErrorType type,
    const std::string& info)
    : m_dateTime(nowMs()), m_type(type), m_info(info) {
    bind();
    m_daqId = static_cast<long long>(device->m_daqId.getId());
    m_index.setId(id);
    m_deviceIndex = device->m_daqId.getIndex();
    m_deviceName = device->m_name;
    m_interfaceName = device->getInterface() + device->getSerialNumber();
}

void DeviceCommunicationErrorListElementDevice::bind() {
    BindField(m_fields, "index", FIELD_INDEX, &m_index);
    BindField(m_fields, "dateTime", FIELD_INT64, &m_dateTime);
    BindField(m_fields, "type", FIELD_INT, &m_type);
    BindField(m_fields, "info", FIELD_STRING, &m_info);
    BindField(m_fields, "daqId", FIELD_INT64, &m_daqId);
    BindField(m_fields, "deviceIndex", FIELD_STRING, &m_deviceIndex);
    BindField(m_fields, "deviceName", FIELD_STRING, &m_deviceName);
    BindField(m_fields, "interfaceName", FIELD_STRING, &m_interfaceName);
}

DeviceCommunicationErrorListElement::DeviceCommunicationErrorListElement() {
    BindField(m_fields, "index", FIELD_INDEX, &m_index);
    BindField(m_fields, "dateTime", FIELD_INT64, &m_dateTime);
    BindField(m_fields, "source", FIELD_STRING, &m_source);
    BindField(m_fields, "defName", FIELD_STRING, &m_defName);
    BindField(m_fields, "deviceName", FIELD_STRING, &m_deviceName);
    BindField(m_fields, "variableIndex", FIELD_INT64, &m_variableIndex);
    BindField(m_fields, "variableName", FIELD_STRING, &m_variableName);
    BindField(m_fields, "value", FIELD_STRING, &m_value);
    BindField(m_fields, "daqId", FIELD_INT64, &m_daqId);
    BindField(m_fields, "deviceIndex", FIELD_STRING, &m_deviceIndex);
    BindField(m_fields, "description", FIELD_STRING, &m_description);
    // "servers" is bound again by the record itself; the later binding replaces the base's, on
    // the same member, so the record keeps one such key.
    BindField(m_fields, "servers", FIELD_INT64, &m_servers);
}

} // namespace sidata
