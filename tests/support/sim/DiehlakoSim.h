// Diehl AKO inverters on one bus for the driver's tests. Each answers a scan whose pattern matches
// its address in the bits that are not free, unless a passive-mode command silenced it (a reset
// wakes every device again); when several answer one scan their replies collide into one frame with
// a broken check, as on the wire. Each reads its objects (0xF2) and sends its object description
// list in packets (0xF3). Frames are stuffed and checked here on their own.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolmsim {

class DiehlakoSim : public InverterFamily {
public:
    struct Device {
        uint16_t codeType = 65;
        std::map<uint16_t, std::string> objects; // object -> value bytes ("" answers without data)
        std::vector<std::string> packets;        // the description list's packets
        bool passive = false;
        bool staysActive = false; // ignores the passive-mode command
    };
    std::map<uint32_t, Device> devices;

    static uint16_t crc(const std::string& covered);
    // A whole frame as it goes on the wire.
    static std::string frame(uint32_t destination, uint32_t sender, uint8_t command, uint8_t control,
                             const std::string& data);
    // The frame without stuffing, or "" when its check fails.
    static std::string unstuff(const std::string& stuffed);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
