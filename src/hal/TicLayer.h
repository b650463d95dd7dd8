// The kind of layer the central module and the device discovery hold for the TIC meters ("tic"),
// implemented by protocols/tic. No state of its own; the implementation says how it locks.
#pragma once

#include "hal/Hal.h"
#include "hal/LayerScanCallback.h"

namespace platform {

// Its thread is started and joined by the central module itself, not through startHal.
class TicLayer : public hal::Hal {
public:
    explicit TicLayer(int logModule) : hal::Hal(logModule) {}
    virtual void startThread() = 0;
    // Returns once the thread has ended.
    virtual void stopAndJoinThread() = 0;
    // Starts the meter detection on the layer's thread and returns: reports with 30024 while it
    // runs, then one final report: 0 when a meter was detected and configured, 30022 when none
    // was found, another code on failure; no report carries devices. A start the layer cannot
    // take throws.
    virtual void ScanStartAsync(LayerScanCallback callback) = 0;
    // Asks a running detection to stop (closes the TIC port); it then sends its final report.
    virtual void ScanAbortAsync() = 0;
    // True when the board has the TIC serial port device; the scan pages ask before they offer a
    // detection. Any thread.
    virtual bool isTicSerialPortAvailable() = 0;
};

} // namespace platform
