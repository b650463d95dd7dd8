// The values of a power write as the SMA and Delta drivers take them: the power byte of a number
// and the command pair of a Delta power variable. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace inv {

// The number truncated to an unsigned 32-bit integer with saturation (negative or NaN: 0, above
// 4294967295: 4294967295), of which the drivers send the low 8 bits.
uint32_t powerValue(double value);
inline uint8_t powerByte(double value) {
    return static_cast<uint8_t>(powerValue(value) & 0xFFu);
}

// A Delta command pair: "info1" holds the command and the sub-command joined by "-"; without a
// "-" the whole text is both.
struct DeltaCommand {
    unsigned long command = 0;
    unsigned long subCommand = 0;
};
// Throws std::invalid_argument("stoul") for a part that is not decimal digits and
// std::out_of_range("stoul") for one that does not fit.
DeltaCommand splitDeltaCommand(const std::string& info1);

} // namespace inv
