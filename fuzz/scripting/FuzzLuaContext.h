// One Lua context for the inputs of a fuzz target, over an empty script file, made at the first
// input and kept: each input starts from an empty stack.
#pragma once

#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaContext.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tolmfuzz {

inline ZxLua::LuaContext& LuaFuzzContext() {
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

} // namespace tolmfuzz
