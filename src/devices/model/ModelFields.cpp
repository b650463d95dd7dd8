/*
 * Binds each JSON key to the address of a member of this very object, so the bindings are good
 * only for the instance that made them.
 */
#include "devices/model/ModelFields.h"

#include "settings/RecordFields.h"

namespace platform {

ModelFields::ModelFields() {
    BindField(m_fields, "index", UtilsCpp::FIELD_STRING, &m_index);
    BindField(m_fields, "name", UtilsCpp::FIELD_STRING, &m_name);
    BindField(m_fields, "isGeneric", UtilsCpp::FIELD_BOOL, &m_isGeneric);
    BindField(m_fields, "manufacturerId", UtilsCpp::FIELD_STRING, &m_manufacturerId);
    BindField(m_fields, "categoryId", UtilsCpp::FIELD_STRING, &m_categoryId);
    BindField(m_fields, "protocol", UtilsCpp::FIELD_STRING, &m_protocol);
    // Bound as a whole object, leaving its keys to be read according to the protocol.
    BindField(m_fields, "parameters", UtilsCpp::FIELD_OBJECT, &m_parameters);
    BindField(m_fields, "defFileName", UtilsCpp::FIELD_STRING, &m_defFileName);
    BindField(m_fields, "canCreateDevice", UtilsCpp::FIELD_BOOL, &m_canCreateDevice);
}

} // namespace platform
