/*
 * Answers requests from the devices map alone, without state between calls. nextRequest cuts a
 * frame out of the input by its flags, answer unstuffs and checks it, and frame builds the reply.
 * breakCheck and wrongAddress turn a finished frame into a faulty one for the tests.
 */
#include "support/sim/DanfossSim.h"

namespace tolmsim {

namespace {

// High byte first: 0x1234 gives 12 34. The check in frame goes the other way round, low byte
// first.
std::string addressBytes(uint16_t a) {
    return {static_cast<char>(a >> 8), static_cast<char>(a & 0xFF)};
}

} // namespace

uint16_t DanfossSim::fcs(const std::string& bytes) {
    return X25Check(bytes);
}

// The body is FF 03, source, destination, data size, type, data and check. The size has one byte,
// so data must not exceed 255 bytes.
std::string DanfossSim::frame(uint16_t source, uint16_t destination, uint8_t type, const std::string& data) {
    std::string body = "\xFF\x03" + addressBytes(source) + addressBytes(destination);
    body.push_back(static_cast<char>(data.size()));
    body.push_back(static_cast<char>(type));
    body += data;
    // Taken over the body before stuffing, so unstuff has to remove the stuffing before it
    // compares.
    const uint16_t check = fcs(body);
    body.push_back(static_cast<char>(check & 0xFF));
    body.push_back(static_cast<char>(check >> 8));
    std::string out = "\x7E";
    for (char c : body) {
        // 7E goes out as 7D 5E and 7D as 7D 5D. No flag value is left inside the frame, which is
        // what lets nextRequest search for the closing flag. The check bytes are stuffed too.
        if (c == '\x7E' || c == '\x7D') {
            out.push_back('\x7D');
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out + "\x7E";
}

std::string DanfossSim::unstuff(const std::string& stuffed) {
    std::string body;
    // Skips the first and last byte, taken to be the flags. An escape right before the closing
    // flag has nothing to escape and is kept as it is.
    for (size_t i = 1; i + 1 < stuffed.size(); ++i) {
        if (stuffed[i] == '\x7D' && i + 2 < stuffed.size())
            body.push_back(static_cast<char>(stuffed[++i] ^ 0x20));
        else
            body.push_back(stuffed[i]);
    }
    if (body.size() < 3)
        return "";
    const uint16_t check = fcs(body.substr(0, body.size() - 2));
    if (static_cast<uint8_t>(body[body.size() - 2]) != (check & 0xFF) ||
        static_cast<uint8_t>(body.back()) != (check >> 8))
        return "";
    // The result still begins with FF 03; only the check is cut off. Callers therefore find the
    // source at 2, the destination at 4, the type at 7 and the data from 8.
    return body.substr(0, body.size() - 2);
}

// skip receives the count of noise bytes before the first flag, or the whole input if there is
// none. A result of 0 means the closing flag has not arrived yet.
size_t DanfossSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = input.find('\x7E');
    if (skip == std::string::npos) {
        skip = input.size();
        return 0;
    }
    const size_t end = input.find('\x7E', skip + 1);
    return end == std::string::npos ? 0 : end - skip + 1;
}

std::vector<std::string> DanfossSim::answer(const std::string& request) {
    const std::string body = unstuff(request);
    // The header alone takes 8 bytes; a failed check gives an empty body and so ends here in
    // silence as well.
    if (body.size() < 8)
        return {};
    const uint16_t source = static_cast<uint16_t>(static_cast<uint8_t>(body[2]) << 8 | static_cast<uint8_t>(body[3]));
    const uint16_t destination =
        static_cast<uint16_t>(static_cast<uint8_t>(body[4]) << 8 | static_cast<uint8_t>(body[5]));
    const uint8_t type = static_cast<uint8_t>(body[7]);
    const std::string data = body.substr(8);
    if ((destination & 0xFF) == 0xFF) {
        // A broadcast: the first node below it answers for all.
        const uint16_t mask = (destination & 0xFFF) == 0xFFF ? 0xF000 : 0xFF00;
        for (const auto& [address, device] : devices)
            if ((address & mask) == (destination & mask))
                return {frame(address, source, 0x95, "")};
        return {};
    }
    auto it = devices.find(destination);
    if (it == devices.end())
        return {};
    const Device& d = it->second;
    if (type == 0x15)
        return {frame(destination, source, 0x95, "")};
    if (type == 0x13) {
        // Both texts are padded or cut to exactly 12 bytes, the product with zeros and the serial
        // with spaces; with the 5 zeros the data is 29 bytes.
        std::string info =
            (d.product + std::string(12, '\0')).substr(0, 12) + (d.serial + std::string(12, ' ')).substr(0, 12);
        return {frame(destination, source, 0x93, info + std::string(5, '\0'))};
    }
    if (type == 0x01 && data.size() >= 6) {
        // Index and subindex form the key as in Device::values: 1E and 14 give 0x1E14, which is
        // served from hardwareType instead of the map.
        const uint32_t key = static_cast<uint8_t>(data[3]) << 8 | static_cast<uint8_t>(data[4]);
        uint32_t value = 0;
        if (key == 0x1E14) {
            if (d.hardwareType < 0)
                return {};
            value = static_cast<uint32_t>(d.hardwareType);
        } else {
            auto v = d.values.find(key);
            if (v == d.values.end())
                return {};
            value = v->second;
        }
        // Repeats the first six request bytes, then adds the value low byte first: 6 becomes 06 00
        // 00 00.
        std::string reply = data.substr(0, 6);
        for (int i = 0; i < 4; ++i)
            reply.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return {frame(destination, source, 0x81, reply)};
    }
    return {};
}

std::string DanfossSim::breakCheck(const std::string& f) const {
    std::string out = f;
    if (out.size() < 3)
        return out;
    char& c = out[out.size() - 2];
    // Changes the last byte before the closing flag. If that would create a flag or an escape,
    // another bit is flipped: 6E would become 7E, so it becomes 6F and the frame keeps its bounds.
    const char broken = static_cast<char>(c ^ 0x10);
    c = broken == '\x7E' || broken == '\x7D' ? static_cast<char>(c ^ 0x01) : broken;
    return out;
}

std::string DanfossSim::wrongAddress(const std::string& f) const {
    const std::string body = unstuff(f);
    if (body.size() < 8)
        return f;
    const uint16_t source = static_cast<uint16_t>(static_cast<uint8_t>(body[2]) << 8 | static_cast<uint8_t>(body[3]));
    const uint16_t destination =
        static_cast<uint16_t>(static_cast<uint8_t>(body[4]) << 8 | static_cast<uint8_t>(body[5]));
    // Rebuilt through frame, so the check is right and only the source address is off by one.
    return frame(static_cast<uint16_t>(source + 1), destination, static_cast<uint8_t>(body[7]), body.substr(8));
}

} // namespace tolmsim
