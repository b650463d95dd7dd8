// A KACO answer as the bus brings it, decoded for each request: every kept text ends inside its
// room and the kind stays one of the seven.
#include "protocols/inverter/drivers/Kaco.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    tolmfuzz::DropDriverTraces();
    if (size > 2 * KAC_ANSWER_MAX)
        return 0;
    const int address = size > 3 ? (data[2] - '0') * 10 + (data[3] - '0') : 7;
    for (char command : {'0', '1', '2', '3', '7', '8', '9', 's', 'v', 'x'}) {
        ts_KacTrame frame;
        const int valid = KAC_ParseTrame(data, &frame, static_cast<int>(size), address, command);
        if (valid && size > KAC_ANSWER_MAX)
            abort();
        if (frame.kind < 0 || frame.kind > 7 || memchr(frame.typeName, 0, sizeof(frame.typeName)) == nullptr)
            abort();
        for (const auto& value : frame.values)
            if (memchr(value, 0, sizeof(value)) == nullptr)
                abort();
    }
    return 0;
}
