#include "protocols/io/SiVariableIo.h"

#include "devices/model/IoConfig.h"
#include "devices/model/SiVariableHeaderIo.h"
#include "foundation/base/Assert.h"
#include "foundation/base/SystemClock.h"

#include <cmath>
#include <cstdio>

namespace io {

namespace {

double scaledValue(const SiVariableHeaderIo& header, uint32_t raw) {
    const std::shared_ptr<IoConfig>& config = header.getIoConfig();
    if (!config)
        return static_cast<double>(raw);
    return scaleIoValue(static_cast<double>(raw), config->m_scale, config->m_offset);
}

} // namespace

double scaleIoValue(double raw, double scale, double offset) {
    const float narrowScale = static_cast<float>(scale);
    const float narrowOffset = static_cast<float>(offset);
    double x = raw;
    U_ASSERT(std::isfinite(x));
    auto IsValidToApply = [&] { return std::isfinite(narrowScale) && std::isfinite(narrowOffset); };
    U_ASSERT(IsValidToApply());
    if (narrowScale != 1.0f)
        x = x * static_cast<double>(narrowScale);
    if (narrowOffset != 0.0f)
        x = x + static_cast<double>(narrowOffset);
    return x;
}

SiVariableIo::SiVariableIo(std::shared_ptr<SiVariableHeaderIo> header, unsigned int raw)
    : si::SiVariable(header), m_raw(raw), m_value(header ? scaledValue(*header, raw) : static_cast<double>(raw)),
      m_timestamp(U_GetSystemClockMs()) {}

std::string SiVariableIo::getRawValue() const {
    char text[16];
    std::snprintf(text, sizeof text, "%u", m_raw);
    return text;
}

std::string SiVariableIo::getStringValue() const {
    char text[512];
    std::snprintf(text, sizeof text, "%f", m_value);
    return text;
}

std::vector<uint8_t> SiVariableIo::getRawValueAsBinBuffer() const {
    if (!m_validValue)
        return {0xFF, 0xFF, 0xFF, 0xFF};
    return {static_cast<uint8_t>(m_raw >> 24), static_cast<uint8_t>(m_raw >> 16), static_cast<uint8_t>(m_raw >> 8),
            static_cast<uint8_t>(m_raw)};
}

} // namespace io
