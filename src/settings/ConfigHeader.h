// The header of every configuration file: the change counters that keep the file in step with
// the two remote servers, and the object "configs" that holds the settings records by name.
//
//     {"configs":{"log":{"level":"3"}},"cptModified":12,"cptSentServer1":12,"cptSentServer2":9,
//      "remoteTimeStamp":0}
//
// No lock of its own: the owning ConfigFile serialises changes.
#pragma once

#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <memory>

namespace UtilsCpp {
class JsonVal;
}

namespace platform {

class ConfigHeader : public UtilsCpp::JsonFields {
public:
    ConfigHeader();

    // Change counter of the local content, raised by one at each save of a local change.
    int64_t m_cptModified = 0;
    // The value of m_cptModified that server 1 (index 0) and server 2 (index 1) last received or
    // supplied.
    int64_t m_cptSentServer1 = 0;
    int64_t m_cptSentServer2 = 0;
    // Last-change time of the first server's copy of the file, when it was last fetched or sent.
    int64_t m_remoteTimeStamp = 0;
    // The records, each a member named after the record; may be an empty pointer.
    std::shared_ptr<UtilsCpp::JsonVal> m_configs;
};

} // namespace platform
