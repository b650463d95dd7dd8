// The library's access to devices and variables: the configured devices and the categories, and
// the script objects of device variables (one per device and tag, cached by the context). Bad
// arguments are a log line of the script and a falsy result.
#include "data/DataManager.h"
#include "devices/config/DeviceConfigFile.h"
#include "devices/model/TemplateManager.h"
#include "hal/DataStoreExceptions.h"
#include "scripting/ZxLibrary.h"
#include "scripting/ZxLuaObject.h"

#include <vector>

extern "C" {
#include <lua.h>
}

namespace ZxLua {

namespace {

constexpr const char* BAD_DEVICE = "argument 1 must be a device name";
constexpr const char* BAD_CATEGORY = "argument 1 must be a category name";
constexpr const char* BAD_TAG = "argument 2 must be a tag name";

void pushNames(lua_State* L, const std::vector<std::string>& names) {
    lua_createtable(L, 0, static_cast<int>(names.size()));
    lua_Integer key = 0;
    for (const std::string& name : names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, key++);
    }
}

// The last two values as (first, tag) when both are strings; else the log line and false.
bool namesArguments(lua_State* L, LuaContext* context, const char* badFirst, std::string& first, std::string& tag) {
    if (typeFromTop(L, 2) != LUA_TSTRING) {
        context->log(badFirst);
        return false;
    }
    if (typeFromTop(L, 1) != LUA_TSTRING) {
        context->log(BAD_TAG);
        return false;
    }
    first = textFromTop(L, 2);
    tag = textFromTop(L, 1);
    return true;
}

// The data store's devices of the named category; false (after the log line) when no category
// has that name.
bool categoryDevices(LuaContext* context, const std::string& category, std::vector<std::string>& devices) {
    const std::string id = platform::TemplateManager::getConcreteInstance()->getCategory(category);
    if (id.empty()) {
        context->log("No category with name " + category);
        return false;
    }
    devices = sidata::DataManager::getConcreteInstance()->getDevicesForCategoryId(id);
    return true;
}

int pushObjects(LuaContext* context, const std::vector<std::string>& devices, const std::string& tag) {
    lua_State* L = context->getState();
    lua_createtable(L, static_cast<int>(devices.size()), 0);
    lua_Integer key = 1;
    for (const std::string& device : devices) {
        for (const auto& object : context->getTolm2Variables(device, tag)) {
            object->createInterface(context);
            lua_rawseti(L, -2, key++);
        }
    }
    return 1;
}

} // namespace

int typeFromTop(lua_State* L, int fromTop) {
    return lua_gettop(L) >= fromTop ? lua_type(L, -fromTop) : LUA_TNONE;
}

std::string textFromTop(lua_State* L, int fromTop) {
    const int type = typeFromTop(L, fromTop);
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return "";
    lua_pushvalue(L, -fromTop);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string copy(text, length);
    lua_pop(L, 1);
    return copy;
}

int ZxLua_getCategoryList(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getCategoryList", [&] {
        pushNames(L, platform::TemplateManager::getConcreteInstance()->getCategoryList());
        return 1;
    });
}

int ZxLua_getDeviceList(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getDeviceList", [&] {
        const std::string category = typeFromTop(L, 1) == LUA_TSTRING ? textFromTop(L, 1) : "";
        pushNames(L, platform::DeviceConfigFile::getInstance()->getDeviceList(category));
        return 1;
    });
}

int ZxLua_getDeviceVar(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getDeviceVar", [&] {
        std::string device, tag;
        if (!namesArguments(L, context, BAD_DEVICE, device, tag)) {
            lua_pushnil(L);
            return 1;
        }
        return context->getTolm2Variable(device, tag)->createInterface(context);
    });
}

int ZxLua_checkDeviceVar(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "checkDeviceVar", [&] {
        auto answer = [L](bool found, const std::string& text) {
            lua_pushboolean(L, found);
            lua_pushlstring(L, text.data(), text.size());
            return 2;
        };
        if (typeFromTop(L, 2) != LUA_TSTRING) {
            context->log(BAD_DEVICE);
            lua_pushboolean(L, false);
            lua_pushstring(L, BAD_DEVICE);
            return 2;
        }
        if (typeFromTop(L, 1) != LUA_TSTRING) {
            context->log(BAD_TAG);
            lua_pushnil(L);
            lua_pushstring(L, BAD_TAG);
            return 2;
        }
        const std::string device = textFromTop(L, 2), tag = textFromTop(L, 1);
        try {
            (void)sidata::DataManager::getConcreteInstance()->getVariableValueByTagThrowing(device, tag);
        } catch (const sidata::NotFoundInDataManagerException& e) {
            return answer(false, e.GetMessage());
        } catch (const std::exception& e) {
            return answer(false, e.what());
        }
        return answer(true, "");
    });
}

int ZxLua_getDeviceVars(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getDeviceVars", [&] {
        std::string device, tag;
        if (!namesArguments(L, context, BAD_DEVICE, device, tag)) {
            lua_pushnil(L);
            return 1;
        }
        return pushObjects(context, {device}, tag);
    });
}

int ZxLua_getDeviceStatus(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getDeviceStatus", [&] {
        const int type = typeFromTop(L, 1);
        if (lua_gettop(L) != 1 || (type != LUA_TSTRING && type != LUA_TNUMBER)) {
            context->log(BAD_DEVICE);
            lua_pushnil(L);
            return 1;
        }
        const std::string device = textFromTop(L, 1);
        lua_Integer status = 0;
        try {
            status = sidata::DataManager::getConcreteInstance()->getDeviceStatus(device);
        } catch (const std::exception&) {
            context->log("no such a device");
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, status);
        return 1;
    });
}

int ZxLua_getCategoryVar(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getCategoryVar", [&] {
        std::string category, tag;
        std::vector<std::string> devices;
        if (!namesArguments(L, context, BAD_CATEGORY, category, tag) || !categoryDevices(context, category, devices) ||
            devices.empty()) {
            lua_pushnil(L);
            return 1;
        }
        return context->getTolm2Variable(devices.front(), tag)->createInterface(context);
    });
}

int ZxLua_getCategoryVars(lua_State* L, LuaContext* context) {
    return invokeGuarded(context, "getCategoryVars", [&] {
        std::string category, tag;
        std::vector<std::string> devices;
        if (!namesArguments(L, context, BAD_CATEGORY, category, tag) || !categoryDevices(context, category, devices)) {
            lua_pushnil(L);
            return 1;
        }
        return pushObjects(context, devices, tag);
    });
}

} // namespace ZxLua
