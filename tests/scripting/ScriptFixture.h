// A script file in a temporary folder and the Lua thread that runs it.
#pragma once

#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaThread.h"
#include "support/TempDir.h"

#include <memory>
#include <string>

namespace tolmtest {

inline std::shared_ptr<Common::AppLogFileTee> scriptLogFor(const std::string& name) {
    return std::make_shared<Common::AppLogFileTee>("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false);
}

struct ScriptFixture {
    TempDir dir;

    // Writes the script and makes its thread (not loaded, not started).
    std::unique_ptr<ZxLua::LuaThread> thread(const std::string& fileName, const std::string& text) {
        std::string path = dir.write("data/scripts/" + fileName, text);
        std::string name = fileName.substr(0, fileName.rfind('.'));
        return std::make_unique<ZxLua::LuaThread>(name, path, scriptLogFor(name));
    }
    // A Lua string literal of a marker file's path.
    std::string marker(const std::string& name) const { return "'" + dir.file(name) + "'"; }
};

} // namespace tolmtest
