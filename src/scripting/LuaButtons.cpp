#include "scripting/LuaButtons.h"

#include "foundation/base/Assert.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Event.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaExecutor.h"
#include "scripting/LuaThread.h"
#include "web/model/IfWebValue.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <lua.h>
}

namespace ZxLua {

namespace {

bool isId(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Argument `index` as text (a string, or a number taken as its text), on a copy.
std::string textArgument(lua_State* L, int index, const char* refusal) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        throw LuaRaise(refusal);
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string copy(text, length);
    lua_pop(L, 1);
    return copy;
}

} // namespace

LuaButtonFields::LuaButtonFields() {
    m_fields["label"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(&label));
    m_fields["class"] = std::make_shared<JsonField>(UtilsCpp::FIELD_STRING, static_cast<void*>(&buttonClass));
}

LuaButton::LuaButton(std::shared_ptr<jsonCtrl::IfWebValueOwner> owner) : WebSettingWritable(std::move(owner)) {}

void LuaButton::initButton(LuaContext* context, const std::string& divId, const std::string& buttonId,
                           const std::string& label, const std::string& buttonClass) {
    m_path = "buttons." + divId + "." + buttonId;
    m_settings.label = label;
    m_settings.buttonClass = buttonClass;
    {
        std::lock_guard lock(m_pressMutex);
        m_context = context;
    }
    m_declaredBy = context;
    m_buttonId = buttonId;
    updated(&m_settings);
}

std::string LuaButton::press(unsigned timeoutMs) {
    auto parameters = std::make_shared<UtilsCpp::JsonVal>();
    parameters->setString(m_buttonId);
    auto executor = std::make_shared<LuaExecutorMethod>(EXECUTOR_NAME, FUNCTION, parameters);
    auto ended = std::make_shared<UtilsCpp::Event>(false);
    executor->addTerminationListener([ended] { ended->SignalAll(); });
    {
        std::lock_guard lock(m_pressMutex);
        LuaThread* thread = m_context != nullptr ? m_context->getThread() : nullptr;
        if (thread == nullptr)
            return "";
        thread->scheduleExecutor(executor);
    }
    if (!ended->WaitQuietly(timeoutMs))
        return LuaThread::TIMEOUT_TEXT;
    if (executor->isTerminatedWithError())
        U_ASSERT_MSG("!luaExecutor->isTerminatedWithError()");
    return "";
}

void LuaButton::detach() {
    std::lock_guard lock(m_pressMutex);
    m_context = nullptr;
}

LuaButtons::LuaButtons() : ZxLuaObject(OBJECT_NAME) {
    m_self = std::shared_ptr<ZxLuaObject>(static_cast<ZxLuaObject*>(this), [](ZxLuaObject*) {});
    ZxLuaObjects::getConcreteInstance()->addLuaObject(m_self);
}

// The buttons are released, not unregistered: the table goes at the end of the process.
LuaButtons::~LuaButtons() {
    LockScope lock(m_mutex);
    for (auto& button : m_buttons)
        button->detach();
}

void LuaButtons::createMethodsInterface(LuaContext* context) {
    createMethodInterface(context, 0, "declareButton");
}

int LuaButtons::execLuaMethod(LuaContext* context, int index) {
    if (index != 0)
        throw LuaRaise("methode non trouvée");
    return declareButton(context);
}

int LuaButtons::declareButton(LuaContext* context) {
    lua_State* L = context->getState();
    if (lua_gettop(L) != 4)
        throw LuaRaise("expecting exactly 4 arguments");
    const std::string divId = textArgument(L, 1, "Argument 1 must be a divId");
    const std::string buttonId = textArgument(L, 2, "Argument 2 must be a button id");
    const std::string label = textArgument(L, 3, "Argument 3 must be a button label");
    const std::string buttonClass = textArgument(L, 4, "Argument 4 must be a button class");
    if (!isId(divId))
        throw LuaRaise("Argument 1 must be a divId of letters, digits, '_' and '-'");
    if (!isId(buttonId))
        throw LuaRaise("Argument 2 must be a button id of letters, digits, '_' and '-'");
    auto button = std::make_shared<LuaButton>(m_owner);
    const std::string path = "buttons." + divId + "." + buttonId;
    {
        LockScope lock(m_mutex);
        auto same = std::find_if(m_buttons.begin(), m_buttons.end(),
                                 [&](const std::shared_ptr<LuaButton>& b) { return b->getPath() == path; });
        if (same != m_buttons.end() && (*same)->getDeclaringContext() != context)
            throw LuaRaise(path + " is declared by another script");
        if (same != m_buttons.end()) {
            (*same)->detach();
            m_buttons.erase(same);
        }
        button->initButton(context, divId, buttonId, label, buttonClass);
        jsonCtrl::IfWebValueOwner::registerWebValue(button);
        m_buttons.push_back(button);
    }
    lua_pushboolean(L, true);
    return 1;
}

void LuaButtons::removeAllButtons(LuaContext* context) {
    LockScope lock(m_mutex);
    std::vector<std::shared_ptr<LuaButton>> kept;
    for (auto& button : m_buttons) {
        if (button->getDeclaringContext() != context) {
            kept.push_back(std::move(button));
            continue;
        }
        button->detach();
        jsonCtrl::IfWebValueOwner::unRegisterWebValue(button);
    }
    m_buttons.swap(kept);
}

size_t LuaButtons::count() {
    LockScope lock(m_mutex);
    return m_buttons.size();
}

std::string LuaButtons::rowSetRequest(std::shared_ptr<LuaButton> button, LuaButtonFields&) {
    U_ASSERT(button);
    return button ? button->press(m_pressTimeoutMs) : "";
}

} // namespace ZxLua
