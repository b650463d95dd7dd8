/*
 * Plays a bus of inverters that answer reads of single parameters. nextRequest finds a 24-byte
 * frame, answer checks it and looks up the device, then the parameter and sub-index, and reply
 * builds the result. The devices map is the state behind the answers, and requests leave it
 * unchanged.
 */
#include "support/sim/SiemensSim.h"

#include <cstring>

namespace tolmsim {

namespace {

char xorOf(const std::string& bytes) {
    uint8_t x = 0;
    for (char c : bytes)
        x ^= static_cast<uint8_t>(c);
    return static_cast<char>(x);
}

} // namespace

uint32_t SiemensSim::floatBits(float value) {
    uint32_t bits = 0;
    // Copies the bits without converting the number: 1.0f gives 0x3F800000.
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

std::string SiemensSim::reply(int address, int parameter, int subIndex, uint32_t value, int answerType) {
    std::string out(23, '\0');
    out[0] = 0x02;
    out[1] = 0x16;
    out[2] = static_cast<char>(address);
    // The parameter has 12 bits, its top four sharing a byte with the answer type: 406 is 0x196,
    // so type 4 gives 0x41 here and 0x96 in the next byte.
    out[3] = static_cast<char>(answerType << 4 | ((parameter >> 8) & 0x0F));
    out[4] = static_cast<char>(parameter);
    out[6] = static_cast<char>(subIndex);
    for (int i = 0; i < 4; ++i)
        out[7 + i] = static_cast<char>(value >> (24 - 8 * i));
    return out + xorOf(out);
}

size_t SiemensSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    while (skip < input.size() && input[skip] != 0x02)
        ++skip;
    return input.size() - skip < 24 ? 0 : 24;
}

std::vector<std::string> SiemensSim::answer(const std::string& request) {
    // The size is tested first because the other tests index up to byte 23.
    if (request.size() != 24 || xorOf(request.substr(0, 23)) != request[23] || request[1] != 0x16)
        return {};
    const int address = static_cast<uint8_t>(request[2]);
    auto it = devices.find(address);
    if (it == devices.end())
        return {};
    const int parameter = (static_cast<uint8_t>(request[3]) & 0x0F) << 8 | static_cast<uint8_t>(request[4]);
    const int subIndex = static_cast<uint8_t>(request[6]);
    auto v = it->second.values.find({parameter, subIndex});
    if (v == it->second.values.end())
        return {};
    return {reply(address, parameter, subIndex, v->second, it->second.answerType)};
}

std::string SiemensSim::breakCheck(const std::string& frame) const {
    std::string out = frame;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() ^ 0x5A);
    return out;
}

std::string SiemensSim::wrongAddress(const std::string& frame) const {
    std::string out = frame;
    if (out.size() == 24) {
        out[2] = static_cast<char>(out[2] + 1);
        // The checksum is renewed so that the address is the only thing wrong with the frame.
        out[23] = xorOf(out.substr(0, 23));
    }
    return out;
}

} // namespace tolmsim
