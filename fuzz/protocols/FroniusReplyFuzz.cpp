// A Fronius reception as the bus brings it, in pieces of at most four bytes: the reply reader
// hands out no more data than its buffer holds, reads no more than the bytes that came, and keeps
// error codes only inside its table, whatever line the first byte names.
#include "protocols/inverter/drivers/Fronius.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    tolmfuzz::DropDriverTraces();
    if (size < 1)
        return 0;
    const int line = data[0] % 5;
    size_t at = 1;
    auto read = [&](uint8_t* out, uint32_t length) -> uint32_t {
        size_t n = size - at;
        if (n > length)
            n = length;
        if (n > 4)
            n = 4;
        memcpy(out, data + at, n);
        at += n;
        return static_cast<uint32_t>(n);
    };
    uint8_t reply[4];
    uint32_t length = 0;
    const int result = FRO_ReadReply(read, {2, 1, 0x10}, line, reply, sizeof(reply), &length);
    if (at > size || (result == 1 && length > 255))
        abort();
    if (result == 1 && length >= 3) {
        double value = 0;
        (void)FRO_MeasuredValue(static_cast<uint16_t>(reply[0] << 8 | reply[1]), reply[2], &value);
    }
    if (size >= 10) {
        double value = 0;
        (void)FRO_ExtendedEnergy(data + 1, &value);
    }
    return 0;
}
