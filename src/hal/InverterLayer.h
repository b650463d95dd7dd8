// The kind of layer the device discovery uses on the inverter layer of one serial line (a maker's
// own protocol), implemented by protocols/inverter. The central module hands such layers to the
// device scanner as plain layers; the scanner uses these calls on the ones that offer them. No
// state of its own; the implementation says how it locks.
#pragma once

#include "hal/Hal.h"
#include "hal/LayerScanCallback.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Scan {
class InfoToCreateDevice;
}

namespace platform {

// What a device check reads of one device: the address asked, its serial number and its model
// (empty when not readable).
struct DeviceInfo {
    int32_t address = 0;
    std::string serialNumber;
    std::string model;
};

class InverterLayer : public hal::Hal {
public:
    explicit InverterLayer(int logModule) : hal::Hal(logModule) {}
    // Starts a bus search on the layer's thread (a negative address: the whole bus) that stops
    // after `maxDevices` finds, and returns: reports with 30024, the devices found as the
    // "invDevices" JSON, and one final report. A start the layer cannot take throws.
    virtual void scanStartAsync(LayerScanCallback callback, unsigned maxDevices, long address) = 0;
    // Sends "Scan aborted" (30024) from the caller's thread and signals the search to stop; the
    // search then sends its final report.
    virtual void scanAbortAsync() = 0;
    // Queues the creation of the listed devices of the last search (by index) on the layer's
    // thread; reports until one final report.
    virtual void scanAddAsync(LayerScanCallback callback, const std::vector<Scan::InfoToCreateDevice>& infos,
                              bool templatesOnly) = 0;
    // The same for every device of the last search; returns how many were queued.
    virtual unsigned scanAddAllAsync(LayerScanCallback callback, bool templatesOnly) = 0;
    // Identifies the device at that address; throws on failure.
    virtual DeviceInfo getDeviceInfo(long address) = 0;
};

} // namespace platform
