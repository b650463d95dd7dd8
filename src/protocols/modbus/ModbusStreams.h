// The two sides of a bound device link as the protocol engine sees them: every operation goes to
// the link unchanged, and the 16-bit helpers move the MBAP header fields and the RTU CRC, which
// the engine keeps out of its running CRC. A wrapper points at the link that its engine holds
// (bound again for every request of the TCP polling, which a pointer makes a mere store) and is
// used by that engine alone. No lock: the engine's one user at a time drives them.
#pragma once

#include "devices/links/DeviceStreams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Modbus {

class ModbusOutputStream : public Device::DeviceOutputStream {
public:
    explicit ModbusOutputStream(Device::DeviceOutputStream* stream) : m_stream(stream) {}
    // The same wrapper over another link (an engine bound anew keeps its wrappers).
    void rebind(Device::DeviceOutputStream* stream) { m_stream = stream; }

    void write(uint8_t byte) override { m_stream->write(byte); }
    void writeByteArray(std::shared_ptr<ByteArray> bytes) override { m_stream->writeByteArray(std::move(bytes)); }
    void clear() override { m_stream->clear(); }
    void flush(std::vector<uint8_t>* sent) override { m_stream->flush(sent); }
    void send(const uint8_t* data, unsigned length, std::vector<uint8_t>* sent) override {
        m_stream->send(data, length, sent);
    }
    void commLogOutFlush(const std::string& text) override { m_stream->commLogOutFlush(text); }
    void commLogOutAddToData(const uint8_t* data, unsigned length, bool flushNow) override {
        m_stream->commLogOutAddToData(data, length, flushNow);
    }

    // Bits 8-15 of the value, then bits 0-7.
    void writeShortBE(int value);
    // Bits 0-7, then bits 8-15.
    void writeShortLE(int value);

private:
    Device::DeviceOutputStream* m_stream;
};

class ModbusInputStream : public Device::DeviceInputStream {
public:
    explicit ModbusInputStream(Device::DeviceInputStream* stream) : m_stream(stream) {}
    void rebind(Device::DeviceInputStream* stream) { m_stream = stream; }

    void setReadTimeout(int milliseconds) override { m_stream->setReadTimeout(milliseconds); }
    void purge() override { m_stream->purge(); }
    void replyTaken() override { m_stream->replyTaken(); }
    bool lastPurgeLooked() const override { return m_stream->lastPurgeLooked(); }
    uint8_t read(std::vector<uint8_t>* received) override { return m_stream->read(received); }
    void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) override {
        m_stream->readByteArray(std::move(bytes), received);
    }
    unsigned readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received) override {
        return m_stream->readInto(buffer, needed, room, received);
    }
    void commLogInFlush(const std::string& text) override { m_stream->commLogInFlush(text); }
    void commLogInAddToData(const uint8_t* data, unsigned length, bool flushNow) override {
        m_stream->commLogInAddToData(data, length, flushNow);
    }
    bool commLogInEnabled() const override { return m_stream->commLogInEnabled(); }

    // Two bytes, both appended to `trace` when given: first * 256 + second. Throws as read does.
    int readShortBE(std::vector<uint8_t>* trace);
    // The same, first + second * 256.
    int readShortLE(std::vector<uint8_t>* trace);

private:
    Device::DeviceInputStream* m_stream;
};

} // namespace Modbus
