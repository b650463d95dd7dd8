// A Diehl AKO reception and description list as the bus brings them: unstuffing never grows a
// frame, a stuffed frame comes back whole with a good check, definition lines hold nine fields
// each, and serial numbers convert without reading past their text.
#include "protocols/inverter/drivers/Diehlako.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    tolmfuzz::DropDriverTraces();
    if (size > 8192)
        return 0;
    const std::vector<uint8_t> frame = DIEHLAKO_Unstuff(data, static_cast<uint32_t>(size));
    if (frame.size() > size)
        abort();
    (void)DIEHLAKO_verifyCheckSum(frame.data(), static_cast<uint32_t>(frame.size()));
    const std::string lines = DIEHLAKO_DescriptionLines(data, static_cast<uint32_t>(size));
    size_t start = 0;
    while (start < lines.size()) {
        const size_t end = lines.find('\n', start);
        if (end == std::string::npos)
            abort();
        size_t fields = 1;
        for (size_t i = start; i < end; ++i) {
            fields += lines[i] == ';';
            if (static_cast<unsigned char>(lines[i]) < 0x20)
                abort();
        }
        if (fields != 9)
            abort();
        start = end + 1;
    }
    (void)DIEHLAKO_convertSn2Addr(std::string(reinterpret_cast<const char*>(data), size).c_str());
    if (size <= 100) {
        const std::vector<uint8_t> built =
            DIEHLAKO_BuildFrame(0x10101010, 0xF2, 0x80, std::vector<uint8_t>(data, data + size));
        const std::vector<uint8_t> wire = DIEHLAKO_Stuff(built);
        const std::vector<uint8_t> back = DIEHLAKO_Unstuff(wire.data(), static_cast<uint32_t>(wire.size()));
        if (back != built || !DIEHLAKO_verifyCheckSum(back.data(), static_cast<uint32_t>(back.size())))
            abort();
    }
    return 0;
}
