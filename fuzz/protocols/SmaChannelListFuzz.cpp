// A channel list as a device sends it: every definition line the walker writes has exactly nine
// fields and ends with its CR LF, whatever the device's texts hold.
#include "protocols/inverter/drivers/Sma.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string lines;
    const int result = SMA_ChannelListLines(data, static_cast<uint32_t>(size), lines);
    if (result != 0 && result != 1)
        abort();
    size_t start = 0;
    while (start < lines.size()) {
        const size_t end = lines.find("\r\n", start);
        if (end == std::string::npos)
            abort();
        const std::string line = lines.substr(start, end - start);
        size_t separators = 0;
        for (char c : line) {
            if (c == '\r' || c == '\n')
                abort();
            separators += c == ';';
        }
        if (separators != 8)
            abort();
        start = end + 2;
    }
    return 0;
}
