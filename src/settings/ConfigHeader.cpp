#include "settings/ConfigHeader.h"

#include "foundation/json/JsonVal.h"

namespace platform {

ConfigHeader::ConfigHeader() {
    using UtilsCpp::JsonFields;
    m_fields["cptModified"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_cptModified);
    m_fields["cptSentServer1"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_cptSentServer1);
    m_fields["cptSentServer2"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_cptSentServer2);
    m_fields["remoteTimeStamp"] = std::make_shared<JsonField>(UtilsCpp::FIELD_INT64, &m_remoteTimeStamp);
    m_fields["configs"] = std::make_shared<JsonField>(UtilsCpp::FIELD_OBJECT, &m_configs);
}

} // namespace platform
