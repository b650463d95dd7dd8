/*
 * Plays weather transmitters for the driver's tests. nextRequest cuts one CR LF-ended command from
 * the input, and answer looks it up in devices and gives back at most one message.
 */
#include "support/sim/VaisalaSim.h"

namespace tolmsim {

size_t VaisalaSim::nextRequest(const std::string& input, size_t& skip) const {
    skip = 0;
    const size_t end = input.find("\r\n");
    // "0R\r\n" gives 2 + 2 = 4; 0 means the command is still incomplete.
    return end == std::string::npos ? 0 : end + 2;
}

std::vector<std::string> VaisalaSim::answer(const std::string& request) {
    const std::string command = request.substr(0, request.size() - 2);
    for (const Device& d : devices) {
        const std::string a = std::to_string(d.address);
        // With several devices, the first alone answers "?".
        if (command == "?")
            return {a + "\r\n"};
        if (command == a + "XU")
            return {d.settings + "\r\n"};
        if (command == a + "R")
            return {d.data + "\r\n"};
    }
    return {};
}

std::string VaisalaSim::breakCheck(const std::string& frame) const {
    // Text messages carry no check: a broken one loses its unit letters.
    std::string out;
    for (char c : frame)
        if (c < 'A' || c > 'Z')
            out.push_back(c);
    return out;
}

std::string VaisalaSim::wrongAddress(const std::string& frame) const {
    return frame;
}

} // namespace tolmsim
