#include "scripting/LuaVarListener.h"

#include "data/DataManager.h"
#include "foundation/base/Assert.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaThread.h"
#include "scripting/ZxLibrary.h"

#include <memory>
#include <utility>

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

LuaVarListener::LuaVarListener(LuaContext* context, int reference) : m_context(context), m_reference(reference) {
    U_ASSERT(m_context != nullptr);
}

std::string LuaVarListener::getUniqueId() const {
    return "_" + std::to_string(m_reference);
}

// NaN differs from everything, itself included: it fires at every record.
void LuaVarListener::varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                                double value) {
    if (!isObserved(categoryName, deviceName, tag) || value == m_lastNumber)
        return;
    m_lastNumber = value;
    trigger();
}

void LuaVarListener::varChanged(const std::string& categoryName, const std::string& deviceName, const std::string& tag,
                                const std::string& value) {
    if (!isObserved(categoryName, deviceName, tag) || value == m_lastText)
        return;
    m_lastText = value;
    trigger();
}

void LuaVarListener::trigger() {
    LuaThread* thread = m_context != nullptr ? m_context->getThread() : nullptr;
    if (thread == nullptr)
        return;
    thread->scheduleExecutor(std::make_shared<LuaExecutorTriggerVar>(getUniqueId(), m_reference));
}

LuaDeviceVarListener::LuaDeviceVarListener(LuaContext* context, int reference, std::string device, std::string tag)
    : LuaVarListener(context, reference), m_device(std::move(device)), m_tag(std::move(tag)) {}

bool LuaDeviceVarListener::isObserved(const std::string&, const std::string& deviceName, const std::string& tag) const {
    return deviceName == m_device && tag == m_tag;
}

LuaCategoryVarListener::LuaCategoryVarListener(LuaContext* context, int reference, std::string category,
                                               std::string tag)
    : LuaVarListener(context, reference), m_category(std::move(category)), m_tag(std::move(tag)) {}

bool LuaCategoryVarListener::isObserved(const std::string& categoryName, const std::string&,
                                        const std::string& tag) const {
    return categoryName == m_category && tag == m_tag;
}

LuaExecutorTriggerVar::LuaExecutorTriggerVar(std::string name, int reference)
    : LuaExecutor(std::move(name)), m_reference(reference) {}

bool LuaExecutorTriggerVar::runLua(LuaContext* context) {
    lua_State* L = context->getState();
    if (L == nullptr) {
        setError("Context not started");
        return true;
    }
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_reference);
    luaPCall(context, true, 0, LUA_MULTRET, 0);
    lua_settop(L, top);
    context->updateStatus();
    return isTerminatedWithError();
}

// ---- the context's listener list --------------------------------------------------------------

namespace {

void addListener(std::recursive_mutex& mutex, std::vector<std::shared_ptr<LuaVarListener>>& listeners, bool registered,
                 std::shared_ptr<LuaVarListener> listener) {
    std::lock_guard lock(mutex);
    listeners.push_back(listener);
    if (registered)
        sidata::DataManager::getConcreteInstance()->registerVarListeners(listener);
}

} // namespace

void LuaContext::addDeviceVarListener(std::string device, std::string tag, int reference) {
    addListener(m_mutex, m_listeners, m_listenersRegistered,
                std::make_shared<LuaDeviceVarListener>(this, reference, std::move(device), std::move(tag)));
}

void LuaContext::addCategoryVarListener(std::string category, std::string tag, int reference) {
    addListener(m_mutex, m_listeners, m_listenersRegistered,
                std::make_shared<LuaCategoryVarListener>(this, reference, std::move(category), std::move(tag)));
}

// Once out, a listener made later is kept but not registered: the thread is going.
void LuaContext::unRegisterListeners() {
    std::lock_guard lock(m_mutex);
    if (!m_listenersRegistered)
        return;
    m_listenersRegistered = false;
    if (m_listeners.empty())
        return;
    auto* data = sidata::DataManager::getConcreteInstance();
    for (const auto& listener : m_listeners)
        data->unRegisterVarListeners(listener);
}

size_t LuaContext::listenerCount() {
    std::lock_guard lock(m_mutex);
    return m_listeners.size();
}

// ---- library functions ------------------------------------------------------------------------

namespace {

constexpr const char* BAD_TAG = "argument 2 must be a tag name";
constexpr const char* BAD_FUNCTION = "argument 3 must be a function name";

using AddListener = void (LuaContext::*)(std::string, std::string, int);

int onVarChange(lua_State* L, LuaContext* context, const char* badFirst, AddListener add) {
    const char* error = nullptr;
    if (typeFromTop(L, 3) != LUA_TSTRING)
        error = badFirst;
    else if (typeFromTop(L, 2) != LUA_TSTRING)
        error = BAD_TAG;
    else if (typeFromTop(L, 1) != LUA_TFUNCTION)
        error = BAD_FUNCTION;
    if (error != nullptr) {
        context->log(error);
        lua_pushboolean(L, false);
        return 1;
    }
    const std::string first = textFromTop(L, 3), tag = textFromTop(L, 2);
    const int reference = luaL_ref(L, LUA_REGISTRYINDEX); // takes the function off the stack
    (context->*add)(first, tag, reference);
    lua_pushboolean(L, true);
    return 1;
}

// The timers check their arguments and register nothing: the periodic calls of a script are
// "wsHalfTick" and "wsTick".
int onTimer(lua_State* L, LuaContext* context) {
    const char* error = nullptr;
    if (typeFromTop(L, 2) != LUA_TSTRING)
        error = "argument 1 must be a timer name";
    else if (typeFromTop(L, 1) != LUA_TFUNCTION)
        error = "argument 2 must be a function name";
    if (error != nullptr)
        context->log(error);
    lua_pushboolean(L, error == nullptr);
    return 1;
}

} // namespace

int ZxLua_onDeviceVarChange(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "onDeviceVarChange", [&] {
        return onVarChange(L, context, "argument 1 must be a device name", &LuaContext::addDeviceVarListener);
    });
}

int ZxLua_onCategoryVarChange(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "onCategoryVarChange", [&] {
        return onVarChange(L, context, "argument 1 must be a category name", &LuaContext::addCategoryVarListener);
    });
}

int ZxLua_onTimerMinute(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "onTimerMinute", [&] { return onTimer(L, context); });
}

int ZxLua_onTimerSecond(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "onTimerSecond", [&] { return onTimer(L, context); });
}

} // namespace ZxLua
