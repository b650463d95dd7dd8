#include "devices/model/SiVariable.h"

#include "foundation/base/Assert.h"
#include "foundation/utils/Strings.h"

namespace si {

SiVariable::SiVariable(std::shared_ptr<SiVariableHeader> header) : m_header(std::move(header)) {
    U_ASSERT(m_header);
}

std::string SiVariable::getRawValueNicely() const {
    return nicely(getRawValue());
}

std::string SiVariable::getStringValueNicely() const {
    return nicely(getStringValue());
}

// A whole number printed with "%f" loses its six zero decimals; any other text, and every text
// of a variable without a valid value, stays as it is.
std::string SiVariable::nicely(std::string text) const {
    if (!Common::isNumericOrBitsType(getType()) || !m_validValue)
        return text;
    if (UtilsCpp::FindLastTokenAsStringView(text, '.') != "000000")
        return text;
    return text.substr(0, text.find('.'));
}

} // namespace si
