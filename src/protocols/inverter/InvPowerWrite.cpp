#include "protocols/inverter/InvPowerWrite.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace inv {

namespace {

// Digits only: a sign, blanks or trailing text would silently change which command is sent.
unsigned long decimalPart(const std::string& text) {
    if (text.empty())
        throw std::invalid_argument("stoul");
    for (char c : text)
        if (c < '0' || c > '9')
            throw std::invalid_argument("stoul");
    errno = 0;
    unsigned long value = strtoul(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw std::out_of_range("stoul");
    return value;
}

} // namespace

uint32_t powerValue(double value) {
    if (std::isnan(value) || value <= 0.0)
        return 0;
    if (value >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(value);
}

DeltaCommand splitDeltaCommand(const std::string& info1) {
    const size_t dash = info1.find('-');
    const std::string before = dash == std::string::npos ? info1 : info1.substr(0, dash);
    const std::string after = dash == std::string::npos ? info1 : info1.substr(dash + 1);
    return DeltaCommand{decimalPart(before), decimalPart(after)};
}

} // namespace inv
