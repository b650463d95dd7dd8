#include "support/sim/IngeteamSim.h"

namespace tolmsim {

uint16_t IngeteamSim::crc(const std::string& bytes) {
    uint16_t value = 0xFFFF;
    for (char c : bytes) {
        value ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : static_cast<uint16_t>(value >> 1);
    }
    return value;
}

std::string IngeteamSim::reply(uint8_t address, uint8_t function, const std::string& data) {
    std::string out;
    out.push_back(static_cast<char>(address));
    out.push_back(static_cast<char>(function));
    out.push_back(static_cast<char>(data.size()));
    out += data;
    const uint16_t c = crc(out);
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
    return out;
}

size_t IngeteamSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    if (input.size() < 2)
        return 0;
    const size_t length = static_cast<uint8_t>(input[1]) == 0x11 ? 4 : 8;
    return input.size() < length ? 0 : length;
}

std::vector<std::string> IngeteamSim::answer(const std::string& request) {
    if (crc(request.substr(0, request.size() - 2)) !=
        (static_cast<uint8_t>(request[request.size() - 2]) | static_cast<uint8_t>(request.back()) << 8))
        return {};
    const uint8_t address = static_cast<uint8_t>(request[0]);
    const uint8_t function = static_cast<uint8_t>(request[1]);
    auto it = devices.find(address);
    if (it == devices.end())
        return {};
    const Device& d = it->second;
    if (function == 0x11) {
        std::string data;
        data.push_back(static_cast<char>(address));
        data.push_back(static_cast<char>(d.runStatus));
        data += (d.serial + std::string(12, ' ')).substr(0, 12);
        data += (d.firmware + std::string(10, ' ')).substr(0, 10);
        if (d.slaveIdExtra < 0)
            data.resize(data.size() - static_cast<size_t>(-d.slaveIdExtra));
        else
            data += std::string(static_cast<size_t>(d.slaveIdExtra), '\x55');
        return {reply(address, function, data)};
    }
    if (function == 0x04) {
        const unsigned first = static_cast<uint8_t>(request[2]) << 8 | static_cast<uint8_t>(request[3]);
        const unsigned count = static_cast<uint8_t>(request[4]) << 8 | static_cast<uint8_t>(request[5]);
        if (count == 0 || count > 125 || first + count > d.inputs.size()) {
            std::string out = {static_cast<char>(address), static_cast<char>(0x84), 0x02};
            const uint16_t c = crc(out);
            return {out + static_cast<char>(c & 0xFF) + static_cast<char>(c >> 8)};
        }
        std::string data;
        for (unsigned i = first; i < first + count; ++i) {
            data.push_back(static_cast<char>(d.inputs[i] >> 8));
            data.push_back(static_cast<char>(d.inputs[i] & 0xFF));
        }
        return {reply(address, function, data)};
    }
    std::string out = {static_cast<char>(address), static_cast<char>(function | 0x80), 0x01};
    const uint16_t c = crc(out);
    return {out + static_cast<char>(c & 0xFF) + static_cast<char>(c >> 8)};
}

std::string IngeteamSim::breakCheck(const std::string& frame) const {
    std::string out = frame;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() ^ 0x5A);
    return out;
}

std::string IngeteamSim::wrongAddress(const std::string& frame) const {
    if (frame.size() < 5)
        return frame;
    return reply(static_cast<uint8_t>(frame[0] + 1), static_cast<uint8_t>(frame[1]), frame.substr(3, frame.size() - 5));
}

} // namespace tolmsim
