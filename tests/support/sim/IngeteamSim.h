// Ingeteam inverters on one bus for the driver's tests: each answers Modbus RTU report slave ID
// (0x11) with its identity and read input registers (0x04) from its register image; requests with
// a bad CRC or for an absent address get no answer, other functions an exception reply. The CRC is
// computed here bit by bit, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolmsim {

class IngeteamSim : public InverterFamily {
public:
    struct Device {
        std::string serial = "SN0000000001"; // 12 characters
        std::string firmware = "V1.02     "; // 10 characters
        uint8_t runStatus = 0xFF;
        // Data bytes of the slave-ID answer past the 24 an inverter sends (negative: fewer).
        int slaveIdExtra = 0;
        std::vector<uint16_t> inputs; // input register i
    };
    std::map<uint8_t, Device> devices;

    static uint16_t crc(const std::string& bytes);
    // A reply: address, function, byte count, data and CRC.
    static std::string reply(uint8_t address, uint8_t function, const std::string& data);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
