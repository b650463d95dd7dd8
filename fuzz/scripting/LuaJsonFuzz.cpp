// JSON from web requests, MQTT payloads and data files becomes Lua values and back: any JSON the
// parser accepts must convert both ways without a crash, whatever its depth, and a value that
// went to Lua and back must convert to the same JSON again.
#include "../FuzzQuiet.h"
#include "devices/model/AppLogFileTee.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

ZxLua::LuaContext& context() {
    static std::unique_ptr<ZxLua::LuaContext> instance = [] {
        char path[] = "/tmp/tolm-fuzz-lua-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        auto log = std::make_shared<Common::AppLogFileTee>("LUA_fuzz.log", V1_DATA_SCRIPT_LOG, false);
        auto made = std::make_unique<ZxLua::LuaContext>(nullptr, "fuzz", "fuzz.lua", log);
        if (!made->init(path, 15).empty())
            abort();
        unlink(path);
        return made;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        value->parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    ZxLua::LuaContext& lua = context();
    lua_State* L = lua.getState();
    lua_settop(L, 0);
    lua.jsonToLua(value);
    std::string once = lua.luaToJson()->toJson(0);
    lua_settop(L, 0);
    auto again = std::make_shared<UtilsCpp::JsonVal>();
    again->parse(once);
    lua.jsonToLua(again);
    if (lua.luaToJson()->toJson(0) != once)
        abort();
    lua_settop(L, 0);
    return 0;
}
