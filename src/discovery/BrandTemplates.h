// The register maps the brand scanners carry as definition lines (each line without its leading
// index, in ascending address order), and the model identifiers that tell a brand's models apart.
//
// The lists are built once and only read afterwards; the identifier lists are returned by copy.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Scan {

namespace BrandTemplates {
// Huawei fourth-generation map: base (24 PV inputs), optimisers and commands, storage, meter.
const std::vector<std::string_view>& huaweiV4();
const std::vector<std::string_view>& huaweiOptionalV4();
const std::vector<std::string_view>& huaweiBatteryV4();
const std::vector<std::string_view>& huaweiMeterV4();
// Cefem Trio-Sun/Trio-Top (written with the forced write function code).
const std::vector<std::string_view>& cefem();
const std::vector<std::string_view>& cefemOptional();
// The brand registers added to the SunSpec template (SolarEdge addresses in hexadecimal).
const std::vector<std::string_view>& froniusOptional();
const std::vector<std::string_view>& solarEdgeOptional();
// The irradiance sensor's two input registers.
const std::vector<std::string_view>& ingenieurburo();
} // namespace BrandTemplates

// Model identifiers in table order, none twice.
std::vector<uint32_t> getModelIdsForHuaweiV2();
std::vector<uint32_t> getModelIdsForHuaweiV4();
std::vector<uint32_t> getModelIdsForCefem();

} // namespace Scan
