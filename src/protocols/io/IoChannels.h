// The board's I/O hardware as the I/O layer reaches it, one channel operation at a time: read a
// channel by its bus index and kind, write the relay or preset a pulse total, set the class of a
// general input, and run the process-wide pulse counting. IoChannelAccess.h implements it over
// the drivers of one GPIO class; the layer holds it without knowing which.
//
// Every failure is an exception to the caller (see IoChannelAccess.h). Reads come from the layer's
// thread, writes from the writers' threads, the class setting from the thread applying a
// configuration; the lending of the items keeps them apart.
#pragma once

#include "devices/model/IoConfig.h"
#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {
class PulseConfig;
}

namespace io {

// One read; each field UINT32_MAX ("none") until set.
struct ReadResult {
    uint32_t raw = UINT32_MAX;
    // The input's counter now, to become its last pulse value.
    uint32_t lastPulseValue = UINT32_MAX;
    // Pulses counted since the last read, to add to the input's total.
    uint32_t pulseDelta = UINT32_MAX;
    uint32_t bus = UINT32_MAX;
};

class IoChannels {
public:
    virtual ~IoChannels() = default;

    // `lastPulseValues`: each general input's counter at its last read.
    virtual ReadResult readValue(unsigned bus, IoType type, const std::vector<uint32_t>& lastPulseValues,
                                 bool simulate) = 0;
    virtual void writeValue(unsigned bus, IoType type, std::string_view name, unsigned value,
                            platform::PulseConfig& pulses) = 0;
    virtual void setGeneralInputClass(unsigned bus, bool classA) = 0;
    // Starts the counting of the general inputs unless it runs already (it runs once per process
    // and stops at its end): true when this call started it.
    virtual bool startCounting(const std::vector<int>& valueGpios) = 0;
    // The counter of a general input now.
    virtual uint32_t getPulseCount(unsigned bus) = 0;
};

// Builds the channels from the board tables; the relay table carries the initial state and the
// callback that saves a new state.
using IoChannelsMaker = std::function<std::unique_ptr<IoChannels>(
    const std::vector<UtilsCpp::VoltageCurrentAdcConf>&, const std::vector<UtilsCpp::CountingGeneralInputConf>&,
    const UtilsCpp::LatchingRelayConf&, int logModule)>;

} // namespace io
