// One Lua context for the inputs of a fuzz target, over an empty script file, made at the first
// input and kept: each input starts from an empty stack.
#pragma once

#include "../FuzzFolder.h"
#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaContext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tolmfuzz {

inline ZxLua::LuaContext& LuaFuzzContext() {
    static std::unique_ptr<ZxLua::LuaContext> instance = [] {
        const std::string path = InOwnFolder("lua", "fuzz.lua");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
        auto log = std::make_shared<Common::AppLogFileTee>("LUA_fuzz.log", V1_DATA_SCRIPT_LOG, false);
        auto made = std::make_unique<ZxLua::LuaContext>(nullptr, "fuzz", "fuzz.lua", log);
        if (!made->init(path, 15).empty())
            abort();
        unlink(path.c_str());
        return made;
    }();
    return *instance;
}

} // namespace tolmfuzz
