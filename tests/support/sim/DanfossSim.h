// Danfoss inverters on one bus for the driver's tests, in a tree of networks, subnets and nodes:
// each node answers pings (also the broadcasts of its subnet and network), node information and
// parameter messages from its table of values; the hardware-type query answers the node's type,
// or nothing when it has none. Frames are stuffed and checked here on their own, not with the
// driver's code; the frame's faults (noise before an answer, a broken check) come from the frame.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolmsim {

class DanfossSim : public InverterFamily {
public:
    struct Device {
        std::string product = "139F1000";
        std::string serial = "123456A789";
        int hardwareType = 6;                // < 0: no answer to the query
        std::map<uint32_t, uint32_t> values; // index << 8 | subindex -> value (little-endian)
    };
    std::map<uint16_t, Device> devices;

    static uint16_t fcs(const std::string& bytes);
    // A whole frame as it goes on the wire.
    static std::string frame(uint16_t source, uint16_t destination, uint8_t type, const std::string& data);
    // The bytes between the flags with the stuffing removed, or "" when the check fails.
    static std::string unstuff(const std::string& stuffed);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
