#include "hal/ReadRequestParams.h"

#include "settings/RecordFields.h"

namespace Modbus {

using platform::BindField;

ReadRTURequestParams::ReadRTURequestParams() {
    bindFields();
}

// Copies bind their own members (the base's bindings would point into the original), then take
// the values through the assignment.
ReadRTURequestParams::ReadRTURequestParams(const ReadRTURequestParams& other) : UtilsCpp::JsonFieldsNG(other) {
    bindFields();
    *this = other;
}

ReadRTURequestParams& ReadRTURequestParams::operator=(const ReadRTURequestParams& other) {
    m_bus = other.m_bus;
    m_readFunctionCode = other.m_readFunctionCode;
    m_size = other.m_size;
    m_slave = other.m_slave;
    m_startRegister = other.m_startRegister;
    m_timeout = other.m_timeout;
    return *this;
}

void ReadRTURequestParams::bindFields() {
    BindField(m_fields, "bus", UtilsCpp::FIELD_INT64, &m_bus);
    BindField(m_fields, "readFunctionCode", UtilsCpp::FIELD_INT, &m_readFunctionCode);
    BindField(m_fields, "size", UtilsCpp::FIELD_INT64, &m_size);
    BindField(m_fields, "slave", UtilsCpp::FIELD_INT64, &m_slave);
    BindField(m_fields, "startRegister", UtilsCpp::FIELD_INT64, &m_startRegister);
    BindField(m_fields, "timeout", UtilsCpp::FIELD_INT64, &m_timeout);
}

ReadTCPRequestParams::ReadTCPRequestParams() {
    bindFields();
}

ReadTCPRequestParams::ReadTCPRequestParams(const ReadTCPRequestParams& other) : UtilsCpp::JsonFieldsNG(other) {
    bindFields();
    *this = other;
}

ReadTCPRequestParams& ReadTCPRequestParams::operator=(const ReadTCPRequestParams& other) {
    m_ipAddr = other.m_ipAddr;
    m_port = other.m_port;
    m_readFunctionCode = other.m_readFunctionCode;
    m_size = other.m_size;
    m_slave = other.m_slave;
    m_startRegister = other.m_startRegister;
    m_timeout = other.m_timeout;
    return *this;
}

void ReadTCPRequestParams::bindFields() {
    BindField(m_fields, "ipAddr", UtilsCpp::FIELD_STRING, &m_ipAddr);
    BindField(m_fields, "port", UtilsCpp::FIELD_INT64, &m_port);
    BindField(m_fields, "readFunctionCode", UtilsCpp::FIELD_INT, &m_readFunctionCode);
    BindField(m_fields, "size", UtilsCpp::FIELD_INT64, &m_size);
    BindField(m_fields, "slave", UtilsCpp::FIELD_INT64, &m_slave);
    BindField(m_fields, "startRegister", UtilsCpp::FIELD_INT64, &m_startRegister);
    BindField(m_fields, "timeout", UtilsCpp::FIELD_INT64, &m_timeout);
}

} // namespace Modbus
