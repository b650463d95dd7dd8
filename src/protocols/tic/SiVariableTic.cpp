#include "protocols/tic/SiVariableTic.h"

#include "devices/model/SiVariableHeaderTic.h"
#include "foundation/base/SystemClock.h"

namespace tic {

SiVariableTic::SiVariableTic(std::shared_ptr<SiVariableHeaderTic> header, const std::string& text)
    : si::SiVariable(std::move(header)), m_text(text), m_timestamp(U_GetSystemClockMs()) {}

std::vector<uint8_t> SiVariableTic::getRawValueAsBinBuffer() const {
    return std::vector<uint8_t>(m_text.begin(), m_text.end());
}

} // namespace tic
