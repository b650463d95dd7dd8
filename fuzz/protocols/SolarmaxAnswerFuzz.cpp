// A SolarMax answer as the bus brings it: the checks hand out at most 255 characters of DATA,
// take it only with a right checksum, and a value found in it is no longer than its buffer.
#include "protocols/inverter/drivers/Solarmax.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    const std::string answer(reinterpret_cast<const char*>(data), size);
    char body[SOLARMAX_BUFFER_SIZE_MAX + 1];
    const int result = _SOLARAMAX_ParseReceivedFrame(answer.c_str(), static_cast<uint32_t>(answer.size()), body, 1, 0);
    if (strlen(body) > SOLARMAX_BUFFER_SIZE_MAX)
        abort();
    if (result != 0)
        return 0;
    for (const char* key : {"TYP", "KDY", "SM01", ""}) {
        char value[8];
        if (_SOLARAMAX_ExtractReadResult(body, static_cast<uint32_t>(strlen(body)), value, sizeof(value), key, 0) ==
                0 &&
            strlen(value) >= sizeof(value))
            abort();
        uint32_t number = 0;
        (void)SOLARMAX_ParseHex(value, number);
    }
    return 0;
}
