// Bytes gathered from an SMA bus: cut into frames, each checked as a search reply and as a
// packet of a transfer. Nothing reads past a frame, a transfer never passes its limit, and only
// a frame with a good check sequence is ever taken as a search reply.
#include "../FuzzQuiet.h"
#include "protocols/inverter/drivers/Sma.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::DropDriverTraces();
    std::vector<uint8_t> transfer;
    bool first = true;
    for (std::vector<uint8_t> frame : SMA_CutFrames(data, size, 512)) {
        if (frame.size() > 512 || frame.front() != 0x7E || frame.back() != 0x7E)
            abort();
        std::vector<uint8_t> copy = frame;
        char serial[16];
        char type[16];
        if (SMA_GetNetAnalyse(copy.data(), static_cast<uint32_t>(copy.size()), serial, type, 1)) {
            uint32_t length = 0;
            if (!SMA_CheckACCM(frame.data(), static_cast<uint32_t>(frame.size()), &length) ||
                !SMA_VerifyFCSRaw(frame.data(), length) || strlen(type) > 8)
                abort();
            (void)SMA_TakePacket(frame.data(), length, first, transfer, 1024);
            first = false;
            if (transfer.size() > 1024)
                abort();
        }
    }
    return 0;
}
