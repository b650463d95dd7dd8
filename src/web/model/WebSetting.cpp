#include "web/model/WebSetting.h"

namespace jsonCtrl {

std::string WebSettingOwner::eraseRequest(std::shared_ptr<IfWebValueWritable> value) {
    return m_owner == nullptr ? kNotImplemented : m_owner->eraseRequest(std::move(value));
}

std::string WebSettingOwner::setRequest(std::shared_ptr<IfWebValueWritable> value, JsonPtr data) {
    return m_owner == nullptr ? kNotImplemented : m_owner->setRequest(std::move(value), std::move(data));
}

std::string WebSettingOwner::actionRequest(JsonPtr result, std::string name, std::shared_ptr<IfWebValueWritable> value,
                                           JsonPtr data) {
    if (m_owner == nullptr)
        return kNotImplemented;
    return m_owner->actionRequest(std::move(result), std::move(name), std::move(value), std::move(data));
}

} // namespace jsonCtrl
