// The board's own inputs and outputs as the application hands them to the central module: the
// four voltage/current analogue inputs (buses 0 to 3), the three counting inputs and the latching
// relay, with their GPIO lines, converter channels and scales. Plain tables; any thread.
#pragma once

#include "foundation/utils/Adc.h"
#include "foundation/utils/Tor.h"

#include <vector>

namespace Tolm2Fw {

// Mode line, its mode level, channel, converter 0, then the multiplier of the converter count
// with the mode line at the opposite level (2.577) and at the mode level (5.243).
std::vector<UtilsCpp::VoltageCurrentAdcConf> BoardAnalogueInputs();
// Value line, class line, class A level.
std::vector<UtilsCpp::CountingGeneralInputConf> BoardPulseInputs();
// Set line, reset line, idle level; the protocol layer gives the initial state and the saver.
UtilsCpp::LatchingRelayConf BoardRelay();

} // namespace Tolm2Fw
