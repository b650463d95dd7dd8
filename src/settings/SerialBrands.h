// The brands of devices that a serial line can be set to, by their code, and the protocol each
// speaks on the line. The table is fixed; it is the one the device discovery knows too.
// No state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace Device {

class SerialBrands {
public:
    // Number of brands of the table; also the position meaning "no brand".
    static constexpr int NB_BRANDS = 19;

    // The position of the brand whose code equals `code` exactly (letter case counts);
    // NB_BRANDS when none does.
    static int getBrandFromStringCode(std::string_view code);
    // The code of the brand at that position; an empty view for NB_BRANDS or any other position.
    // The view stays valid for the life of the program.
    static std::string_view getBrandCode(int brand);
    // A brand's own code for the four brands that have their own serial protocol ("DELTA",
    // "KACO", "SMANET", "SOLARMAX"), "modbusRTU" for every other brand of the table, and an
    // empty text for NB_BRANDS or any other position.
    static std::string getProtocolForBrand(int brand);
};

} // namespace Device
