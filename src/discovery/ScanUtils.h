// The small operations every Modbus family scan shares: the estimated duration of a serial or a
// TCP scan shown before it starts, the completion of a found device (identity from its template,
// its compatible definition files with its own default one, whether it may still be created),
// and the forwarding of SunSpec detection progress to the scan's callback without letting an
// exception out.
//
// No state. Runs on the device scanner's worker thread (the SunSpec forwarding on the thread the
// detection service calls it from). The estimates never fail: broken preconditions are reported
// as assertions and the value is still returned.
#pragma once

#include "devices/model/InterfaceType.h"
#include "discovery/ScanCallback.h"
#include "hal/ScannedDevices.h"
#include "protocols/modbus/SunSpecScanCallback.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class SiTemplateConfig;
}

namespace Scan {

// The last standard Modbus slave address.
inline constexpr unsigned U_MODBUS_LAST_STANDARD_SLAVE_ADDR = 247;

// timeout x addresses x templates, in milliseconds, computed in 64 bits and held to 32 bits
// (4294967295 at most). Expects 1..247 addresses and at least one template.
uint32_t getEstimatedTimeForSerialModbusScan(uint32_t timeout, uint32_t nbOfModbusAddresses, uint32_t nbOfTemplates);
// For a subnet walk: n = hosts of the mask (network byte order) less 4, none below 0 (/31 and /32
// give 0). With `walkOneAddressPerHost`: timeout x (n - excluded) / divisor; without it (asserted
// as unexpected): 247 x timeout + (n - excluded) x 2 x timeout / divisor. Computed in 64 bits and
// held to 0..4294967295 ms; a divisor of 0 gives a quotient of 0.
uint32_t getEstimatedTimeForTcpModbusScan(uint32_t timeout, bool walkOneAddressPerHost, uint32_t netmask,
                                          uint32_t excludedAddrs, uint32_t divisor);

class ScannedDeviceHelper {
public:
    // Address, IP address and port; category, manufacturer and protocol from the template, and
    // its power-regulation capability, which is also returned.
    static bool setMainInfos(ScannedDevice& device, int address, const std::string& ipAddr, uint16_t port,
                             const platform::SiTemplateConfig& templateForDevice);
    // The compatible definition files of the template's protocol, with the template's own file as
    // the default (appended unless it is listed already). Throws UtilsCpp::InvalidArgumentException
    // for a template without protocol name.
    static void populateCompatibleDefFiles(ScannedDevice& device, const platform::SiTemplateConfig& templateForDevice,
                                           int logModule);
    // Offered for creation unless a configured device has the same interface, slave address, IP
    // address and port.
    static void finalizeDevice(ScannedDevice& device, Common::InterfaceType interface);
};

// Calls the callback with the message replacing the text shown so far, no devices; 0, or the
// code of what the callback threw (-1 for an exception without one), logged under `logModule`
// when it is 0 or more.
int invokeScanCallbackForSunSpec(int logModule, const ScanCallback& callback, int progress, const std::string& message,
                                 int code);

// The SunSpec detection service's receiver of progress for a running scan: hands every report to
// the scan's callback (installed with Modbus::ModbusSunSpec::setProgressCallback).
class SunSpecScanProgress : public Modbus::SunSpecScanCallback {
public:
    explicit SunSpecScanProgress(ScanCallback callback) : m_callback(std::move(callback)) {}
    void invokeScanCallbackForSunSpec(int logModule, bool inProgress, const std::string& scanLog, int code) override;

private:
    ScanCallback m_callback;
};

} // namespace Scan
