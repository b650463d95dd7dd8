// The kind of layer the central module holds for the board's own inputs and relay ("io"),
// implemented by protocols/io. No state of its own; the implementation says how it locks.
#pragma once

#include "hal/Hal.h"

namespace platform {

// A protocol layer whose startHal and stopHal start and stop-and-join its thread.
class IoLayer : public hal::Hal {
public:
    explicit IoLayer(int logModule) : hal::Hal(logModule) {}
    // Saves the pulse counters once a minute.
    virtual void minuteTick(int minuteOfDay) = 0;
    virtual void setRelayState(bool closed) = 0;
    // True while on mains.
    virtual void onPowerSupplyStateChange(bool onMains) = 0;
};

} // namespace platform
