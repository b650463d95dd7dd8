// A Schneider answer as the bus brings it: the check hands out only data the bytes received hold,
// and a description made of those data writes one row per known or unknown code.
#include "protocols/inverter/drivers/Schneider.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > 2 * SCH_ANSWER_MAX)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    const int address = size > 3 ? data[3] : 0;
    const uint8_t control = size > 6 ? data[6] : 1;
    const uint8_t function = size > 7 ? static_cast<uint8_t>(data[7] & 0x7F) : 2;
    uint32_t n = 0;
    const SchResult result =
        SCH_CheckAnswer(bytes.data(), static_cast<uint32_t>(size), address, control, function, &n);
    if (result < 0 && n != 0)
        abort();
    if (result >= 0 && (11u + n > size || size > 266))
        abort();
    if (result == SCH_DATA) {
        int row = 1;
        const std::string rows = SCH_MeasureRows(bytes.data() + 9, n, &row);
        int settings = 1;
        (void)SCH_SettingRows(bytes.data() + 9, n, &settings);
        if (row - 1 > static_cast<int>(n) || settings - 1 != static_cast<int>(n))
            abort();
    }
    return 0;
}
