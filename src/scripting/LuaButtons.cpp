#include "scripting/LuaButtons.h"

#include "web/model/IfWebValue.h"

#include <utility>

namespace ZxLua {

void LuaButtons::addButton(LuaContext* context, std::shared_ptr<jsonCtrl::IfWebValueWritable> button) {
    if (!button)
        return;
    std::lock_guard lock(m_mutex);
    jsonCtrl::IfWebValueOwner::registerWebValue(button);
    m_buttons.push_back({context, std::move(button)});
}

void LuaButtons::removeAllButtons(LuaContext* context) {
    std::lock_guard lock(m_mutex);
    std::vector<Entry> kept;
    for (auto& entry : m_buttons) {
        if (entry.context == context)
            jsonCtrl::IfWebValueOwner::unRegisterWebValue(entry.button);
        else
            kept.push_back(std::move(entry));
    }
    m_buttons.swap(kept);
}

size_t LuaButtons::count() {
    std::lock_guard lock(m_mutex);
    return m_buttons.size();
}

} // namespace ZxLua
