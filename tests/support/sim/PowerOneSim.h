// Power-One inverters on one bus for the driver's tests: each answers its serial number (63),
// version (58) and the other texts, its states (50: answer status and the five state bytes), and
// the numbers it holds by command and parameters b2 and b3 (floats as their bits), each with the
// answer status set for its command (0: served). A request with a bad CRC, for an absent address
// or for a number it does not hold gets no answer. Answers carry no address: a wrong sender cannot
// be told. The CRC is computed here bit by bit, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tolmsim {

class PowerOneSim : public InverterFamily {
public:
    struct Device {
        std::string serial = "123456";
        std::string version = "AB1C";
        std::map<int, std::string> texts;                      // 52, 65, 72, 105, 107
        uint8_t states[6] = {0, 6, 2, 2, 2, 0};                // 50: status, then the five states
        std::map<std::tuple<int, int, int>, uint64_t> numbers; // command, b2, b3
        std::map<int, uint8_t> status;                         // a command's answer status
    };
    std::map<int, Device> devices;

    static uint16_t crc(const std::string& bytes);
    static uint32_t floatBits(float value);
    // An answer: the six bytes and their CRC, low byte first.
    static std::string answerOf(const std::string& six);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
