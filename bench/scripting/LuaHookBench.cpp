// The line hook that lets a stop request interrupt a script runs at every executed line: what it
// costs on 10^6 Lua lines, beside the same loop in a bare Lua state without any hook.
#include "devices/model/AppLogFileTee.h"
#include "scripting/LuaContext.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// One line per iteration of the loop body: 10^6 lines for n = 10^6.
constexpr const char* kLoop = "function loop(n)\n"
                              "  local s = 0\n"
                              "  for i = 1, n do\n"
                              "    s = s + i\n"
                              "  end\n"
                              "  return s\n"
                              "end\n";
constexpr lua_Integer kLines = 1000000;

double timeLoop(lua_State* L) {
    auto start = std::chrono::steady_clock::now();
    lua_getglobal(L, "loop");
    lua_pushinteger(L, kLines);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
        std::abort();
    lua_settop(L, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LuaLinesWithHook(benchmark::State& state) {
    char path[] = "/tmp/tolm-bench-lua-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, kLoop, std::char_traits<char>::length(kLoop)) < 0)
        std::abort();
    close(fd);
    auto log = std::make_shared<Common::AppLogFileTee>("LUA_bench.log", V1_DATA_SCRIPT_LOG, false);
    ZxLua::LuaContext context(nullptr, "bench", "bench.lua", log);
    if (!context.init(path, 15).empty())
        std::abort();
    unlink(path);

    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    if (luaL_dostring(bare, kLoop) != LUA_OK)
        std::abort();

    for (auto _ : state)
        tolmbench::RecordPair(state, timeLoop(context.getState()), timeLoop(bare));
    lua_close(bare);
}
BENCHMARK(BM_LuaLinesWithHook)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

TOLM_BENCH_PAIRED_RATIO("BM_LuaLinesWithHook", "the same loop without the line hook",
                        "10^6 Lua lines under the line hook beside the same lines without it");

} // namespace
