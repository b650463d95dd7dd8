/*
 * Plays inverters that take ten-byte requests and reply with eight bytes, six of content and two
 * of CRC. nextRequest cuts the input into frames, answer checks the CRC, finds the device by the
 * first byte and builds the content, and answerOf closes it with the CRC. The devices map is read
 * anew for each request, so a changed value shows in the next answer.
 */
#include "support/sim/PowerOneSim.h"

#include <cstring>

namespace tolmsim {

uint16_t PowerOneSim::crc(const std::string& bytes) {
    return X25Check(bytes);
}

uint32_t PowerOneSim::floatBits(float value) {
    uint32_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Longer content is cut to six bytes and shorter content is padded with NULs, so the frame is
// eight bytes long whatever text a device holds.
std::string PowerOneSim::answerOf(const std::string& six) {
    std::string out = six.substr(0, 6);
    out.resize(6, '\0');
    const uint16_t c = crc(out);
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
    return out;
}

size_t PowerOneSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    return input.size() < 10 ? 0 : 10;
}

std::vector<std::string> PowerOneSim::answer(const std::string& request) {
    if (request.size() != 10)
        return {};
    const uint16_t c = crc(request.substr(0, 8));
    // Without the casts, a signed char holding 0xC4 would compare as -60 and never match.
    if (static_cast<uint8_t>(request[8]) != (c & 0xFF) || static_cast<uint8_t>(request[9]) != (c >> 8))
        return {};
    auto it = devices.find(static_cast<uint8_t>(request[0]));
    if (it == devices.end())
        return {};
    const Device& d = it->second;
    const int command = static_cast<uint8_t>(request[1]);
    const int b2 = static_cast<uint8_t>(request[2]);
    const int b3 = static_cast<uint8_t>(request[3]);
    auto status = d.status.find(command);
    const char st = static_cast<char>(status == d.status.end() ? 0 : status->second);
    const char gb = static_cast<char>(d.states[1]);
    if (command == 63)
        return {answerOf(d.serial)};
    if (command == 52 || command == 105 || command == 107) {
        auto t = d.texts.find(command);
        return t == d.texts.end() ? std::vector<std::string>{} : std::vector<std::string>{answerOf(t->second)};
    }
    if (command == 58)
        return {answerOf(std::string{st, gb} + d.version)};
    if (command == 65 || command == 72) {
        auto t = d.texts.find(command);
        return t == d.texts.end() ? std::vector<std::string>{}
                                  : std::vector<std::string>{answerOf(std::string{st, gb} + t->second)};
    }
    if (command == 50)
        return {answerOf(std::string(reinterpret_cast<const char*>(d.states), 6))};
    // The exact triple must be held: a status entry alone brings no answer.
    auto n = d.numbers.find({command, b2, b3});
    if (n == d.numbers.end())
        return {};
    std::string six{st};
    // Command 103 gives up the state byte to carry 40 bits; the others carry 32, high byte first,
    // so 12345678 goes out as 00 BC 61 4E.
    if (command == 103) {
        for (int shift = 32; shift >= 0; shift -= 8)
            six.push_back(static_cast<char>(n->second >> shift));
    } else {
        six.push_back(gb);
        for (int shift = 24; shift >= 0; shift -= 8)
            six.push_back(static_cast<char>(n->second >> shift));
    }
    return {answerOf(six)};
}

std::string PowerOneSim::breakCheck(const std::string& frame) const {
    std::string out = frame;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() ^ 0x5A);
    return out;
}

std::string PowerOneSim::wrongAddress(const std::string& frame) const {
    return frame;
}

} // namespace tolmsim
