// A raw read request as the device table of the web interface sends it: the protocol and the
// read's parameters, which are checked against the record of that protocol before the layer
// gets them. Plain values, no lock.
#pragma once

#include "foundation/json/JsonFields.h"

#include <memory>
#include <string>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class ReadRequestParams : public UtilsCpp::CopiedRecord<ReadRequestParams> {
public:
    ReadRequestParams();
    ~ReadRequestParams() override = default;

    // "modbusRTU" or "modbusTCP".
    std::string m_protocol;
    // A JSON object; empty when the request has none.
    std::shared_ptr<UtilsCpp::JsonVal> m_parameters;

private:
    void bindFields();
};

} // namespace platform
