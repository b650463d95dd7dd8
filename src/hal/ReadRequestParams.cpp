/*
 * Builds the refusal texts for raw read values that are out of range and ties the members of the
 * two request records to their JSON keys. The function that returns a text is the base of the
 * others: one throws that text, another applies it to the function code and then to the size. The
 * records themselves check no ranges.
 */
#include "hal/ReadRequestParams.h"

#include "foundation/utils/Exceptions.h"
#include "settings/RecordFields.h"

#include <cinttypes>
#include <cstdio>

namespace Modbus {

using platform::BindField;

std::string RawReadValueProblem(const char* key, int64_t value, int64_t low, int64_t high) {
    if (value >= low && value <= high)
        return {};
    // snprintf cuts the text to fit. The fixed words take 22 characters and the longest int64_t
    // 20, which leaves 53 for the key.
    char text[96];
    std::snprintf(text, sizeof text, "Invalid value for %s (%" PRId64 ").", key, value);
    return text;
}

void CheckRawReadValue(const char* key, int64_t value, int64_t low, int64_t high) {
    const std::string problem = RawReadValueProblem(key, value, low, high);
    if (!problem.empty())
        throw UtilsCpp::InvalidArgumentException(problem);
}

std::string RawReadFunctionAndSizeProblem(int functionCode, int64_t size) {
    // 1 coils, 2 discrete inputs: bits; 3 holding and 4 input registers: registers.
    std::string problem = RawReadValueProblem("readFunctionCode", functionCode, 1, 4);
    // The limit of the size depends on the function code, so the code must pass first: a size of
    // 126 is refused for code 3 but allowed for code 1.
    if (problem.empty())
        problem = RawReadValueProblem("size", size, 1, functionCode <= 2 ? kRawReadMaxBits : kRawReadMaxRegisters);
    return problem;
}

ReadRTURequestParams::ReadRTURequestParams() {
    bindFields();
}

void ReadRTURequestParams::bindFields() {
    BindField(m_fields, "bus", UtilsCpp::FIELD_INT64, &m_bus);
    // The field kind must match the member's type: this one is an int, the other numbers are
    // int64_t.
    BindField(m_fields, "readFunctionCode", UtilsCpp::FIELD_INT, &m_readFunctionCode);
    BindField(m_fields, "size", UtilsCpp::FIELD_INT64, &m_size);
    BindField(m_fields, "slave", UtilsCpp::FIELD_INT64, &m_slave);
    BindField(m_fields, "startRegister", UtilsCpp::FIELD_INT64, &m_startRegister);
    BindField(m_fields, "timeout", UtilsCpp::FIELD_INT64, &m_timeout);
}

ReadTCPRequestParams::ReadTCPRequestParams() {
    bindFields();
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
