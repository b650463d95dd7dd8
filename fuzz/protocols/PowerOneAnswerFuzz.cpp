// A Power-One answer as the bus brings it: only eight bytes whose CRC matches are served, and the
// check reads nothing past them.
#include "protocols/inverter/drivers/PowerOne.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > 64)
        return 0;
    // A copy of its own size, so a read past the bytes received is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size < PW1_ANSWER_SIZE ? size : PW1_ANSWER_SIZE);
    const Pw1Result result = PW1_CheckAnswer(bytes.data(), length);
    if (result == PW1_OK && (length != PW1_ANSWER_SIZE || !PW1_checkCRC(bytes.data(), 8)))
        abort();
    if (length > 0 && length < PW1_ANSWER_SIZE && result != PW1_SHORT)
        abort();
    return 0;
}
