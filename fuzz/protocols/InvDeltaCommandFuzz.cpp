// The command pair of a Delta power variable comes from a definition line a driver wrote from
// the bus. Whatever the text, the split either throws the standard conversion error or gives
// two numbers, and the same text always gives the same pair.
#include "protocols/inverter/InvPowerWrite.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const inv::DeltaCommand a = inv::splitDeltaCommand(text);
        const inv::DeltaCommand b = inv::splitDeltaCommand(text);
        if (a.command != b.command || a.subCommand != b.subCommand)
            abort();
        if (text.find('-') == std::string::npos && a.command != a.subCommand)
            abort();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
