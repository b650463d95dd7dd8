// What the charger driver's uevent file holds reaches the supply-state parser: whatever the
// bytes, it answers a state or throws one of its two errors, and never reads past the text.
#include "app/PowerSupplyState.h"

#include "foundation/utils/Exceptions.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)Tolm2Fw::ParsePowerSupplyState(text);
    } catch (const UtilsCpp::SystemException&) {
    } catch (const UtilsCpp::MalformedDataException&) {
    }
    return 0;
}
