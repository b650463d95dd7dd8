// Siemens inverters on one bus for the driver's tests: each answers the parameters it holds (by
// number and sub-index) with their four value bytes in a 24-byte answer of its answer type (4
// unless told otherwise), closed by the XOR of the 23 bytes before it; parameter 406 answers by
// default. Requests with a bad checksum, for an absent address or an unheld parameter get no
// answer. The checksum is computed here on its own, not with the driver's code.
#pragma once

#include "support/sim/InverterSim.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tolmsim {

class SiemensSim : public InverterFamily {
public:
    struct Device {
        std::map<std::pair<int, int>, uint32_t> values = {{{406, 0}, 1}};
        int answerType = 4;
    };
    std::map<int, Device> devices;

    static uint32_t floatBits(float value);
    static std::string reply(int address, int parameter, int subIndex, uint32_t value, int answerType = 4);

    size_t nextRequest(const std::string& input, size_t& skip) const override;
    std::vector<std::string> answer(const std::string& request) override;
    std::string breakCheck(const std::string& frame) const override;
    std::string wrongAddress(const std::string& frame) const override;
};

} // namespace tolmsim
