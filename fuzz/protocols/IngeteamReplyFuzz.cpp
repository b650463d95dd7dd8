// An Ingeteam reply as the bus brings it: the check hands out only data bytes that came, and a
// value is read only inside them.
#include "protocols/inverter/drivers/Ingeteam.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > ING_REPLY_MAX)
        return 0;
    uint8_t out[ING_REPLY_MAX];
    uint32_t count = 0;
    const uint8_t address = size > 0 ? data[0] : 1;
    const uint8_t function = size > 1 ? data[1] : 4;
    const int result = ING_CheckReply(data, static_cast<uint32_t>(size), address, function, out, sizeof(out), &count);
    if (result == 1 && count + 5 > size)
        abort();
    if (result != 1 && count != 0)
        abort();
    for (long offset = -1; offset <= static_cast<long>(count); ++offset) {
        uint32_t value = 0;
        for (long length : {1L, 2L, 4L})
            if (ING_ReadNumber(out, count, offset, length, &value) && offset + (length == 4 ? 4 : 2) > long(count))
                abort();
    }
    return 0;
}
