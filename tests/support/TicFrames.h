// What the tests of the TIC path feed a parser with: groups and frames built byte by byte (the
// checksum from the meter simulator, not from the code under test), a ring over storage of its
// own, and a parser fed through a small ring with a test-driven clock. Header only.
#pragma once

#include "protocols/tic/FrameParser.h"
#include "protocols/tic/TicMeter.h"
#include "support/sim/TicMeterSim.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tolmtest {

// A ring over storage of its own.
struct Ring {
    explicit Ring(uint32_t capacity) : storage(capacity, 0xEE) {
        buffer.m_data = storage.data();
        buffer.m_capacity = capacity;
    }
    std::vector<uint8_t> storage;
    tic::CircularBuffer buffer;
};

// Feeds the bytes through a ring of 64 bytes, as much as fits at a time.
struct Feeder {
    void feed(const std::string& bytes, tic::TicMeter* meter, const tic::FrameParser::Callback& callback = {}) {
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t n =
                std::min<size_t>(bytes.size() - at, ring.buffer.m_capacity - 1 - tic::BytesHeld(ring.buffer));
            tic::Append(ring.buffer, reinterpret_cast<const uint8_t*>(bytes.data()) + at, n);
            parser.Process(ring.buffer, meter, callback);
            at += n;
        }
    }
    uint64_t tick = 1000;
    tic::FrameParser parser{[this] { return tick; }};
    Ring ring{64};
};

// One group, its checksum right in the variant asked, or given.
inline std::string Group(const std::string& label, char sep, const std::string& value, bool withSeparator = false) {
    const std::string body = label + sep + value;
    return "\n" + body + sep + tolmsim::TicMeterSim::checksum(withSeparator ? body + sep : body) + "\r";
}
inline std::string GroupWithCheck(const std::string& label, char sep, const std::string& value, char check) {
    return "\n" + label + sep + value + sep + check + "\r";
}
inline std::string Frame(const std::string& groups) {
    return "\x02" + groups + "\x03";
}

} // namespace tolmtest
