// What the built-in slave needs of the application shell: the firmware information record. The
// shell implements it; the slave calls it at every read of an information register, from the
// threads that serve its clients, so an implementation must accept calls from several threads.
#pragma once

#include <cstdint>
#include <string>

namespace Modbus {

struct FirmwareInfos {
    // Derived from the MAC address of "eth0".
    std::string uniqueId;
    std::string firmwareVersion;
    std::string kernelVersion;
    // Identification text of the product.
    std::string productId;
    // Seconds since the Unix epoch of the last firmware update; 0 when unknown.
    int64_t lastUpdateTime = 0;
};

class FirmwareInfoServices {
public:
    virtual ~FirmwareInfoServices() = default;
    // Failures are exceptions.
    virtual FirmwareInfos FwBase_GetInfos() = 0;
};

} // namespace Modbus
