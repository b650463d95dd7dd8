// Delta inverters on one bus for the driver's tests: each answers the identification (0/0) with
// its inverter type, variant and model text, the data blocks it holds (96/0, 96/1, 96/2, 96/64) by
// command and subcommand, refuses (NAK) any other command, and acknowledges the power limitation
// (13/136) unless told to refuse a number of them. Requests with a bad CRC or for an absent address
// get no answer. The CRC is computed here bit by bit, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolmsim {

class DeltaSim : public InverterFamily {
public:
    struct Device {
        uint8_t type = 0;
        uint8_t variant = 0;
        std::string model;
        std::map<std::pair<uint8_t, uint8_t>, std::string> blocks;
        // Power limitations refused (NAK) before one is acknowledged; the last one acknowledged.
        int powerRefusals = 0;
        int power = -1;
    };
    std::map<uint8_t, Device> devices;

    // An inverter of the variant with its blocks: 96/64 of 6 bytes, 96/1 of 250 and 96/2 of 120
    // bytes of zeros, the serial number where the variant keeps it (96/1 at 11, 96/0 at 0 for the
    // rack variants 99 and 100, which also get a 96/0 block of 250 bytes).
    static Device inverter(uint8_t variant, const std::string& serial, const std::string& model = "DX5000 EU,R1");

    static uint16_t crc(const std::string& bytes);
    // A reply: STX, ACK (or NAK), address, length, command, subcommand, data, CRC, ETX.
    static std::string reply(uint8_t address, uint8_t command, uint8_t subCommand, const std::string& data,
                             bool refused = false);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
