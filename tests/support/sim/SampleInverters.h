// One sample inverter of the Danfoss, Delta, Diehl AKO, Fronius, Ingeteam, KACO, Power-One,
// Schneider and Siemens families (and a Vaisala weather transmitter), with a few live values, for
// tolm-sim on a sandbox board: a bus to search, identify and poll.
#pragma once

#include "support/sim/InverterSim.h"

#include <memory>
#include <string>

namespace tolmsim {

// The family's sample at bus address `address` (its own numbering), or null for another family.
std::unique_ptr<InverterFamily> SampleInverters(const std::string& family, long address);

} // namespace tolmsim
