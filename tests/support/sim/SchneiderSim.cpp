/*
 * Plays a bus of inverters that are found by serial number and then polled by address. nextRequest
 * cuts a whole frame out of the received bytes; answer checks its sum, acts on its control and
 * function bytes and builds what it returns with reply. The address in each Device links the
 * calls: registration sets it, the removal broadcast clears it, and polling needs it to be
 * nonzero.
 */
#include "support/sim/SchneiderSim.h"

namespace tolmsim {

namespace {

uint16_t sumOf(const std::string& bytes) {
    unsigned total = 0;
    for (char c : bytes)
        total += static_cast<uint8_t>(c);
    return static_cast<uint16_t>(total);
}

} // namespace

SchneiderSim::Device SchneiderSim::inverter(const std::string& serial, const std::string& model) {
    Device d;
    d.serial = serial.substr(0, 10);
    // Registration compares this field with exactly ten bytes of the request, so a shorter serial
    // number must be padded to match.
    d.serial.resize(10, ' ');
    d.identification = std::string(64, '\0');
    // Each replacement from here on is as long as the bytes it replaces, so the block stays at 64
    // bytes and the offsets hold. A serial number shorter than 16 leaves zero bytes behind it.
    d.identification[0] = 1;
    d.identification.replace(1, 6, "005000");
    d.identification.replace(7, 5, "01.02");
    d.identification.replace(12, 16, (model + std::string(16, ' ')).substr(0, 16));
    d.identification.replace(28, 16, std::string("Schneider       ").substr(0, 16));
    d.identification.replace(44, serial.size() < 16 ? serial.size() : 16, serial.substr(0, 16));
    d.identification.replace(60, 4, "0400");
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // the string at once.
    d.measureCodes = std::string("\x00\x01\x04\x07\x42\x44", 6);
    d.measures = std::string("\x01\x90\x0E\x10\x00\x32\x00\x01\x86\xA0\x09\x10\x05\xDC", 14);
    d.settingCodes = std::string("\x00\x04\x05", 3);
    return d;
}

std::string SchneiderSim::reply(int source, uint8_t control, uint8_t function, const std::string& data) {
    std::string out = "\xAA\xAA";
    out.push_back(static_cast<char>(source >> 8));
    out.push_back(static_cast<char>(source));
    out += std::string("\x01\x00", 2);
    out.push_back(static_cast<char>(control));
    out.push_back(static_cast<char>(function));
    // One byte holds the length, so data can be at most 255 bytes long.
    out.push_back(static_cast<char>(data.size()));
    out += data;
    const uint16_t s = sumOf(out);
    out.push_back(static_cast<char>(s >> 8));
    out.push_back(static_cast<char>(s));
    return out;
}

size_t SchneiderSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    // Stops at the last byte even when no sync pair was found, so a lone 0xAA there can still pair
    // with the next byte to arrive.
    while (skip + 1 < input.size() && !(input[skip] == '\xAA' && input[skip + 1] == '\xAA'))
        ++skip;
    if (input.size() - skip < 9)
        return 0;
    // Nine bytes up to and including the length, the data, then two of sum: a registration with 11
    // data bytes makes a frame of 22.
    const size_t length = 11u + static_cast<uint8_t>(input[skip + 8]);
    return input.size() - skip < length ? 0 : length;
}

std::vector<std::string> SchneiderSim::answer(const std::string& request) {
    const size_t n = request.size();
    if (n < 11 || static_cast<uint8_t>(request[8]) + 11u != n)
        return {};
    const uint16_t s = sumOf(request.substr(0, n - 2));
    if (static_cast<uint8_t>(request[n - 2]) != (s >> 8) || static_cast<uint8_t>(request[n - 1]) != (s & 0xFF))
        return {};
    const int destination = static_cast<uint8_t>(request[4]) << 8 | static_cast<uint8_t>(request[5]);
    const uint8_t control = static_cast<uint8_t>(request[6]);
    const uint8_t function = static_cast<uint8_t>(request[7]);
    const std::string data = request.substr(9, n - 11);
    if (control == 0 && function == 4) {
        for (Device& d : devices)
            d.address = 0;
        return {};
    }
    if (control == 0 && function == 0) {
        std::vector<Device*> free;
        for (Device& d : devices)
            if (d.address == 0)
                free.push_back(&d);
        if (free.empty())
            return {};
        // With two unaddressed inverters, the first query gets both replies joined in one string,
        // the second gets the first inverter alone, and the third is merged again.
        if (free.size() > 1 && m_collide) {
            m_collide = false;
            std::string merged;
            for (Device* d : free)
                merged += reply(0, 0, 0x80, d->serial);
            return {merged};
        }
        m_collide = true;
        return {reply(0, 0, 0x80, free.front()->serial)};
    }
    if (control == 0 && function == 1 && data.size() == 11) {
        for (Device& d : devices) {
            if (d.serial != data.substr(0, 10))
                continue;
            const int address = static_cast<uint8_t>(data[10]);
            // A refusing inverter keeps the address it had, so an unaddressed one goes on
            // answering the offline query.
            if (!d.acknowledges)
                return {reply(address, 0, 0x81, "\x15")};
            d.address = address;
            return {reply(address, 0, 0x81, "\x06")};
        }
        return {};
    }
    if (control != 1)
        return {};
    for (Device& d : devices) {
        // Address 0 means unregistered, so a request sent to 0 must not match here.
        if (d.address == 0 || d.address != destination)
            continue;
        switch (function) {
        case 0:
            return {reply(d.address, 1, 0x80, d.measureCodes)};
        case 1:
            return {reply(d.address, 1, 0x81, d.settingCodes)};
        case 2:
            return {reply(d.address, 1, 0x82, d.measures)};
        case 3:
            return {reply(d.address, 1, 0x83, d.identification)};
        default:
            return {};
        }
    }
    return {};
}

std::string SchneiderSim::breakCheck(const std::string& frame) const {
    std::string out = frame;
    if (!out.empty())
        out.back() = static_cast<char>(out.back() ^ 0x5A);
    return out;
}

std::string SchneiderSim::wrongAddress(const std::string& frame) const {
    std::string out = frame;
    if (out.size() > 3)
        out[3] = static_cast<char>(out[3] + 1);
    return out;
}

} // namespace tolmsim
