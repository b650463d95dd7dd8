// The byte-stream interface of every field-device link (serial port or TCP connection): writes
// gather in an output buffer sent by one flush; reads take one byte or a whole array within the
// read timeout. DeviceStreams implements the trace hooks once for all links; they reach the
// process-wide communication trace and cost one comparison while the link's interface is not
// traced. A link has no lock: one user drives it at a time; the hooks may be called from any thread.
#pragma once

#include "devices/links/ByteArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Device {

class DeviceOutputStream {
public:
    virtual ~DeviceOutputStream() = default;
    virtual void write(uint8_t byte) = 0;
    virtual void writeByteArray(std::shared_ptr<ByteArray> bytes) = 0;
    virtual void clear() = 0;
    // Sends the buffer; `sent`, when given, is replaced by the bytes sent.
    virtual void flush(std::vector<uint8_t>* sent) = 0;
    // A whole frame made elsewhere, sent as clear, writeByteArray and flush would send it, with
    // their failures. A link that can sends it from the caller's bytes, without gathering them in
    // its output buffer first; that buffer is then left as it was.
    virtual void send(const uint8_t* data, unsigned length, std::vector<uint8_t>* sent);
    virtual void commLogOutFlush(const std::string& text) = 0;
    virtual void commLogOutAddToData(const uint8_t* data, unsigned length, bool flushNow) = 0;
};

class DeviceInputStream {
public:
    virtual ~DeviceInputStream() = default;
    virtual void setReadTimeout(int milliseconds) = 0;
    virtual void purge() = 0;
    // Told by a protocol that the reply to its request has been read whole. A link whose last read
    // emptied its input has then nothing left of the exchange, and its next purge may spare the
    // look at an input that can only hold what the peer sent unasked since.
    virtual void replyTaken() {}
    // Whether the last purge looked at the input: false when it spared the look after a whole
    // reply, so that a frame the peer sent unasked in between may come before the next reply.
    virtual bool lastPurgeLooked() const { return true; }
    // Appends the byte read to `received` when given.
    virtual uint8_t read(std::vector<uint8_t>* received) = 0;
    virtual void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) = 0;
    // At least `needed` bytes and at most `room` (no less than `needed`) into `buffer`, with the
    // failures of readByteArray; the count read. A link that reads in blocks takes in the same
    // read what already came after the `needed` bytes, so that a frame whose length is known only
    // from its start comes in one read when it arrived whole; by default exactly `needed` come,
    // from one readByteArray. The bytes read are appended to `received` when given.
    virtual unsigned readInto(uint8_t* buffer, unsigned needed, unsigned room, std::vector<uint8_t>* received);
    virtual void commLogInFlush(const std::string& text) = 0;
    virtual void commLogInAddToData(const uint8_t* data, unsigned length, bool flushNow) = 0;
    virtual bool commLogInEnabled() const = 0;
};

class DeviceStreams : public DeviceOutputStream, public DeviceInputStream {
public:
    explicit DeviceStreams(std::string interfaceName) : m_interfaceName(std::move(interfaceName)) {}

    void commLogOutFlush(const std::string& text) override;
    void commLogOutAddToData(const uint8_t* data, unsigned length, bool flushNow) override;
    virtual bool isOpened() = 0;
    void commLogInFlush(const std::string& text) override;
    void commLogInAddToData(const uint8_t* data, unsigned length, bool flushNow) override;
    bool commLogInEnabled() const override;

protected:
    std::string m_interfaceName;
    std::string m_label;
};

} // namespace Device
