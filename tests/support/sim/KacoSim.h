// KACO inverters on one bus for the driver's tests: each holds its answers by command character,
// built by the helpers below for its address (older generation: standard data closed by a byte
// sum, the three-phase mark "4" and the phase answers, the phase-3 one 54 bytes long; new
// generation: "n" data with its field count and CRC-16/X-25; serial number, type, version lists
// and yield counters). A command it holds no answer for, or a request for an absent address, gets
// no answer. Sums and CRCs are computed here bit by bit, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolmsim {

class KacoSim : public InverterFamily {
public:
    struct Device {
        std::map<char, std::string> answers;
    };
    std::map<int, Device> devices;

    static uint16_t crc(const std::string& bytes);
    static uint8_t sum(const std::string& bytes);
    // Older standard data: the nine values, the sum byte, the type text and further fields.
    static std::string oldData(int address, char command, const std::vector<std::string>& values,
                               const std::string& type, const std::vector<std::string>& more = {});
    // The phase answer of an older three-phase inverter (phase 3 padded to 54 bytes).
    static std::string phase(int address, char command, const std::vector<std::string>& values,
                             const std::string& type);
    // New-generation data: the field count, the type text, the values and the CRC.
    static std::string newData(int address, const std::string& type, const std::vector<std::string>& values);
    // The fields then the CRC (serial number, type, extended versions).
    static std::string withCrc(int address, char command, const std::vector<std::string>& fields);
    // The fields alone (yield counters, version list).
    static std::string plain(int address, char command, const std::vector<std::string>& fields);

    // Sample inverters: an older single-phase one, an older three-phase one and a new-generation one
    // with `count` fields (N) in its standard data.
    static Device oldSinglePhase(int address, const std::string& type = "1501xi");
    static Device oldThreePhase(int address);
    static Device newGeneration(int address, int count, const std::string& type = "bp5.0TL3");

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
