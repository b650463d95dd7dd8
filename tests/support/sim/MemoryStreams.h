// An in-memory device link: what the code under test flushes is kept frame by frame, and what it
// reads comes from bytes the test queued. An empty queue answers a read at once with the
// link's failure of choice (a time-out by default), so byte-exact cases run without a line or a
// socket. It feeds the communication trace of its interface as the real links do. No lock: one
// thread drives it.
#pragma once

#include "devices/links/DeviceStreams.h"
#include "foundation/utils/Exceptions.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tolmtest {

class MemoryStreams : public Device::DeviceStreams {
public:
    enum class WhenEmpty { Timeout, SocketClosed };

    explicit MemoryStreams(std::string interfaceName = "memory") : DeviceStreams(std::move(interfaceName)) {}

    void queue(const std::vector<uint8_t>& bytes) { m_input.insert(m_input.end(), bytes.begin(), bytes.end()); }
    void whenEmpty(WhenEmpty failure) { m_whenEmpty = failure; }
    // Every flush, in order.
    const std::vector<std::vector<uint8_t>>& flushed() const { return m_flushed; }
    size_t pending() const { return m_input.size(); }
    int readTimeout() const { return m_readTimeout; }
    int purges() const { return m_purges; }
    // Calls of read and readByteArray: what the code under test asked of the link.
    int reads() const { return m_reads; }

    bool isOpened() override { return true; }
    void write(uint8_t byte) override { m_output.push_back(byte); }
    void writeByteArray(std::shared_ptr<ByteArray> bytes) override {
        if (bytes)
            m_output.insert(m_output.end(), bytes->getData(), bytes->getData() + bytes->getSize());
    }
    void clear() override { m_output.clear(); }
    void flush(std::vector<uint8_t>* sent) override {
        if (sent != nullptr)
            *sent = m_output;
        m_flushed.push_back(m_output);
        commLogOutAddToData(m_output.data(), static_cast<unsigned>(m_output.size()), true);
        m_output.clear();
    }
    void setReadTimeout(int milliseconds) override { m_readTimeout = milliseconds; }
    // Queued input is the reply the test prepared, so a purge before sending keeps it.
    void purge() override { ++m_purges; }
    // As a link whose purges spared their look after a whole reply: the reader then passes over
    // what comes before the reply.
    void sparePurges(bool spare) { m_sparePurges = spare; }
    bool lastPurgeLooked() const override { return !m_sparePurges; }
    uint8_t read(std::vector<uint8_t>* received) override {
        ++m_reads;
        return take(received);
    }
    void readByteArray(std::shared_ptr<ByteArray> bytes, std::vector<uint8_t>* received) override {
        ++m_reads;
        for (int i = 0; i < bytes->getSize(); ++i)
            bytes->getData()[i] = take(received);
    }

private:
    uint8_t take(std::vector<uint8_t>* received) {
        if (m_input.empty()) {
            if (m_whenEmpty == WhenEmpty::SocketClosed)
                throw UtilsCpp::SocketClosedException("Socket closed");
            throw UtilsCpp::TimeoutException(UTILS_LOCATION);
        }
        const uint8_t byte = m_input.front();
        m_input.pop_front();
        commLogInAddToData(&byte, 1, false);
        if (received != nullptr)
            received->push_back(byte);
        return byte;
    }

    std::vector<uint8_t> m_output;
    std::vector<std::vector<uint8_t>> m_flushed;
    std::deque<uint8_t> m_input;
    WhenEmpty m_whenEmpty = WhenEmpty::Timeout;
    bool m_sparePurges = false;
    int m_readTimeout = 0;
    int m_purges = 0;
    int m_reads = 0;
};

} // namespace tolmtest
