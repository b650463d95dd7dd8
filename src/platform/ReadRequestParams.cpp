#include "platform/ReadRequestParams.h"

#include "settings/RecordFields.h"

namespace platform {

ReadRequestParams::ReadRequestParams() {
    bindFields();
}

void ReadRequestParams::bindFields() {
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    BindField(m_fields, "parameters", UtilsCpp::FIELD_OBJECT, &m_parameters);
}

} // namespace platform
