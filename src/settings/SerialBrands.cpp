#include "settings/SerialBrands.h"

#include <array>

namespace Device {

namespace {

// In the order of the brand positions. The first kOwnProtocolBrands speak a protocol of their own.
constexpr std::array<std::string_view, SerialBrands::NB_BRANDS> kBrandCodes = {
    "DELTA",   "KACO",      "SMANET",  "SOLARMAX", "ABB",       "CEFEM",       "CYBERPOWER",
    "FRONIUS", "GOODWE",    "GROWATT", "HUAWEI",   "INGETEAM",  "KACO_MODBUS", "KOSTAL",
    "SAJ",     "SOLAREDGE", "SOLIS",   "SUNGROW",  "modbusRTU",
};
constexpr int kOwnProtocolBrands = 4;

} // namespace

int SerialBrands::getBrandFromStringCode(std::string_view code) {
    for (size_t i = 0; i < kBrandCodes.size(); ++i) {
        if (kBrandCodes[i] == code)
            return static_cast<int>(i);
    }
    return NB_BRANDS;
}

std::string_view SerialBrands::getBrandCode(int brand) {
    if (brand < 0 || brand >= NB_BRANDS)
        return {};
    return kBrandCodes[static_cast<size_t>(brand)];
}

std::string SerialBrands::getProtocolForBrand(int brand) {
    if (brand < 0 || brand >= NB_BRANDS)
        return std::string();
    if (brand < kOwnProtocolBrands)
        return std::string(kBrandCodes[static_cast<size_t>(brand)]);
    return "modbusRTU";
}

} // namespace Device
