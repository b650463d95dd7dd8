// What a scan reports and what comes back from the user: one device found (ScannedDevice), the
// request to create one of them (InfoToCreateDevice), the result of a scan keyed by the devices'
// unique names (ScannedDevices, JSON "sunSpecDevices" whatever the family), and the result a
// scanner hands up its chain with the hosts whose TCP connection failed
// (ScannedDevicesAndExcludedAddresses).
//
// Plain values without locks: a result is built on the scanner's thread and handed over whole;
// a shared ScannedDevice is not changed once handed over. Reading JSON follows the field-mapped
// records: the first faulty member ends the read with its problem text, absent members keep
// their values. Nothing here throws but memory exhaustion; broken expectations are assertions.
#pragma once

#include "devices/model/DefFileInfo.h"
#include "foundation/json/JsonVector.h"

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Scan {

class ScannedDevice : public UtilsCpp::CopiedRecord<ScannedDevice> {
public:
    ScannedDevice();

    // "address 0x<hex>", then ", model <model>" and ", SN <serial>" when known.
    std::string getDescription() const;
    // "index <index>, " and the description; `index` is expected NUL-terminated (asserted).
    std::string getDescription(std::string_view index) const;

    bool m_enable = false;
    long long m_address = 0;
    std::string m_ipAddress;
    long long m_port = 0;
    std::string m_category;
    std::string m_manufacturer;
    std::string m_model;
    std::string m_protocol;
    std::string m_serial;
    std::string m_version;
    std::string m_defaultDefFileName;
    bool m_regCapability = false;
    UtilsCpp::JsonVector<DefLibrary::DefFileInfo> m_compatibleDefFiles;

private:
    void bindFields();
};

class InfoToCreateDevice : public UtilsCpp::CopiedRecord<InfoToCreateDevice> {
public:
    InfoToCreateDevice();

    // The device's key in the scan result.
    std::string m_index;
    // Empty: the device's default definition file.
    std::string m_defFileName;
};

// The devices of a scan by unique name, in key order; an empty map is written as an empty
// object, as the web scan page expects one.
class ScannedDeviceMap : public UtilsCpp::JsonStringMap<ScannedDevice> {
public:
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
};

class ScannedDevices : public UtilsCpp::CopiedRecord<ScannedDevices> {
public:
    ScannedDevices();

    // Takes the other's devices whose keys are not here yet; a shared key keeps this result's
    // device and is reported by the assertion "tmp == 0". The other is left empty or with the
    // devices not taken.
    void append(ScannedDevices&& other);

    ScannedDeviceMap m_sunSpecDevices;
};

// IPv4 addresses ordered by their raw 32-bit value.
struct InAddrLess {
    bool operator()(const in_addr& a, const in_addr& b) const { return a.s_addr < b.s_addr; }
};
using InAddrSet = std::set<in_addr, InAddrLess>;

struct ScannedDevicesAndExcludedAddresses {
    // A host whose TCP connection failed during a subnet walk; later scanners of a chain skip it.
    struct ScanAddress {
        // -1: the whole host.
        int32_t modbusAddr = -1;
        in_addr ipAddr{};
        uint16_t port = 0;
    };

    // The excluded entries first (the other's after this one's), then the devices as
    // ScannedDevices::append.
    void append(ScannedDevicesAndExcludedAddresses&& other);
    // The hosts excluded whole for that port, ordered by their raw 32-bit value. Every entry of the
    // list is expected to be one of them ("res.size() == excludedAddrs.size()").
    InAddrSet getExcludedAddrs(uint16_t port) const;

    ScannedDevices scannedDevices;
    std::vector<ScanAddress> excludedAddrs;
};

} // namespace Scan
