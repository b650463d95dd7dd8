// What an inverter layer reports of the devices its bus search found: the JSON record
// {"invDevices": [ v1Device... ]} (one entry per device with its index on the bus, serial number,
// model ("famille"), network address, maker, category, power-regulation capability, default and
// compatible definition files), and its conversion into the scan result the device scanner and
// the web scan page share, keyed by the device index as decimal text.
//
// Plain values without locks, read defensively as every field-mapped record: a member of the
// wrong type ends the read with its problem text, absent members keep their values.
#pragma once

#include "devices/model/DefFileInfo.h"
#include "foundation/json/JsonVector.h"
#include "hal/ScannedDevices.h"

#include <memory>
#include <string>

namespace inv {

class v1Device : public UtilsCpp::CopiedRecord<v1Device> {
public:
    v1Device();

    bool m_enable = false;
    long long m_deviceIndex = 0;
    std::string m_serialNumber;
    std::string m_famille;
    long long m_networkAddress = 0;
    std::string m_manufacturer;
    std::string m_category;
    bool m_regCapability = false;
    std::string m_defaultDefFileName;
    bool m_defFileDiscoveredOnCreate = false;
    UtilsCpp::JsonVector<DefLibrary::DefFileInfo> m_compatibleDefFiles;

private:
    void bindFields();
};

class InvDevices : public UtilsCpp::JsonFieldsNG {
public:
    InvDevices();

    // One scanned device per entry under its device index; a later entry of the same index
    // replaces an earlier one. The protocol is the layer's (such as "SMANET").
    Scan::ScannedDevices toScannedDevices(const std::string& protocol) const;

    UtilsCpp::JsonVector<v1Device> m_invDevices;
};

} // namespace inv
