// What the scan page and the scan endpoints of the web share: the device scanner they drive and
// whether the board has a TIC port, and the reply record of a one-device check or detection.
//
// Threads: any; the installed source is read and replaced under a lock of this file, never held
// while the source runs.
#pragma once

#include "foundation/json/JsonFields.h"

#include <functional>
#include <string>

namespace platform {
class DeviceScannerImpl;
} // namespace platform

namespace http {

// The device scanner the web uses; the central module's unless another is installed. Null when
// there is none (every request that needs it then fails as the scanner's refusal).
platform::DeviceScannerImpl* deviceScannerForWeb();
// Installs the source of the scanner (tests); an empty one puts the central module's back.
// Returns the previous source.
std::function<platform::DeviceScannerImpl*()>
installDeviceScannerSource(std::function<platform::DeviceScannerImpl*()> source);
// Whether the board has a TIC serial port, as the scanner's TIC layer says; false without one.
bool isTicSerialPortAvailable();

} // namespace http

namespace Device {

// The reply of a one-device check or detection; the defaults are the failure's.
class DeviceCheckDataReturn : public UtilsCpp::JsonFields {
public:
    DeviceCheckDataReturn();
    std::string m_deviceModel;
    std::string m_deviceSerialNumber;
    std::string m_deviceCategory;
    std::string m_defFileName;
    bool m_status = false;
    bool m_regCapabilities = false;
    std::string m_errorMessage = "No device is responding";
};

} // namespace Device
