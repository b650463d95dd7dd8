// JSON from web requests, MQTT payloads and data files becomes Lua values and back: any JSON the
// parser accepts must convert both ways without a crash, whatever its depth, and a value that
// went to Lua and back must convert to the same JSON again.
#include "../FuzzQuiet.h"
#include "FuzzLuaContext.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    try {
        value->parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    ZxLua::LuaContext& lua = tolmfuzz::LuaFuzzContext();
    lua_State* L = lua.getState();
    lua_settop(L, 0);
    lua.jsonToLua(value);
    std::string once = lua.luaToJson()->toJson(0);
    lua_settop(L, 0);
    auto again = std::make_shared<UtilsCpp::JsonVal>();
    try {
        again->parse(once);
    } catch (const std::exception&) {
        abort(); // what the writer wrote must read back
    }
    lua.jsonToLua(again);
    if (lua.luaToJson()->toJson(0) != once)
        abort();
    lua_settop(L, 0);
    return 0;
}
