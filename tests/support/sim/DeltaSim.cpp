/*
 * Serves requests framed by kStx and kEtx from the devices map. nextRequest finds a whole request
 * by its length byte, answer verifies it and picks the data, and reply frames the result with its
 * CRC. Apart from the map's contents, the only state that requests change is a device's power and
 * its count of refusals left.
 */
#include "support/sim/DeltaSim.h"

namespace tolmsim {

namespace {

constexpr char kStx = 0x02;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kEtx = 0x03;

} // namespace

// Works bit by bit from the lowest bit, starting at 0; the single byte 01 gives 0xC0C1.
uint16_t DeltaSim::crc(const std::string& bytes) {
    uint16_t value = 0;
    for (char c : bytes) {
        value ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : static_cast<uint16_t>(value >> 1);
    }
    return value;
}

std::string DeltaSim::reply(uint8_t address, uint8_t command, uint8_t subCommand, const std::string& data,
                            bool refused) {
    std::string out;
    out.push_back(refused ? kNak : kAck);
    out.push_back(static_cast<char>(address));
    // The length counts command, subcommand and data: one data byte gives 3.
    out.push_back(static_cast<char>(data.size() + 2));
    out.push_back(static_cast<char>(command));
    out.push_back(static_cast<char>(subCommand));
    out += data;
    // Covers everything from kAck or kNak to the last data byte; kStx and kEtx are added
    // afterwards and stay outside.
    const uint16_t c = crc(out);
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
    return kStx + out + kEtx;
}

DeltaSim::Device DeltaSim::inverter(uint8_t variant, const std::string& serial, const std::string& model) {
    Device d;
    d.variant = variant;
    d.model = model;
    d.blocks[{96, 64}] = std::string("\x01\x02\x03\x04\x05\x06", 6);
    d.blocks[{96, 1}] = std::string(250, '\0');
    d.blocks[{96, 2}] = std::string(120, '\0');
    // The variant decides where the serial is stored: at the start of block 96/0 for 99 and 100,
    // otherwise from byte 11 of block 96/1. Replacing as many bytes as the serial has keeps the
    // block at 250 bytes.
    if (variant == 99 || variant == 100) {
        d.blocks[{96, 0}] = std::string(250, '\0');
        d.blocks[{96, 0}].replace(0, serial.size(), serial);
    } else {
        d.blocks[{96, 1}].replace(11, serial.size(), serial);
    }
    return d;
}

size_t DeltaSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    while (skip < input.size() && input[skip] != kStx)
        ++skip;
    // The length byte is the fourth of the frame, so nothing can be decided before it has arrived;
    // 0 asks for more input.
    if (input.size() - skip < 4)
        return 0;
    // The 7 bytes outside the length are kStx, kEnq, address, the length itself, two CRC bytes and
    // kEtx. A request without data has length 2 and takes 9 bytes.
    const size_t length = static_cast<uint8_t>(input[skip + 3]) + 7u;
    return input.size() - skip < length ? 0 : length;
}

std::vector<std::string> DeltaSim::answer(const std::string& request) {
    const size_t n = request.size();
    if (n < 9 || request[1] != kEnq || request[n - 1] != kEtx)
        return {};
    // For a request of 9 bytes this covers positions 1 to 5; the CRC is at 6 and 7, low byte
    // first, and kEtx at 8.
    const uint16_t c = crc(request.substr(1, n - 4));
    if ((static_cast<uint8_t>(request[n - 3]) | static_cast<uint8_t>(request[n - 2]) << 8) != c)
        return {};
    const uint8_t address = static_cast<uint8_t>(request[2]);
    const uint8_t command = static_cast<uint8_t>(request[4]);
    const uint8_t subCommand = static_cast<uint8_t>(request[5]);
    const std::string data = request.substr(6, n - 9);
    auto it = devices.find(address);
    // An unknown address stays silent, whereas a known device refuses an unknown command with
    // kNak.
    if (it == devices.end())
        return {};
    Device& d = it->second;
    if (command == 0 && subCommand == 0) {
        std::string id;
        id.push_back(static_cast<char>(d.type));
        id.push_back(static_cast<char>(d.variant));
        id += d.model;
        return {reply(address, 0, 0, id)};
    }
    if (command == 13 && subCommand == 136 && data.size() == 1) {
        // With powerRefusals at 2, two requests are refused and leave the power unchanged; the
        // third sets it.
        if (d.powerRefusals > 0) {
            --d.powerRefusals;
            return {reply(address, command, subCommand, "", true)};
        }
        d.power = static_cast<uint8_t>(data[0]);
        return {reply(address, command, subCommand, "")};
    }
    auto block = d.blocks.find({command, subCommand});
    if (block == d.blocks.end())
        return {reply(address, command, subCommand, "", true)};
    return {reply(address, command, subCommand, block->second)};
}

std::string DeltaSim::breakCheck(const std::string& frame) const {
    std::string out = frame;
    if (out.size() >= 3)
        out[out.size() - 3] = static_cast<char>(out[out.size() - 3] ^ 0x5A);
    return out;
}

std::string DeltaSim::wrongAddress(const std::string& frame) const {
    if (frame.size() < 9)
        return frame;
    // Keeps command, data and a refusal, and computes a fresh CRC, so only the address is wrong;
    // 255 wraps to 0.
    return reply(static_cast<uint8_t>(frame[2] + 1), static_cast<uint8_t>(frame[4]), static_cast<uint8_t>(frame[5]),
                 frame.substr(6, frame.size() - 9), frame[1] == kNak);
}

} // namespace tolmsim
