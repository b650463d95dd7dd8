// The receiver of the SunSpec service's progress report: the device scanner shows the scan log
// and its state to the user. Declared here so that the service needs nothing of the scanner.
#pragma once

#include <string>

namespace Modbus {

class SunSpecScanCallback {
public:
    virtual ~SunSpecScanCallback() = default;
    // `code`: 30024 while a scan is in progress, else 0 for a successful scan and -1 for a failed one.
    virtual void invokeScanCallbackForSunSpec(int logModule, bool inProgress, const std::string& scanLog, int code) = 0;
};

} // namespace Modbus
