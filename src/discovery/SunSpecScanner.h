// The family scanner of the devices recognised by the standard SunSpec register map. At each
// address it asks the process-wide SunSpec detection service for the device's models, turns the
// answer into a Modbus template named by the first free SunSpec default definition-file name and
// a scanned-device record, and logs one result line per address itself.
//
// Runs on the device scanner's worker thread; the detection service reads on that same thread
// and its progress lines reach the scan callback as running messages.
#pragma once

#include "discovery/ModbusFamilyScanner.h"

namespace Scan {

class SunSpecScanner : public ModbusFamilyScanner {
public:
    SunSpecScanner(DeviceFamily expectedFamily, int logModule, std::string label = "")
        : ModbusFamilyScanner(expectedFamily, logModule, std::move(label)) {}

    // The first free SunSpec default name for the template's names and the device's version.
    std::string getNonExistingDefFileName(DeviceFamily family, const Modbus::ModbusTemplate& templateForDevice,
                                          const ScannedDevice& device) override;
    // Throws Modbus::TcpConnectionFailureException (30100) when the host refuses the connection.
    ScanResult scanOne(Modbus::ModbusHal& hal, Common::InterfaceType interface, DeviceFamily family, unsigned timeout,
                       unsigned char address, const std::string& ipAddr, unsigned short port,
                       ScanCallback& callback) override;
    bool isScanResultLoggedInScanOne() const override { return true; }

    // The result text of a detection status ("device found", "timeout", ...); empty for others.
    static const std::string& resultText(int status);
};

} // namespace Scan
