// The SMA unstuffing meets whatever the bus brings: it never grows a frame, and any user data put
// in a frame, stuffed and unstuffed again, comes back byte for byte.
#include "protocols/inverter/drivers/Sma.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    uint32_t length = 0;
    if (SMA_CheckACCM(bytes.data(), static_cast<uint32_t>(bytes.size()), &length) && length > size)
        abort();
    if (size > 600)
        return 0;
    const std::vector<uint8_t> frame = SMA_BuildFrame(0xCC10, 0, 0, 11, std::vector<uint8_t>(data, data + size));
    std::vector<uint8_t> wire = SMA_Stuff(frame);
    if (!SMA_CheckACCM(wire.data(), static_cast<uint32_t>(wire.size()), &length) ||
        std::vector<uint8_t>(wire.begin(), wire.begin() + length) != frame || !SMA_VerifyFCSRaw(wire.data(), length))
        abort();
    return 0;
}
