#include "support/sim/DiehlakoSim.h"

namespace tolmsim {

namespace {

constexpr uint32_t kMaster = 0x4C0CC601;

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

uint32_t read32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

} // namespace

uint16_t DiehlakoSim::crc(const std::string& covered) {
    uint16_t value = 0xFFFF;
    for (char c : covered) {
        value ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ 0x1021) : static_cast<uint16_t>(value << 1);
    }
    return static_cast<uint16_t>(value ^ 0xFFFF);
}

std::string DiehlakoSim::frame(uint32_t destination, uint32_t sender, uint8_t command, uint8_t control,
                               const std::string& data) {
    std::string covered = be32(destination) + be32(sender);
    covered.push_back(static_cast<char>(command));
    covered.push_back(static_cast<char>(control));
    covered += data;
    const uint16_t check = crc(covered);
    std::string out = "\x16\x10\x02";
    for (char c : covered) {
        out.push_back(c);
        if (c == '\x10')
            out.push_back(c);
    }
    out += "\x10\x03";
    out.push_back(static_cast<char>(check >> 8));
    out.push_back(static_cast<char>(check & 0xFF));
    return out;
}

std::string DiehlakoSim::unstuff(const std::string& stuffed) {
    if (stuffed.size() < 17)
        return "";
    std::string covered;
    for (size_t i = 3; i + 4 < stuffed.size(); ++i) {
        covered.push_back(stuffed[i]);
        if (stuffed[i] == '\x10')
            ++i;
    }
    const uint16_t check = static_cast<uint16_t>(static_cast<uint8_t>(stuffed[stuffed.size() - 2]) << 8 |
                                                 static_cast<uint8_t>(stuffed.back()));
    return crc(covered) == check ? "\x16\x10\x02" + covered + stuffed.substr(stuffed.size() - 4) : "";
}

size_t DiehlakoSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = input.find("\x16\x10\x02");
    if (skip == std::string::npos) {
        skip = input.size() > 2 ? input.size() - 2 : 0;
        return 0;
    }
    // The end: a DLE ETX that is not a doubled DLE, then the two check bytes.
    for (size_t i = skip + 3; i + 1 < input.size(); ++i) {
        if (input[i] != '\x10')
            continue;
        if (input[i + 1] == '\x10') {
            ++i;
            continue;
        }
        if (input[i + 1] == '\x03')
            return i + 4 <= input.size() ? i + 4 - skip : 0;
    }
    return 0;
}

std::vector<std::string> DiehlakoSim::answer(const std::string& request) {
    const std::string f = unstuff(request);
    if (f.size() < 17)
        return {};
    const uint32_t destination = read32(f, 3);
    const uint8_t command = static_cast<uint8_t>(f[11]);
    const uint8_t control = static_cast<uint8_t>(f[12]);
    const std::string data = f.substr(13, f.size() - 17);
    if (command == 0xE0) {
        for (auto& [address, d] : devices)
            d.passive = false;
        return {};
    }
    if (command == 0xFD && data.size() == 1) {
        const unsigned freeBits = static_cast<uint8_t>(data[0]);
        std::vector<std::string> replies;
        for (const auto& [address, d] : devices) {
            if (d.passive)
                continue;
            if (freeBits >= 32 || (address >> freeBits) == (destination >> freeBits)) {
                std::string window = be32(address);
                window.push_back(static_cast<char>(d.codeType >> 8));
                window.push_back(static_cast<char>(d.codeType & 0xFF));
                window += std::string(2, '\0');
                replies.push_back(frame(kMaster, address, 0x7D, 0x80, window));
            }
        }
        if (replies.size() > 1)
            return {breakCheck(replies[0])};
        return replies;
    }
    auto it = devices.find(destination);
    if (it == devices.end())
        return {};
    Device& d = it->second;
    switch (command) {
    case 0xFE:
        if (!d.staysActive)
            d.passive = true;
        return {frame(kMaster, destination, 0x7E, 0x80, "")};
    case 0xF2: {
        if (data.size() != 2)
            return {};
        const uint16_t object =
            static_cast<uint16_t>(static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]));
        auto o = d.objects.find(object);
        if (o == d.objects.end())
            return {};
        return {frame(kMaster, destination, 0x72, control, o->second)};
    }
    case 0xF3: {
        if (d.packets.empty())
            return {};
        const size_t index = (control & 0x80) ? 0 : control;
        if (index >= d.packets.size())
            return {};
        const uint8_t replyControl =
            index == 0 ? static_cast<uint8_t>(0x7F + d.packets.size()) : static_cast<uint8_t>(index);
        return {frame(kMaster, destination, 0x73, replyControl, d.packets[index])};
    }
    default:
        return {};
    }
}

std::string DiehlakoSim::breakCheck(const std::string& f) const {
    std::string out = f;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() ^ 0x21);
    return out;
}

std::string DiehlakoSim::wrongAddress(const std::string& f) const {
    return f;
}

} // namespace tolmsim
