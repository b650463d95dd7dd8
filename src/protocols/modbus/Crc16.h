// The Modbus CRC-16 (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR), sent low
// byte first. The table is built once before main and only read afterwards: any thread.
#pragma once

#include <array>
#include <cstdint>

class Crc16 {
public:
    Crc16() = default;
    ~Crc16() = default;

    // The running CRC after one more byte.
    static uint16_t update(uint16_t crc, uint8_t byte) {
        return static_cast<uint16_t>(table[(crc ^ byte) & 0xFF] ^ (crc >> 8));
    }

    static const std::array<uint32_t, 256> table;
};
