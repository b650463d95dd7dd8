#include "foundation/utils/Cancel.h"

#include "foundation/utils/Exceptions.h"

namespace UtilsCpp {

Cancel::Cancel(std::string message) : m_ownEvent(false), m_event(&m_ownEvent), m_message(std::move(message)) {}

Cancel::Cancel(Event& event, std::string message) : m_ownEvent(false), m_event(&event), m_message(std::move(message)) {}

void Cancel::Throw() const {
    throw CanceledException(m_message);
}

} // namespace UtilsCpp
