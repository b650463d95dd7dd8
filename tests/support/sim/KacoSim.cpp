/*
 * Builds the answer frames of KACO inverters and plays them back to a driver under test. Sample
 * devices are filled with ready-made frames keyed by command character; nextRequest cuts a
 * five-byte request from the input, and the answer method looks the frame up by address and
 * command. The frame builders share one head (line feed, '*', two address digits, command), and
 * the fault helpers rely on that layout by fixed positions.
 */
#include "support/sim/KacoSim.h"

#include <cctype>
#include <cstdio>

namespace tolmsim {

namespace {

// The head is five bytes, so a first field added by joined starts at index 6, behind its space.
// breakCheck and wrongAddress count on these positions.
std::string head(int address, char command) {
    char text[8];
    snprintf(text, sizeof(text), "\n*%02d%c", address % 100, command);
    return text;
}

std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields)
        out += " " + f;
    return out;
}

std::string hex4(uint16_t value) {
    char text[8];
    snprintf(text, sizeof(text), "%04X", value);
    return text;
}

} // namespace

uint16_t KacoSim::crc(const std::string& bytes) {
    return X25Check(bytes);
}

uint8_t KacoSim::sum(const std::string& bytes) {
    unsigned total = 0;
    for (char c : bytes)
        total += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(total);
}

std::string KacoSim::oldData(int address, char command, const std::vector<std::string>& values,
                             const std::string& type, const std::vector<std::string>& more) {
    std::string out = head(address, command) + joined(values) + " ";
    // The sum runs from '*' to the space just added, without the line feed, and goes out as one
    // raw byte, not as text.
    out += static_cast<char>(sum(out.substr(1)));
    return out + " " + type + joined(more) + "\r";
}

std::string KacoSim::phase(int address, char command, const std::vector<std::string>& values,
                           const std::string& type) {
    std::string out = oldData(address, command, values, type);
    // The blanks go in before the closing carriage return; the 54 bytes include that return and
    // the leading line feed.
    if (command == '3' && out.size() < 54)
        out.insert(out.size() - 1, 54 - out.size(), ' ');
    return out;
}

std::string KacoSim::newData(int address, const std::string& type, const std::vector<std::string>& values) {
    // The number sent is two above the count of values: eight values give 10.
    std::string out = head(address, 'n') + " " + std::to_string(values.size() + 2) + " " + type + joined(values) + " ";
    return out + hex4(crc(out.substr(1))) + "\r";
}

std::string KacoSim::withCrc(int address, char command, const std::vector<std::string>& fields) {
    std::string out = head(address, command) + joined(fields) + " ";
    return out + hex4(crc(out.substr(1))) + "\r";
}

std::string KacoSim::plain(int address, char command, const std::vector<std::string>& fields) {
    return head(address, command) + joined(fields) + "\r";
}

KacoSim::Device KacoSim::oldSinglePhase(int address, const std::string& type) {
    Device d;
    d.answers['0'] = oldData(address, '0', {"4", "363.2", "1.21", "439", "229.8", "1.86", "427", "41", "2310"}, type);
    d.answers['3'] = plain(address, '3', {"1510", "231", "8812", "123456", "000006:31", "001234:10", "023456:40"});
    return d;
}

KacoSim::Device KacoSim::oldThreePhase(int address) {
    Device d;
    // The mark stands in the command's place: address 1 gives a line feed, "*014" and a carriage
    // return, six bytes with no fields.
    d.answers['0'] = head(address, '4') + "\r";
    const char* commands = "123";
    for (int p = 0; p < 3; ++p) {
        const std::string n = std::to_string(p + 1);
        d.answers[commands[p]] = phase(address, commands[p],
                                       {"4", "40" + n, "2." + n, "80" + n, "23" + n, "1." + n, "10" + n, "4" + n, "20" + n},
                                       "P3-" + n);
    }
    return d;
}

KacoSim::Device KacoSim::newGeneration(int address, int count, const std::string& type) {
    Device d;
    std::vector<std::string> values;
    // Starts at 3 because newData adds 2: count 10 makes eight values, "4" and then "40" to "100",
    // and the frame announces 10.
    for (int f = 3; f <= count; ++f)
        values.push_back(f == 3 ? "4" : std::to_string(f * 10));
    d.answers['0'] = newData(address, type, values);
    d.answers['3'] = plain(address, '3', {"5120", "23100", "88120", "1234560", "000006:31", "001234:10", "023456:40"});
    d.answers['s'] = withCrc(address, 's', {"NG-SERIAL-0001"});
    d.answers['8'] = plain(address, '8', {"V1", "1.23", "ABCD", "V2", "2.34", "BCDE", "V3"});
    d.answers['9'] = withCrc(address, '9', {type.substr(0, type.find(' '))});
    d.answers['v'] = withCrc(address, 'v', {"X", "HMI-1.0", "ARM-2.0", "A1B2", "CFG-3", "C3D4", "DSP-4", "E5F6", "F7", "G8"});
    return d;
}

size_t KacoSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    while (skip < input.size() && input[skip] != '#')
        ++skip;
    // Without a '#' the whole input is skipped. The closing carriage return is not looked at here:
    // the answer method gives nothing for a request that lacks it.
    return input.size() - skip < 5 ? 0 : 5;
}

std::vector<std::string> KacoSim::answer(const std::string& request) {
    // The casts matter where char is signed: isdigit is undefined for negative values other than
    // EOF.
    if (request.size() != 5 || request[4] != '\r' || !isdigit(static_cast<unsigned char>(request[1])) ||
        !isdigit(static_cast<unsigned char>(request[2])))
        return {};
    const int address = (request[1] - '0') * 10 + (request[2] - '0');
    auto device = devices.find(address);
    if (device == devices.end())
        return {};
    auto it = device->second.answers.find(request[3]);
    if (it == device->second.answers.end())
        return {};
    return {it->second};
}

std::string KacoSim::breakCheck(const std::string& frame) const {
    // The first byte of the first field: inside every sum and every CRC.
    std::string out = frame;
    // One flipped bit changes the sum as well as the CRC. The six-byte three-phase mark has no
    // field and stays as it is.
    if (out.size() > 6)
        out[6] = static_cast<char>(out[6] ^ 0x01);
    return out;
}

std::string KacoSim::wrongAddress(const std::string& frame) const {
    std::string out = frame;
    // Changes the units digit without a carry: 12 becomes 13, 19 becomes 10.
    if (out.size() > 3)
        out[3] = out[3] == '9' ? '0' : static_cast<char>(out[3] + 1);
    return out;
}

} // namespace tolmsim
