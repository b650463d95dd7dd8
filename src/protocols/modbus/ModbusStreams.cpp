#include "protocols/modbus/ModbusStreams.h"

namespace Modbus {

void ModbusOutputStream::writeShortBE(int value) {
    m_stream->write(static_cast<uint8_t>((value >> 8) & 0xFF));
    m_stream->write(static_cast<uint8_t>(value & 0xFF));
}

void ModbusOutputStream::writeShortLE(int value) {
    m_stream->write(static_cast<uint8_t>(value & 0xFF));
    m_stream->write(static_cast<uint8_t>((value >> 8) & 0xFF));
}

int ModbusInputStream::readShortBE(std::vector<uint8_t>* trace) {
    const int first = m_stream->read(trace);
    const int second = m_stream->read(trace);
    return first * 256 + second;
}

int ModbusInputStream::readShortLE(std::vector<uint8_t>* trace) {
    const int first = m_stream->read(trace);
    const int second = m_stream->read(trace);
    return first + second * 256;
}

} // namespace Modbus
