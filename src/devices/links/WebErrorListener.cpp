/*
 * Binds the JSON keys of an error row to the addresses of its own members; a copied binding would
 * still point into the source row, and the header deletes the copy operations.
 */
#include "devices/links/WebErrorListener.h"

#include "settings/RecordFields.h"

namespace Device {

CurrentDeviceCommunicationErrorsRowFields::CurrentDeviceCommunicationErrorsRowFields() {
    using platform::BindField;
    BindField(m_fields, "index", UtilsCpp::FIELD_INDEX, &m_index);
    BindField(m_fields, "value", UtilsCpp::FIELD_STRING, &m_value);
    BindField(m_fields, "startTime", UtilsCpp::FIELD_INT64, &m_startTime);
    BindField(m_fields, "deviceName", UtilsCpp::FIELD_STRING, &m_deviceName);
    BindField(m_fields, "variableName", UtilsCpp::FIELD_STRING, &m_variableName);
    BindField(m_fields, "deviceIndex", UtilsCpp::FIELD_STRING, &m_deviceIndex);
}

} // namespace Device
