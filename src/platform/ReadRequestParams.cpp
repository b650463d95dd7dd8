#include "platform/ReadRequestParams.h"

#include "settings/RecordFields.h"

namespace platform {

ReadRequestParams::ReadRequestParams() {
    bindFields();
}

// Copies bind their own members, then take the values through the assignment.
ReadRequestParams::ReadRequestParams(const ReadRequestParams& other) : UtilsCpp::JsonFieldsNG(other) {
    bindFields();
    *this = other;
}

ReadRequestParams& ReadRequestParams::operator=(const ReadRequestParams& other) {
    m_protocol = other.m_protocol;
    m_parameters = other.m_parameters;
    return *this;
}

void ReadRequestParams::bindFields() {
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    BindField(m_fields, "parameters", UtilsCpp::FIELD_OBJECT, &m_parameters);
}

} // namespace platform
