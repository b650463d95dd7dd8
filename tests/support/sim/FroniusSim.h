// A Fronius interface card with its inverters and sensor cards for the driver's tests: the card
// lists the active inverters (0x04) and sensor cards (0x05) and answers its time (0x03); each device
// answers the commands of its table with their data bytes. Before an answer the card may send
// error frames (0x0F) of other devices, once per request or on every one, and `chatter` makes every
// answer a run of error frames only. Frames are summed here on their own.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolmsim {

class FroniusSim : public InverterFamily {
public:
    struct Device {
        std::map<uint8_t, std::string> answers; // command -> data bytes
    };
    std::vector<uint8_t> inverterList; // as command 0x04 lists them
    std::vector<uint8_t> sensorList;   // as command 0x05 lists them
    std::map<uint8_t, Device> inverters;
    std::map<uint8_t, Device> sensors;
    // Error frames (device number, code) sent before the next answer.
    std::vector<std::pair<uint8_t, uint16_t>> pendingErrors;
    // Every answer is this many error frames and nothing else.
    size_t chatter = 0;

    static std::string frame(uint8_t kind, uint8_t number, uint8_t command, const std::string& data);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
