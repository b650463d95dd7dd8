// Scripts hand text from devices, servers and MQTT payloads to zx.json: any bytes must give a
// value or nil, never a crash, whatever the nesting.
#include "../FuzzQuiet.h"
#include "FuzzLuaContext.h"

#include <cstdint>
#include <cstdlib>

extern "C" {
#include <lua.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    lua_State* L = tolmfuzz::LuaFuzzContext().getState();
    lua_settop(L, 0);
    lua_getglobal(L, "zx");
    lua_getfield(L, -1, "json");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) // a Lua error is an answer too, never a crash
        abort();
    const int type = lua_type(L, -1);
    if (type == LUA_TNONE)
        abort();
    lua_settop(L, 0);
    return 0;
}
