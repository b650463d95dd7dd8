// A Vaisala data message as the bus brings it: every key's value is a piece of the message after
// the key, without its unit letters, commas or line ends.
#include "protocols/inverter/drivers/Vaisala.h"

#include "../FuzzQuiet.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    if (size > 512)
        return 0;
    const std::string message(reinterpret_cast<const char*>(data), size);
    const char* keys[][2] = {{"Dn=", "D"}, {"Sn=", "M"}, {"Ta=", "C"}, {"Ua=", "P"}, {"Rd=", "s"}, {"Vh=", "V"}};
    for (const auto& key : keys) {
        std::string value;
        const bool read = VAISALA_ReadValue(message, key[0], key[1], &value);
        if (read != !value.empty() || value.size() > size ||
            value.find_first_of(std::string(key[1]) + ",\r\n") != std::string::npos ||
            (read && message.find(key[0] + value) == std::string::npos && message.find(value) == std::string::npos))
            abort();
    }
    return 0;
}
