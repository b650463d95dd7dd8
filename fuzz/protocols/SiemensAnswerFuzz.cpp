// A Siemens answer as the bus brings it: only 24 bytes with the request's address, parameter and
// sub-index, a matching XOR and a value type pass, and every format decodes them.
#include "protocols/inverter/drivers/Siemens.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > SIEMENS_RECEIVE_MAX)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    const int address = size > 2 ? data[2] : 1;
    const int parameter = size > 4 ? ((data[3] & 0x0F) << 8 | data[4]) : 406;
    const int subIndex = size > 6 ? data[6] : 0;
    if (!SIEMENS_CheckAnswer(bytes.data(), static_cast<uint32_t>(size), address, parameter, subIndex))
        return 0;
    if (size != SIEMENS_FRAME_SIZE || (data[3] >> 4 != 4 && data[3] >> 4 != 5))
        abort();
    for (int format = 0; format <= 10; ++format) {
        double value = 0;
        (void)SIEMENS_DecodeValue(bytes.data() + 7, format, &value);
    }
    return 0;
}
