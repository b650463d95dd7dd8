// Commands that scan an interface for devices of one family and create every device found:
// "discoverDevices" (any family by its command code) and "detect" (SMS only, SunSpec). Both run
// the whole scan on the command executor through the central module's device scanner.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/DeviceFamily.h"
#include "remote/commands/CommandCall.h"

#include <cstdint>
#include <string>

namespace Tolm2CmdSMS {

// One blocking scan-and-create run as the device scanner takes it.
struct ScanRequest {
    Common::InterfaceType interface = Common::InterfaceType::EOL;
    Scan::DeviceFamily family = Scan::DeviceFamily::EOL;
    unsigned timeoutMs = 0;
    unsigned maxDevices = 0;
    int ethernetIndex = -1;
    uint16_t port = 0;
};

namespace internal {
// Checks the scan's parameters and runs it; returns the number of devices created. Throws
// UtilsCpp::InvalidArgumentException (30003) "Unknown protocol : <PROTOCOL>", "Invalid argument :
// interface", "Invalid argument : maxDevices", "Invalid argument : timeout", "Invalid argument :
// port" before anything is scanned; the scanner's errors unchanged.
uint32_t doCommandDiscoverDevices(std::string protocol, int64_t maxDevices, std::string interface, int64_t timeoutMs,
                                  int64_t port);
} // namespace internal

// {"protocol", "maxDevices", "interface", "timeout" (ms), "port"} or one to five arguments in that
// order. Reply: {"nbDevices":N} for JSON origins, "Detected devices : N" for text origins.
class DiscoverDevicesCommand {
public:
    explicit DiscoverDevicesCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

// SMS: the interface and maxDevices (254); a SunSpec scan of 2 s per address, port 502.
class DetectCommand {
public:
    explicit DetectCommand(CommandCall call) : m_call(std::move(call)) {}
    std::string operator()() const;

private:
    CommandCall m_call;
};

} // namespace Tolm2CmdSMS
