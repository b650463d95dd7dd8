/*
 * Binds each member of the REST record to its JSON key. The bindings come first: building the
 * record from a configured channel runs the default constructor before it copies.
 */
#include "devices/model/RestIoConfig.h"

#include "settings/RecordFields.h"

namespace Devices {

RestIoConfig::RestIoConfig() {
    using platform::BindField;
    using namespace UtilsCpp;
    BindField(m_fields, "interfaceId", FIELD_STRING, &m_interfaceId);
    BindField(m_fields, "ioNumber", FIELD_INT64, &m_ioNumber);
    BindField(m_fields, "ioType", FIELD_INT, &m_ioType);
    BindField(m_fields, "physIoType", FIELD_INT, &m_physIoType);
    BindField(m_fields, "name", FIELD_STRING, &m_name);
    BindField(m_fields, "scale", FIELD_DOUBLE, &m_scale);
    BindField(m_fields, "offset", FIELD_DOUBLE, &m_offset);
    // Coefficients of every reading: refused unless numbers, as the V1 form refuses them.
    m_fields["scale"]->setFiniteOnly();
    m_fields["offset"]->setFiniteOnly();
    BindField(m_fields, "action", FIELD_INT, &m_action);
    BindField(m_fields, "unit", FIELD_STRING, &m_unit);
    BindField(m_fields, "tag", FIELD_STRING, &m_tag);
}

// The bounds come from the channel's own record, so the two forms cannot come to accept different
// ranges.
const UtilsCpp::FieldRange* RestIoConfig::rangeOf(std::string_view key) const {
    return io::IoConfig::rangeOfKey(key);
}

RestIoConfig::RestIoConfig(const io::IoConfig& config) : RestIoConfig() {
    copyFrom(config);
    // Set after the copy, so that nothing copied can replace it.
    m_interfaceId = "io";
}

} // namespace Devices
