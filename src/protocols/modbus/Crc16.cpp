#include "protocols/modbus/Crc16.h"

namespace {
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> entries{};
    for (uint32_t i = 0; i < entries.size(); ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
        entries[i] = crc;
    }
    return entries;
}
} // namespace

const std::array<uint32_t, 256> Crc16::table = makeTable();
