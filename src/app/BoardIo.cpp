#include "app/BoardIo.h"

namespace Tolm2Fw {

std::vector<UtilsCpp::VoltageCurrentAdcConf> BoardAnalogueInputs() {
    constexpr float kScaleA = 2.577f; // mode line at the opposite of the mode level
    constexpr float kScaleB = 5.243f; // mode line at the mode level
    return {{92, 1, 4, 0, kScaleA, kScaleB},
            {91, 1, 5, 0, kScaleA, kScaleB},
            {90, 1, 8, 0, kScaleA, kScaleB},
            {89, 1, 9, 0, kScaleA, kScaleB}};
}

std::vector<UtilsCpp::CountingGeneralInputConf> BoardPulseInputs() {
    return {{1, 88, 1}, {2, 87, 1}, {3, 86, 1}};
}

UtilsCpp::LatchingRelayConf BoardRelay() {
    return UtilsCpp::LatchingRelayConf{124, 116, 1, 0, {}};
}

} // namespace Tolm2Fw
