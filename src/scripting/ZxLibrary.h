// The C bodies of the library "zx" that live beside the context operations they reach (devices and
// variables, script variables, listeners and timers, alarms and MQTT), and what they share: reading
// the last values given, texts without touching the stack, and the guard that turns an escaping
// exception into the log line "Exception invoking <name>() : <text>" and no result.
//
// Every body runs through LuaContext::guarded on the script's Lua thread; ZxLibrary.cpp lists them
// in the library's table.
#pragma once

#include "scripting/LuaContext.h"

#include <exception>
#include <string>

struct lua_State;

namespace ZxLua {

// The type of the value `fromTop` places below the top (1: the last value given); LUA_TNONE when
// fewer values were given.
int typeFromTop(lua_State* L, int fromTop);
// The text of the string or number there, converted on a copy so that a number stays a number
// (a key of lua_next must not change).
std::string textFromTop(lua_State* L, int fromTop);

// The guard of the library functions: the body's results, or none after the log line.
template <class Body> int invokeGuarded(LuaContext* context, const char* name, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        context->log(std::string("Exception invoking ") + name + "() : " + e.what());
        return 0;
    }
}

// Devices and variables (ZxDevices.cpp).
int ZxLua_getCategoryList(lua_State* L, LuaContext* context);
int ZxLua_getDeviceList(lua_State* L, LuaContext* context);
int ZxLua_getDeviceVar(lua_State* L, LuaContext* context);
int ZxLua_checkDeviceVar(lua_State* L, LuaContext* context);
int ZxLua_getDeviceVars(lua_State* L, LuaContext* context);
int ZxLua_getDeviceStatus(lua_State* L, LuaContext* context);
int ZxLua_getCategoryVar(lua_State* L, LuaContext* context);
int ZxLua_getCategoryVars(lua_State* L, LuaContext* context);
// Script variables (ScriptVars.cpp).
int ZxLua_declareScriptVars(lua_State* L, LuaContext* context);
int ZxLua_updateScriptVars(lua_State* L, LuaContext* context);
// Listeners and timers (LuaVarListener.cpp).
int ZxLua_onDeviceVarChange(lua_State* L, LuaContext* context);
int ZxLua_onCategoryVarChange(lua_State* L, LuaContext* context);
int ZxLua_onTimerMinute(lua_State* L, LuaContext* context);
int ZxLua_onTimerSecond(lua_State* L, LuaContext* context);
// Alarms and MQTT (ZxOutbound.cpp).
int ZxLua_mqttPublish(lua_State* L, LuaContext* context);
int ZxLua_sendAlarm(lua_State* L, LuaContext* context);

} // namespace ZxLua
