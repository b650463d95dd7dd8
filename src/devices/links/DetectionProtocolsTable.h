// The fixed web table of the protocols offered for device detection: 24 read-only rows, each a
// label, a detection family and a protocol, published under "status.detectionProtocols._<id>",
// ids 0 to 23. Built and published once by the constructor and never changed; no web request
// changes a row, so the table needs no lock once built.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"
#include "gateway/Singleton.h"

#include <memory>
#include <string>
#include <vector>

namespace Device {

class DeviceDetectionProtocolsFields
    : public UtilsCpp::CopiedRecord<DeviceDetectionProtocolsFields, UtilsCpp::JsonFields> {
public:
    DeviceDetectionProtocolsFields();

    UtilsCpp::JsonIndex m_index;
    std::string m_alias;
    std::string m_name;
    std::string m_protocol;

private:
    void bind();
};

// One row: a read-only web value.
class DeviceDetectionProtocolsRow {
public:
    std::string getIndex() const { return m_fields.m_index.getIndex(); }
    // "status.detectionProtocols." and the index.
    std::string getPath() const;
    // Hands the row's JSON text to the web model under its path.
    void updated();

    DeviceDetectionProtocolsFields m_fields;
};

class DeviceDetectionProtocolsArray : public Singleton<DeviceDetectionProtocolsArray, DeviceDetectionProtocolsArray> {
public:
    static constexpr const char* PATH_PREFIX = "status.detectionProtocols.";

    // Builds the 24 rows and publishes them.
    DeviceDetectionProtocolsArray();
    explicit DeviceDetectionProtocolsArray(int logModule);

    // Publishes every row again, in order.
    void updateWeb();
    const std::vector<std::shared_ptr<DeviceDetectionProtocolsRow>>& rows() const { return m_rows; }

private:
    int m_logModule = 0;
    std::vector<std::shared_ptr<DeviceDetectionProtocolsRow>> m_rows;
    std::vector<DeviceDetectionProtocolsFields> m_entries;
};

} // namespace Device
