// Schneider inverters on one bus for the driver's tests: each has a serial number and no address
// until it is registered; unaddressed inverters answer the offline query, two or more of them at
// once in one merged answer every other time (as colliding senders would) and otherwise the
// first of them alone. A registered inverter answers its measure and setting descriptions, its
// measures and its identification block at its address; the removal broadcast makes every one
// unaddressed. An inverter told not to acknowledge answers every registration with a refusal. The
// sum is computed here on its own, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolmsim {

class SchneiderSim : public InverterFamily {
public:
    struct Device {
        std::string serial; // 10 characters
        int address = 0;    // 0: none
        std::string identification;
        std::string measureCodes;
        std::string settingCodes;
        std::string measures;
        bool acknowledges = true;
    };
    std::vector<Device> devices;

    // An inverter with an identification block of this serial number (16 bytes) and model (16).
    static Device inverter(const std::string& serial, const std::string& model = "  Xantrex GT 5  ");
    // An answer frame from the source address.
    static std::string reply(int source, uint8_t control, uint8_t function, const std::string& data);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;

private:
    bool m_collide = true;
};

} // namespace tolmsim
