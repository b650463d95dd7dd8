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

// The web record. Besides its fields it holds one protocol object, the JSON object found under
// the key that "protocolType" names (an empty object when absent); the device record completes
// it, so the object is shared with whoever read the record.
class WebDeviceParams : public UtilsCpp::JsonFields {
public:
    WebDeviceParams();
    // Filled from a configured device: identifier, name, period, definition file and its row,
    // interface, address, time-out, protocol and its bus settings.
    explicit WebDeviceParams(const std::shared_ptr<si::SiDevice>& device);
    WebDeviceParams(const WebDeviceParams&) = delete;
    WebDeviceParams& operator=(const WebDeviceParams&) = delete;

    std::string fromJsonVal(const std::shared_ptr<UtilsCpp::JsonVal>& value) override;
    std::shared_ptr<UtilsCpp::JsonVal> toJsonVal() override;
    using UtilsCpp::JsonFields::fromJsonVal;

    // Never empty.
    std::shared_ptr<UtilsCpp::JsonVal> getProtocolObject() const { return m_protocolObject; }

    UtilsCpp::JsonIndex m_daqId;
    std::string m_name;
    long long m_acqPeriod = 600;
    std::string m_defFile;
    std::string m_defFileIndex;
    std::string m_deviceInterface;
    std::string m_ipAddress;
    long long m_ipPort = 502;
    long long m_respTimeout = 0;
    std::string m_protocolType;

private:
    void bind();
    std::shared_ptr<UtilsCpp::JsonVal> m_protocolObject;
};

// The REST record.
class RestDeviceParams : public UtilsCpp::JsonFields {
public:
    RestDeviceParams();
    // Filled from a configured device.
    explicit RestDeviceParams(const std::shared_ptr<si::SiDevice>& device);
    RestDeviceParams(const RestDeviceParams&) = delete;
    RestDeviceParams& operator=(const RestDeviceParams&) = delete;

    std::string m_name;
    std::string m_interfaceId;
    std::string m_ipAddress;
    long long m_ipPort = 502;
    long long m_address = 1;
    long long m_respTimeout = 0;
    long long m_acqPeriod = 600;
    std::string m_defFileName;
    std::string m_serialNumber;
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
// a name must stay one column of a device line (no ";" and no control character), the period is 1
// to INT_MAX seconds and the time-out 0 to 65535 ms, as the V1 line reader accepts them. A null
// attribute when everything fits.
struct DeviceInputProblem {
    const char* attribute = nullptr;
    std::string message;
};
DeviceInputProblem CheckDeviceInput(const std::string& name, long long acqPeriod, long long respTimeout);

} // namespace Devices
