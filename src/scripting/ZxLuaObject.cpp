#include "scripting/ZxLuaObject.h"

#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "foundation/base/Assert.h"
#include "foundation/utils/Exceptions.h"
#include "scripting/LuaContext.h"

#include <cmath>
#include <utility>

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

namespace {

enum Method { GET = 0, SET = 1, GET_EX = 2, GET_SYNC = 3, SET_ASYNC = 4 };
constexpr const char* kMethodNames[] = {"get", "set", "getEx", "getSync", "setAsync"};

bool isText(Common::VariableType2 type) {
    return type == Common::VAR2_STRING || sidata::isVariableTypeAddress(type);
}

void pushValue(lua_State* L, const sidata::DataVariable* variable) {
    if (variable == nullptr || variable->isNull()) {
        lua_pushnil(L);
        return;
    }
    if (isText(variable->getVariableType())) {
        const std::string& text = variable->getStringValue();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    const double x = variable->getDoubleValue();
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9.2e18)
        lua_pushinteger(L, static_cast<lua_Integer>(x));
    else
        lua_pushnumber(L, x);
}

int methodBody(lua_State* L, LuaContext* context) {
    const std::string id = lua_tostring(L, lua_upvalueindex(1)) ? lua_tostring(L, lua_upvalueindex(1)) : "";
    const int index = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    auto object = ZxLuaObjects::getConcreteInstance()->getLuaObject(id);
    if (!object)
        throw LuaRaise(ZxLuaObject::NOT_FOUND);
    return object->execLuaMethod(context, index);
}

} // namespace

void ZxLuaObject::setId(const std::string& id) {
    m_id = id;
    ZxLuaObjects::getConcreteInstance()->addLuaObject(shared_from_this());
}

int ZxLuaObject::createInterface(LuaContext* context) {
    lua_newtable(context->getState());
    createMethodsInterface(context);
    return 1;
}

void ZxLuaObject::createMethodInterface(LuaContext* context, int index, std::string name) {
    lua_State* L = context->getState();
    lua_pushlstring(L, m_id.data(), m_id.size());
    lua_pushinteger(L, index);
    lua_pushcclosure(L, ZxLua_zxObject, 2);
    lua_setfield(L, -2, name.c_str());
}

int ZxLuaObject::execLuaMethod(LuaContext*, int) {
    throw LuaRaise(NOT_IMPLEMENTED);
}

void ZxLuaObjects::addLuaObject(const std::shared_ptr<ZxLuaObject>& object) {
    U_ASSERT(object);
    if (!object)
        return;
    LockScope lock(m_mutex);
    auto& entries = m_objects[object->getId()];
    std::erase_if(entries, [](const std::weak_ptr<ZxLuaObject>& entry) { return entry.expired(); });
    entries.push_back(object);
}

std::shared_ptr<ZxLuaObject> ZxLuaObjects::getLuaObject(const std::string& id) {
    LockScope lock(m_mutex);
    auto found = m_objects.find(id);
    if (found == m_objects.end())
        return nullptr;
    auto& entries = found->second;
    while (!entries.empty()) {
        if (auto live = entries.back().lock())
            return live;
        entries.pop_back();
    }
    m_objects.erase(found);
    return nullptr;
}

int ZxLua_zxObject(lua_State* L) {
    if (LuaContext::getLuaContext(L) == nullptr)
        return 0;
    return LuaContext::guarded(L, methodBody);
}

ZxLuaTolm2Value::ZxLuaTolm2Value(std::string device, std::string tag)
    : ZxLuaObject(idOf(device, tag)), m_device(std::move(device)), m_tag(std::move(tag)) {}

void ZxLuaTolm2Value::createMethodsInterface(LuaContext* context) {
    for (int i = GET; i <= SET_ASYNC; ++i)
        createMethodInterface(context, i, kMethodNames[i]);
}

int ZxLuaTolm2Value::execLuaMethod(LuaContext* context, int index) {
    switch (index) {
    case GET:
        return getEx(context, true);
    case SET:
        return setSyncOrAsync(context, true);
    case GET_EX:
        return getEx(context, false);
    case GET_SYNC:
        return getSync(context);
    case SET_ASYNC:
        return setSyncOrAsync(context, false);
    default:
        throw LuaRaise(UNKNOWN_METHOD);
    }
}

int ZxLuaTolm2Value::getEx(LuaContext* context, bool plain) {
    U_ASSERT(context != nullptr);
    lua_State* L = context->getState();
    std::shared_ptr<sidata::DataVariable> variable;
    std::string error;
    try {
        variable = sidata::DataManager::getConcreteInstance()->getVariableValueByTagThrowing(m_device, m_tag);
        if (!variable)
            error = "no value";
    } catch (const std::exception& e) {
        error = UtilsCpp::GetWebMsg(e);
    }
    const bool failed = !error.empty();
    if (plain) {
        pushValue(L, failed ? nullptr : variable.get());
        return 1;
    }
    lua_createtable(L, 0, 5);
    pushValue(L, failed ? nullptr : variable.get());
    lua_setfield(L, -2, "value");
    lua_pushinteger(L, failed ? 0 : variable->getTimestamp());
    lua_setfield(L, -2, "timeStamp");
    lua_pushinteger(L, failed ? 0 : variable->getErrorCount());
    lua_setfield(L, -2, "errorCount");
    lua_pushboolean(L, failed);
    lua_setfield(L, -2, "isError");
    lua_pushlstring(L, error.data(), error.size());
    lua_setfield(L, -2, "errorMessage");
    return 1;
}

int ZxLuaTolm2Value::getSync(LuaContext* context) {
    U_ASSERT(context != nullptr);
    lua_State* L = context->getState();
    std::shared_ptr<sidata::DataVariable> variable;
    try {
        variable = sidata::DataManager::getConcreteInstance()->getVariableValueByTagSync(m_device, m_tag);
    } catch (const std::exception&) {
        variable.reset();
    }
    lua_createtable(L, 2, 0);
    pushValue(L, variable.get());
    lua_rawseti(L, -2, 1);
    lua_pushboolean(L, variable != nullptr);
    lua_rawseti(L, -2, 2);
    return 1;
}

int ZxLuaTolm2Value::setSyncOrAsync(LuaContext* context, bool sync) {
    U_ASSERT(context != nullptr);
    lua_State* L = context->getState();
    // The Lua type decides: a string of digits is written as text.
    const int type = lua_gettop(L) == 0 ? LUA_TNONE : lua_type(L, -1);
    std::string text;
    double number = 0;
    if (type == LUA_TNUMBER) {
        number = lua_tonumber(L, -1);
    } else if (type == LUA_TSTRING) {
        size_t length = 0;
        const char* raw = lua_tolstring(L, -1, &length);
        text.assign(raw, length);
    } else {
        throw LuaRaise(BAD_VALUE);
    }
    std::string error;
    try {
        const sidata::DataManager::Value value = type == LUA_TNUMBER
                                                     ? sidata::DataManager::Value(number)
                                                     : sidata::DataManager::Value(std::string_view(text));
        auto* data = sidata::DataManager::getConcreteInstance();
        const si::TagOrVarName key{m_tag, false};
        if (sync)
            data->setVariableValueSync(m_device, key, value);
        else
            data->setVariableValueAsync(m_device, key, value);
    } catch (const std::exception& e) {
        error = UtilsCpp::GetWebMsg(e);
        if (error.empty())
            error = "write refused";
    }
    if (!error.empty())
        context->log(error);
    lua_pushboolean(L, error.empty());
    return 1;
}

} // namespace ZxLua
