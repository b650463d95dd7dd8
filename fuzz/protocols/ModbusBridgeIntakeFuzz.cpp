// A Modbus TCP client sends the bridge any bytes, cut into segments anywhere. Whatever comes, the
// intake keeps less than one frame in hand between receives, and every request it hands on is a
// whole frame whose header holds: protocol identifier 0 and a length from 2 to 254 that matches the
// frame (whether it agrees with its function is the server's to answer). Cutting the same stream
// differently changes nothing while no header is refused.
//
// Input: the first byte chooses the segment lengths (1 to 64, from a small generator seeded by
// it); the rest is the byte stream.
#include "protocols/modbus/ModbusBridgeTcpToHal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Modbus::ModbusTcpIntake;

void checkRequest(const ModbusTcpIntake::Request& r) {
    if (r.size() < 8 || r.size() > ModbusTcpIntake::MAX_FRAME || r[2] != 0 || r[3] != 0 ||
        static_cast<size_t>((r[4] << 8) | r[5]) + 6 != r.size())
        abort();
    (void)ModbusTcpIntake::lengthAgreesWithFunction(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    unsigned seed = data[0];
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    ModbusTcpIntake whole;
    unsigned wholeBad = 0;
    std::vector<ModbusTcpIntake::Request> all;
    for (size_t at = 0; at < length; at += ModbusTcpIntake::MAX_RECEIVE) {
        const size_t n = std::min(ModbusTcpIntake::MAX_RECEIVE, length - at);
        auto got = whole.feed(stream + at, n, &wholeBad);
        if (whole.buffered() >= ModbusTcpIntake::MAX_FRAME)
            abort();
        for (auto& r : got)
            all.push_back(std::move(r));
    }

    ModbusTcpIntake cut;
    unsigned cutBad = 0;
    std::vector<ModbusTcpIntake::Request> segmented;
    for (size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(1 + (seed >> 16) % 64, length - at);
        for (auto& r : cut.feed(stream + at, n, &cutBad))
            segmented.push_back(std::move(r));
        if (cut.buffered() >= ModbusTcpIntake::MAX_FRAME)
            abort();
        at += n;
    }
    for (const auto& r : all)
        checkRequest(r);
    for (const auto& r : segmented)
        checkRequest(r);
    if (wholeBad == 0 && cutBad == 0 && (all != segmented || whole.buffered() != cut.buffered()))
        abort();
    return 0;
}
