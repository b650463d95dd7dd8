#include "foundation/utils/Cancel.h"

#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

Cancel::Cancel(std::string message) : m_cancelEvent(false), m_message(std::move(message)) {}

void Cancel::Throw() const {
    throw CanceledException(m_message);
}

} // namespace UtilsCpp
