// The device records of the web pages and of the REST interface, as far as the device
// configuration reads and fills them: the fields a device is created or changed from, and the
// filling of a record from a configured device (for a duplicate).
//
// Plain records: no lock, filled and read by one request's thread.
#pragma once

#include "foundation/json/JsonFields.h"
#include "foundation/json/JsonIndex.h"

#include <memory>
#include <string>

namespace si {
class SiDevice;
}
namespace UtilsCpp {
class JsonVal;
}

namespace Devices {

// The web record: one row of the device table. Besides its fields it holds the device's
// protocol object, written and read under the key that "protocolType" names. The record owns its
// protocol object: a copy (copyFrom) copies it deeply, so a merged copy that the store refuses
// never changes the row it came from, nor the device the row shows.
class WebDeviceParams : public UtilsCpp::JsonFields {
public:
    // The defaults, without protocol object (written as null).
    WebDeviceParams();
    // Filled from a configured device: identifier, name, period, validity, address, interface,
    // time-out and protocol object for every device; the catalogue indexes, protocol, rights and
    // definition file only from a valid device's template; the IP address and port only for a
    // device on Ethernet.
    explicit WebDeviceParams(const std::shared_ptr<si::SiDevice>& device);
    WebDeviceParams(const WebDeviceParams&) = delete;
    WebDeviceParams& operator=(const WebDeviceParams&) = delete;

    // Merges the browser's object. A member it cannot take: the reader's problem text, the
    // members it could take merged and the protocol object as it was. Otherwise the protocol
    // object becomes (a copy of) the member "protocolType" names, when the object has one, and
    // its "slave" the object's "address", or the record's own address when the object has none.
    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    // Every bound member, and the protocol object (null when none) under "protocolType".
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    // The bound members of `other`, and a deep copy of its protocol object when it is a web
    // record.
    void copyFrom(const UtilsCpp::JsonFields& other) override;
    using UtilsCpp::JsonFields::copyFrom;
    using UtilsCpp::JsonFields::fromJsonVal;
    // The bound members of `other` and its protocol object itself, shared: for a record that no
    // one changes any more, such as an announced one.
    void shareFrom(const WebDeviceParams& other);

    // The protocol object, or a new empty one when the record holds none. Never empty.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolObject() const;

    UtilsCpp::JsonIndex m_daqId;
    std::string m_name;
    long long m_acqPeriod = 600;
    bool m_canDeleteDevice = false;
    bool m_canCreateDevice = false;
    bool m_isValid = false;
    std::string m_categoryId;
    std::string m_manufacturerId;
    std::string m_modelId;
    std::string m_paramType = "device";
    std::string m_protocolType;
    std::string m_deviceInterface;
    std::string m_defFile;
    std::string m_defFileIndex;
    std::string m_detectType;
    long long m_address = 1;
    std::string m_ipAddress;
    long long m_ipPort = 502;
    long long m_respTimeout = 0;

private:
    void bind();
    std::shared_ptr<UtilsCpp::JsonVal> m_protocolObject;
};

// The REST record of an acquisition device or a TIC meter.
class RestDeviceParams : public UtilsCpp::JsonFields {
public:
    // Every number 0, every text empty.
    RestDeviceParams();
    // Filled from a configured device: name, period, interface, address and time-out; the IP
    // address and port (502 when the device has none) only on Ethernet; the definition file of
    // its template; the category, manufacturer and model names of a valid device's template.
    explicit RestDeviceParams(const std::shared_ptr<si::SiDevice>& device);
    RestDeviceParams(const RestDeviceParams&) = delete;
    RestDeviceParams& operator=(const RestDeviceParams&) = delete;

    std::string m_name;
    std::string m_serialNumber;
    std::string m_interfaceId;
    std::string m_ipAddress;
    long long m_ipPort = 0;
    long long m_address = 0;
    long long m_respTimeout = 0;
    long long m_acqPeriod = 0;
    std::string m_defFileName;
    // Replies only: what the device's template says, never read from a body for a change.
    std::string m_category;
    std::string m_manufacturer;
    std::string m_model;
    bool m_isReadOnly = false;

private:
    void bind();
};

// Throws UtilsCpp::RestException with the status and, when given, the attribute it names.
[[noreturn]] void ThrowRestError(const std::string& message, int status, const char* attribute = nullptr);

// The first value of a device record from the web or REST that the acquisition file cannot hold:
// a name must pass CheckDeviceName (DeviceName.h), the period is 1
// to INT_MAX seconds and the time-out 0 to 65535 ms, as the V1 line reader accepts them. A null
// attribute when everything fits.
struct DeviceInputProblem {
    const char* attribute = nullptr;
    std::string message;
};
DeviceInputProblem CheckDeviceInput(const std::string& name, long long acqPeriod, long long respTimeout);

} // namespace Devices
