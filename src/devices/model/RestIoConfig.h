// The JSON record of one input or output as the REST device interface sends it to change the
// I/O template: which I/O ("physIoType" and "ioNumber") and the values it takes ("name",
// "scale", "ioType", "offset", "action", "unit", "tag"). Only the keys the template reads are
// bound; others are ignored.
//
// Filled by the REST handler's thread and read once; no lock. Not copyable: a copy would carry
// no field bindings.
#pragma once

#include "devices/model/IoConfig.h"
#include "foundation/json/JsonFields.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Devices {

class RestIoConfig : public UtilsCpp::JsonFields {
public:
    // Every number 0, every text empty.
    RestIoConfig();
    // The record of a configured input or output: every member the channel's record binds under
    // the same key (its "index" has none here), and "interfaceId" "io".
    explicit RestIoConfig(const io::IoConfig& config);
    RestIoConfig(const RestIoConfig&) = delete;
    RestIoConfig& operator=(const RestIoConfig&) = delete;

    // The channel record's bounds (io::IoConfig::rangeOfKey): a change outside them is refused.
    const UtilsCpp::FieldRange* rangeOf(std::string_view key) const override;

    std::string m_interfaceId;
    int64_t m_ioNumber = 0;
    io::IoType m_ioType = io::IO_TYPE_NONE;
    io::PhysIoType m_physIoType = io::PHYS_IO_TYPE_NONE;
    std::string m_name;
    double m_scale = 0.0;
    double m_offset = 0.0;
    int m_action = 0;
    std::string m_unit;
    std::string m_tag;
};

} // namespace Devices
