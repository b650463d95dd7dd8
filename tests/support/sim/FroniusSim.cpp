#include "support/sim/FroniusSim.h"

namespace tolmsim {

namespace {

std::string errorFrame(uint8_t number, uint16_t code) {
    return FroniusSim::frame(1, number, 0x0F, {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)});
}

} // namespace

std::string FroniusSim::frame(uint8_t kind, uint8_t number, uint8_t command, const std::string& data) {
    std::string out = "\x80\x80\x80";
    out.push_back(static_cast<char>(data.size()));
    out.push_back(static_cast<char>(kind));
    out.push_back(static_cast<char>(number));
    out.push_back(static_cast<char>(command));
    out += data;
    unsigned sum = 0;
    for (size_t i = 3; i < out.size(); ++i)
        sum += static_cast<uint8_t>(out[i]);
    out.push_back(static_cast<char>(sum & 0xFF));
    return out;
}

size_t FroniusSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = input.find("\x80\x80\x80");
    if (skip == std::string::npos) {
        skip = input.size() > 2 ? input.size() - 2 : 0;
        return 0;
    }
    if (input.size() < skip + 4)
        return 0;
    const size_t total = 8 + static_cast<uint8_t>(input[skip + 3]);
    return input.size() < skip + total ? 0 : total;
}

std::vector<std::string> FroniusSim::answer(const std::string& request) {
    unsigned sum = 0;
    for (size_t i = 3; i + 1 < request.size(); ++i)
        sum += static_cast<uint8_t>(request[i]);
    if ((sum & 0xFF) != static_cast<uint8_t>(request.back()))
        return {};
    const uint8_t kind = static_cast<uint8_t>(request[4]);
    const uint8_t number = static_cast<uint8_t>(request[5]);
    const uint8_t command = static_cast<uint8_t>(request[6]);
    std::vector<std::string> out;
    if (chatter != 0) {
        for (size_t i = 0; i < chatter; ++i)
            out.push_back(errorFrame(static_cast<uint8_t>(i % 100), 0x0100));
        return out;
    }
    for (const auto& [device, code] : pendingErrors)
        out.push_back(errorFrame(device, code));
    pendingErrors.clear();
    std::string data;
    if (kind == 0 && number == 0) {
        if (command == 0x04)
            data.assign(inverterList.begin(), inverterList.end());
        else if (command == 0x05)
            data.assign(sensorList.begin(), sensorList.end());
        else if (command == 0x03)
            data = "\x02\x11\x0C";
        else
            return out;
    } else {
        const auto& devices = kind == 1 ? inverters : sensors;
        auto it = devices.find(number);
        if (kind > 2 || it == devices.end())
            return out;
        auto a = it->second.answers.find(command);
        if (a == it->second.answers.end())
            return out;
        data = a->second;
    }
    out.push_back(frame(kind, number, command, data));
    return out;
}

std::string FroniusSim::breakCheck(const std::string& f) const {
    std::string out = f;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() + 1);
    return out;
}

std::string FroniusSim::wrongAddress(const std::string& f) const {
    if (f.size() < 8)
        return f;
    return frame(static_cast<uint8_t>(f[4]), static_cast<uint8_t>(f[5] + 1), static_cast<uint8_t>(f[6]),
                 f.substr(7, f.size() - 8));
}

} // namespace tolmsim
