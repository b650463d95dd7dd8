// A Delta reply as the bus brings it: the check passes only a frame whose length byte the bytes
// received hold, and every value is read inside its data block.
#include "protocols/inverter/drivers/Delta.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > 2 * DELTA_BUFFER_SIZE)
        return 0;
    const uint8_t address = size > 2 ? data[2] : 1;
    const uint8_t command = size > 4 ? data[4] : 96;
    const uint8_t subCommand = size > 5 ? data[5] : 1;
    const DeltaReply result = DELTA_CheckReply(data, static_cast<uint32_t>(size), address, command, subCommand);
    if (result != DELTA_REPLY_OK)
        return 0;
    const uint32_t l = data[3];
    if (size > DELTA_BUFFER_SIZE || l < 2 || l + 7 > size)
        abort();
    const uint8_t* block = data + DELTA_HEADER_SIZE;
    const uint32_t blockSize = l - 2;
    for (long offset = -1; offset <= static_cast<long>(blockSize); ++offset) {
        for (int code : {1, 2, -2, 3, 4, 8, 11, 13, 18, 20, 5}) {
            uint64_t number = 0;
            std::string text;
            if (DELTA_ReadValue(block, blockSize, offset, code, &number, &text) &&
                (offset < 0 || offset + DELTA_SizeBytes(code) > blockSize || text.size() > 20))
                abort();
        }
    }
    // The identification's fields come from the same block.
    if (command == 0 && subCommand == 0 && blockSize >= 2)
        (void)DELTA_SerialPlace(block[1]);
    return 0;
}
