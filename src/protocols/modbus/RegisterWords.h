// The register layout of multi-word values: words most significant first, each word most
// significant byte first, unless "swapBytes" (bytes of every word exchanged) or "swapWords" (the
// word order reversed) say otherwise. Pure functions over caller buffers of 2 * words bytes.
#pragma once

#include <cstdint>

namespace Modbus {

inline uint64_t readRegisterWords(const uint8_t* p, unsigned words, bool swapBytes, bool swapWords) {
    uint64_t value = 0;
    for (unsigned i = 0; i < words; ++i) {
        const uint64_t word = swapBytes ? (p[2 * i] | p[2 * i + 1] << 8) : (p[2 * i] << 8 | p[2 * i + 1]);
        value = swapWords ? value | word << (16 * i) : value << 16 | word;
    }
    return value;
}

inline void writeRegisterWords(uint8_t* p, unsigned words, uint64_t value, bool swapBytes, bool swapWords) {
    for (unsigned i = 0; i < words; ++i) {
        const unsigned shift = swapWords ? 16 * i : 16 * (words - 1 - i);
        const auto word = static_cast<uint16_t>(value >> shift);
        p[2 * i] = static_cast<uint8_t>(swapBytes ? word : word >> 8);
        p[2 * i + 1] = static_cast<uint8_t>(swapBytes ? word >> 8 : word);
    }
}

} // namespace Modbus
