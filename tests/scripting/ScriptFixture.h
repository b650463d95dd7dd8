// A script file in a temporary folder and the Lua thread that runs it.
#pragma once

#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaThread.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

extern "C" {
#include <lauxlib.h>
}

namespace tolmtest {

inline std::shared_ptr<Common::AppLogFileTee> scriptLogFor(const std::string& name) {
    return std::make_shared<Common::AppLogFileTee>("LUA_" + name + ".log", V1_DATA_SCRIPT_LOG, false);
}

struct ScriptFixture {
    TempDir dir;
    // The fixture's own files in the scripts' data folder of the working directory, the only
    // place scripts write to: "<name>.<the fixture's tag>", removed with the fixture. A script
    // writes only its own files, so a marker a script writes bears the script's name.
    struct DataFolder {
        std::filesystem::path path;
        std::string tag;
        explicit DataFolder(const TempDir& dir)
            : path(std::filesystem::absolute("data/scriptData")), tag(std::filesystem::path(dir.path()).filename()) {
            std::filesystem::create_directories(path);
        }
        ~DataFolder() {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
                const std::string name = entry.path().filename().string();
                if (name.size() > tag.size() && name.compare(name.size() - tag.size() - 1, std::string::npos,
                                                             "." + tag) == 0)
                    std::filesystem::remove(entry.path(), ec);
            }
        }
    } data{dir};

    // Writes the script and makes its thread (not loaded, not started).
    std::unique_ptr<ZxLua::LuaThread> thread(const std::string& fileName, const std::string& text) {
        std::string path = dir.write("data/scripts/" + fileName, text);
        std::string name = fileName.substr(0, fileName.rfind('.'));
        return std::make_unique<ZxLua::LuaThread>(name, path, scriptLogFor(name));
    }
    // A marker file's path, and the same as a Lua string literal.
    std::string markerFile(const std::string& name) const { return (data.path / (name + "." + data.tag)).string(); }
    std::string marker(const std::string& name) const { return "'" + markerFile(name) + "'"; }
};

// A script "data/scripts/<name>.lua" of the working directory, loaded (its thread not started
// unless the test starts it); `run` executes a chunk in its context on the test's thread.
struct LoadedScript {
    std::unique_ptr<ZxLua::LuaThread> thread;

    // `load` false leaves the loading to the thread's enableScript.
    explicit LoadedScript(const std::string& name = "s", const std::string& body = "", bool load = true) {
        std::string path = "data/scripts/" + name + ".lua";
        std::filesystem::create_directories("data/scripts");
        std::ofstream(path) << "header = { version = '1', label = 'z' }\n" << body;
        thread = std::make_unique<ZxLua::LuaThread>(name, std::filesystem::absolute(path).string(), scriptLogFor(name));
        if (load) {
            EXPECT_EQ(thread->load(15), "");
        }
    }
    ZxLua::LuaContext& context() { return *thread->getLuaContext(); }
    // The chunk's first result as text ("nil" for none), or "error: " and the Lua error.
    std::string run(const std::string& chunk) {
        lua_State* L = context().getState();
        lua_settop(L, 0);
        if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string error = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, 0);
            return error;
        }
        std::string text = luaL_tolstring(L, -1, nullptr);
        lua_settop(L, 0);
        return text;
    }
};

} // namespace tolmtest
