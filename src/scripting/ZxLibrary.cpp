// The library "zx" of the scripts: its table of functions (those on devices, script variables,
// listeners, alarms and MQTT live beside their context operations, ZxLibrary.h) and the
// functions that concern the script itself (time, working directory, sleeping and stop requests,
// a table dump, JSON text, the script's data file, calls to web contexts, log lines, status
// updates, script objects).
//
// Every function runs on the script's Lua thread through LuaContext::guarded: errors are thrown
// as LuaRaise (or LuaException) and raised as Lua errors once the C++ objects of the call are
// gone, so no Lua error ever jumps over a C++ destructor. Arguments are read from the top of the
// stack unless a function says "argument 1".
#include "scripting/ZxLibrary.h"
#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"
#include "scripting/ScriptDataFolder.h"
#include "scripting/ZxLuaObject.h"
#include "web/http/Repository.h"
#include "web/model/ObjectRegistry.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

namespace {

constexpr const char* kDataDir = "./data/scriptData";
constexpr int kKeyColumn = 28;

// The interpreter's wording of a bad argument.
[[noreturn]] void badArgument(lua_State* L, int index, const char* function, const char* expected) {
    const char* got = lua_gettop(L) < index ? "no value" : luaL_typename(L, index);
    throw LuaRaise(std::string("bad argument #") + std::to_string(index) + " to '" + function + "' (" + expected +
                   " expected, got " + got + ")");
}

// Argument 1 as text: a string or a number, else the interpreter's error.
std::string textArgument(lua_State* L, const char* function) {
    const int type = lua_gettop(L) >= 1 ? lua_type(L, 1) : LUA_TNONE;
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        badArgument(L, 1, function, "string");
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    return std::string(text, length);
}

std::string numberText(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

int ZxLua_get(lua_State* L, LuaContext* context) {
    std::string name;
    if (lua_gettop(L) >= 1 && !lua_isnil(L, 1))
        name = textArgument(L, "get");
    auto object = ZxLuaObjects::getConcreteInstance()->getLuaObject(name);
    if (!object)
        throw LuaRaise(ZxLuaObject::NOT_FOUND);
    return object->createInterface(context);
}

int ZxLua_declareTag(lua_State*, LuaContext*) {
    return 0;
}

int ZxLua_time(lua_State* L, LuaContext*) {
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
}

int ZxLua_cwd(lua_State* L, LuaContext*) {
    char path[1023];
    if (getcwd(path, sizeof path) == nullptr)
        throw LuaRaise("Error retrieving Current working directory");
    lua_pushstring(L, path);
    return 1;
}

int ZxLua_sleep(lua_State* L, LuaContext* context) {
    if (lua_gettop(L) == 0 || lua_type(L, -1) != LUA_TNUMBER)
        return 0;
    const double ms = lua_tonumber(L, -1);
    if (!(ms > 0)) // 0, negative and NaN: at once
        return 0;
    context->sleep(ms >= 9e15 ? 9'000'000'000'000'000LL : static_cast<long long>(ms), false);
    return 0;
}

int ZxLua_isStopRequested(lua_State* L, LuaContext* context) {
    lua_pushboolean(L, context->isBreakRequested());
    return 1;
}

int ZxLua_dump(lua_State* L, LuaContext* context) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TTABLE)
        badArgument(L, 1, "dump", "table");
    if (lua_type(L, -1) == LUA_TTABLE) {
        // The script's own log takes what it shows: a few kB of it, as of a print.
        std::ostringstream out;
        context->printTable(out, 0);
        const std::string text = out.str();
        context->logLines(std::string_view(text).substr(0, LuaContext::LOG_LINE_BYTES));
    }
    lua_pushvalue(L, -1);
    return 1;
}

int ZxLua_json(lua_State* L, LuaContext* context) {
    if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING)
        badArgument(L, 1, "json", "string");
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    context->chargeHostCopy(LuaContext::jsonTextCopyBytes(std::string_view(text, length)));
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        value->parse(std::string_view(text, length));
    } catch (const std::exception&) {
        lua_pushnil(L);
        return 1;
    }
    return context->jsonToLua(value);
}

int ZxLua_save(lua_State* L, LuaContext* context) {
    auto value = context->luaToJson();
    if (context->lastConversionWasCut())
        throw LuaRaise("Error saving data: cyclic or too deep table");
    if (!U_DirExists(kDataDir))
        (void)U_DirCreate(kDataDir); // a failure shows as the save's
    const std::string path = LuaContext::getDataFilePath(context->getScriptName());
    const std::string text = value->toJson(1);
    context->chargeHostCopy(text.size());
    std::error_code error;
    const uintmax_t replaced = std::filesystem::file_size(path, error);
    if (!dataFolderHasRoom(text.size(), error ? 0 : replaced))
        throw LuaRaise("Error saving data as " + dataQuotaText());
    // Written beside the old file and renamed over it: a power cut leaves the old or the new.
    if (U_FileReplaceAtomic(path.c_str(), text.data(), text.size(), 0666) != 0)
        throw LuaRaise("Error saving data");
    (void)L;
    return 0;
}

int ZxLua_load(lua_State* L, LuaContext* context) {
    const std::string path = LuaContext::getDataFilePath(context->getScriptName());
    std::shared_ptr<UtilsCpp::JsonVal> value;
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) {
        // The text and its parsed copy count against the script's memory before they are made.
        context->chargeHostCopy(size);
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        context->chargeHostCopy(LuaContext::jsonTextCopyBytes(text));
        value = std::make_shared<UtilsCpp::JsonVal>();
        try {
            value->parse(text);
        } catch (const std::exception&) {
            value.reset();
        }
    }
    if (!value) {
        // A file that is there but does not read is state the script is about to lose, since its
        // next save replaces the file: the script's log says so. No file is a first run.
        if (U_FileExists(path.c_str()))
            context->log("Saved data " + path + " cannot be read: load gives nil");
        lua_pushnil(L);
        return 1;
    }
    return context->jsonToLua(value);
}

int ZxLua_log(lua_State* L, LuaContext* context) {
    std::string text = "<Unknown>";
    switch (lua_gettop(L) == 0 ? LUA_TNONE : lua_type(L, -1)) {
    case LUA_TNIL:
        text = "(nil)";
        break;
    case LUA_TBOOLEAN:
        text = lua_toboolean(L, -1) ? "1" : "0";
        break;
    case LUA_TNUMBER:
        text = numberText(lua_tonumber(L, -1));
        break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* raw = lua_tolstring(L, -1, &length);
        text.assign(raw, length);
        break;
    }
    default:
        break;
    }
    context->log(text);
    return 0;
}

int ZxLua_updateStatus(lua_State*, LuaContext* context) {
    try {
        context->updateStatus();
    } catch (const std::exception& e) {
        context->log(std::string("Exception invoking updateStatus() : ") + e.what());
    }
    return 0;
}

// Nothing in the system answers calls made this way: the script gets nil at once instead of
// waiting for an answer that never comes.
int ZxLua_callMethod(lua_State* L, LuaContext* context) {
    const std::string method = textArgument(L, "webCall");
    context->log("webCall(" + method + ") : no web context answers calls from scripts");
    lua_pushnil(L);
    return 1;
}

int ZxLua_callService(lua_State* L, LuaContext* context) {
    const bool withParam = lua_gettop(L) == 2;
    const std::string name = textArgument(L, "service");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        throw LuaRaise("Method " + name + " not found");
    const std::string controllerPath = name.substr(0, dot);
    const std::string method = name.substr(dot + 1);
    auto* objects = repos::ObjectRegistry::getConcreteInstance();
    auto controller =
        std::dynamic_pointer_cast<repos::ZxCapWebCtrl>(objects->getCapability(controllerPath, repos::ZxCapWebCtrl::ID));
    if (!controller)
        throw LuaRaise("No controller at " + controllerPath);
    auto request = std::make_shared<UtilsCpp::JsonVal>();
    auto response = std::make_shared<UtilsCpp::JsonVal>();
    std::string error = controller->getWebContext(request, response);
    if (!error.empty())
        throw LuaRaise(error);
    const std::string contextPath = response->m_type == UtilsCpp::JsonVal::TYPE_STRING
                                        ? std::string(std::string_view(response->m_text))
                                        : std::string();
    auto webContext = std::dynamic_pointer_cast<repos::ZxCapWebContext>(
        objects->getCapability(contextPath, repos::ZxCapWebContext::ID));
    if (!webContext)
        throw LuaRaise("No context at " + contextPath);
    auto param = withParam ? context->luaToJson() : std::make_shared<UtilsCpp::JsonVal>();
    request->setAttribString("method", method);
    request->setAttribObject("param", param);
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    error = webContext->run(request, result);
    if (!error.empty())
        throw LuaRaise(error);
    return context->jsonToLua(result);
}

template <int (*Body)(lua_State*, LuaContext*)> int entry(lua_State* L) {
    return LuaContext::guarded(L, Body);
}

const luaL_Reg Zx_ZxMethods[] = {
    {"get", entry<ZxLua_get>},
    {"declareTag", entry<ZxLua_declareTag>},
    {"declareScriptVars", entry<ZxLua_declareScriptVars>},
    {"updateScriptVars", entry<ZxLua_updateScriptVars>},
    {"getCategoryList", entry<ZxLua_getCategoryList>},
    {"getDeviceList", entry<ZxLua_getDeviceList>},
    {"getDeviceVar", entry<ZxLua_getDeviceVar>},
    {"checkDeviceVar", entry<ZxLua_checkDeviceVar>},
    {"getDeviceVars", entry<ZxLua_getDeviceVars>},
    {"getDeviceStatus", entry<ZxLua_getDeviceStatus>},
    {"getCategoryVar", entry<ZxLua_getCategoryVar>},
    {"getCategoryVars", entry<ZxLua_getCategoryVars>},
    {"onDeviceVarChange", entry<ZxLua_onDeviceVarChange>},
    {"onCategoryVarChange", entry<ZxLua_onCategoryVarChange>},
    {"onTimerMinute", entry<ZxLua_onTimerMinute>},
    {"onTimerSecond", entry<ZxLua_onTimerSecond>},
    {"mqttPublish", entry<ZxLua_mqttPublish>},
    {"time", entry<ZxLua_time>},
    {"dump", entry<ZxLua_dump>},
    {"json", entry<ZxLua_json>},
    {"log", entry<ZxLua_log>},
    {"sleep", entry<ZxLua_sleep>},
    {"updateStatus", entry<ZxLua_updateStatus>},
    {"webCall", entry<ZxLua_callMethod>},
    {"service", entry<ZxLua_callService>},
    {"isStopRequested", entry<ZxLua_isStopRequested>},
    {"load", entry<ZxLua_load>},
    {"save", entry<ZxLua_save>},
    {"cwd", entry<ZxLua_cwd>},
    {"sendAlarm", entry<ZxLua_sendAlarm>},
    {nullptr, nullptr},
};

int ZxLua_RegisterZx(lua_State* L) {
    luaL_checkversion(L);
    luaL_newlib(L, Zx_ZxMethods);
    return 1;
}

// The key column of one entry of the text form: the key padded to the column's width.
void printKey(std::ostream& out, lua_State* L, int depth) {
    if (depth > 0)
        out << std::string(3 * depth, ' ');
    const int width = kKeyColumn - 3 * depth;
    std::string key;
    switch (lua_type(L, -2)) {
    case LUA_TSTRING:
        key = lua_tostring(L, -2);
        break;
    case LUA_TNUMBER:
        key = "[" + numberText(lua_tonumber(L, -2)) + "]";
        break;
    case LUA_TBOOLEAN:
        key = lua_toboolean(L, -2) ? "[true]" : "[false]";
        break;
    case LUA_TLIGHTUSERDATA:
        return;
    default:
        key = std::string("[") + luaL_typename(L, -2) + "]";
        break;
    }
    out << key;
    if (width > 0 && key.size() < static_cast<size_t>(width))
        out << std::string(width - key.size(), ' ');
}

} // namespace

void LuaContext::registerZxFunctions() {
    luaL_requiref(m_state, "zx", ZxLua_RegisterZx, 1);
    lua_pop(m_state, 1);
}

void LuaContext::printTable(std::ostream& out, int depth) {
    lua_State* L = m_state;
    if (depth >= MAX_CONVERT_DEPTH || !lua_checkstack(L, 4))
        return;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        // The text grows with every line, a table met twice printed twice: it counts against the
        // script's memory.
        const std::streampos written = out.tellp();
        chargeHostCopy(0);
        if (written > 0 && m_memoryUsed + static_cast<size_t>(written) > m_memoryLimit)
            throw LuaRaise(memoryLimitText() + " by a copy of the script's data");
        printKey(out, L, depth);
        switch (lua_type(L, -1)) {
        case LUA_TBOOLEAN:
            out << "= " << (lua_toboolean(L, -1) ? 1 : 0) << "\n";
            break;
        case LUA_TNUMBER:
            out << "= " << numberText(lua_tonumber(L, -1)) << "\n";
            break;
        case LUA_TSTRING:
            out << "= " << lua_tostring(L, -1) << "\n";
            break;
        case LUA_TTABLE:
            out << "= \n";
            printTable(out, depth + 1);
            out << "\n";
            break;
        case LUA_TFUNCTION:
            out << "()\n";
            break;
        default:
            break;
        }
        lua_pop(L, 1);
    }
}

} // namespace ZxLua
