// Builds the frames the Modbus masters send: the read frame of one request of a device's template
// and the write frame of one variable and a value. No state; any thread.
#pragma once

#include "devices/config/DeviceConfig.h"
#include "hal/Hal.h"
#include "protocols/modbus/DefRequest.h"
#include "protocols/modbus/ModbusFrame.h"
#include "protocols/modbus/ModbusWriteFrame.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Modbus {

class ModbusRequestFactory {
public:
    // A read of the request's registers or bits at an explicit address: TCP when `iface` is
    // Ethernet (the IP address must be given), serial otherwise (no IP address). Null (asserted)
    // for a null request.
    static std::shared_ptr<ModbusQueryFrame> createRequestRead(Common::InterfaceType iface, const std::string& ipAddr,
                                                               uint16_t port, uint8_t slaveAddr, uint32_t timeout,
                                                               std::shared_ptr<DefRequest> request);
    // The same at the device's address, slave and response timeout, on `iface`, which must be the
    // device's (a layer asks for its own devices only). Null (asserted) for a null device or
    // request.
    static std::shared_ptr<ModbusQueryFrame> createRequestRead(Common::InterfaceType iface,
                                                               std::shared_ptr<platform::DeviceConfig> device,
                                                               std::shared_ptr<DefRequest> request);
    // The same, made again in `own`, the caller's one request frame (made at the first call),
    // which it lends to each exchange of its own thread and nobody keeps: a polling loop thus
    // allocates no frame per request. Returns `own`; null (asserted) for a null device or request,
    // `own` then unchanged.
    static std::shared_ptr<ModbusQueryFrame> createRequestRead(Common::InterfaceType iface,
                                                               const std::shared_ptr<platform::DeviceConfig>& device,
                                                               const std::shared_ptr<DefRequest>& request,
                                                               std::shared_ptr<ModbusQueryFrame>& own);
    // A write of `value` into `variable` of `device`. Throws UtilsCpp::NotAuthorizedException "No
    // valid write function code for this request" for a variable that cannot be written (input
    // registers, discrete inputs), UtilsCpp::InvalidArgumentException for an address outside 16
    // bits, and the value class's refusals. Null (asserted) for a null device or variable or a
    // device without a template. A number is divided once by 10^`scaleFactor` after the
    // coefficients, as the value class inverts its read scaling.
    static std::shared_ptr<ModbusWriteFrame> createRequestWrite(Common::InterfaceType iface,
                                                                std::shared_ptr<platform::DeviceConfig> device,
                                                                std::shared_ptr<DefVariable2> variable,
                                                                const hal::WriteValue& value, int scaleFactor = 0);
};

} // namespace Modbus
