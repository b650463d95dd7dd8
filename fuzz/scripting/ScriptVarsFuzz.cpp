// A script's tables come from its own code and from what it reads (JSON, data files, requests):
// the declaration of script variables and the conversion of a table to JSON must take any table,
// nested or not, with keys and values of every kind, and either accept it or refuse it without a
// crash. The input is a small program that builds one table: each byte chooses an entry's key and
// value. An accepted declaration's device goes to the data store, where the update writes the
// same table into it; the template is built but not installed, so that nothing is written to
// the files of the working directory.
#include "../FuzzQuiet.h"
#include "FuzzLuaContext.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "devices/model/VirtualDeviceTemplate.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

namespace {

constexpr int kMaxDepth = 4;
constexpr int kMaxEntries = 64;

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool empty() const { return at >= size; }
    uint8_t byte() { return empty() ? 0 : data[at++]; }
    std::string text() {
        size_t length = byte() % 16;
        std::string out;
        while (length-- > 0 && !empty())
            out.push_back(static_cast<char>(byte()));
        return out;
    }
    uint64_t bits() {
        uint64_t out = 0;
        for (int i = 0; i < 8; ++i)
            out = (out << 8) | byte();
        return out;
    }
    double number() {
        const uint64_t raw = bits();
        double x;
        std::memcpy(&x, &raw, sizeof x);
        return x;
    }
};

void pushValue(lua_State* L, Input& in, int depth);

// A table of the input's entries at the top. NaN keys are left out: the interpreter refuses them.
void pushTable(lua_State* L, Input& in, int depth) {
    lua_newtable(L);
    for (int entries = in.byte() % kMaxEntries; entries > 0 && !in.empty(); --entries) {
        switch (in.byte() % 4) {
        case 0:
            lua_pushinteger(L, static_cast<lua_Integer>(static_cast<int8_t>(in.byte())));
            break;
        case 1: {
            const double x = in.number();
            if (std::isnan(x))
                continue;
            lua_pushnumber(L, x);
            break;
        }
        case 2:
            lua_pushboolean(L, in.byte() & 1);
            break;
        default: {
            const std::string key = in.text();
            lua_pushlstring(L, key.data(), key.size());
        }
        }
        pushValue(L, in, depth);
        lua_rawset(L, -3);
    }
}

void pushValue(lua_State* L, Input& in, int depth) {
    switch (in.byte() % 5) {
    case 0:
        lua_pushnumber(L, in.number());
        break;
    case 1:
        lua_pushinteger(L, static_cast<lua_Integer>(in.bits()));
        break;
    case 2:
        lua_pushboolean(L, in.byte() & 1);
        break;
    case 3:
        if (depth < kMaxDepth) {
            pushTable(L, in, depth + 1);
            break;
        }
        [[fallthrough]];
    default: {
        const std::string text = in.text();
        lua_pushlstring(L, text.data(), text.size());
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolmfuzz::Quieten(true);
    ZxLua::LuaContext& lua = tolmfuzz::LuaFuzzContext();
    lua_State* L = lua.getState();
    Input in{data, size};
    const uint8_t shape = in.byte();

    lua_settop(L, 0);
    pushTable(L, in, 0);
    const std::string json = lua.tableToJson()->toJson(0);
    auto parsed = std::make_shared<UtilsCpp::JsonVal>();
    try {
        parsed->parse(json);
    } catch (const std::exception&) {
        abort(); // the writer's text must read back
    }

    if (shape & 1)
        lua_pushnumber(L, in.number());
    try {
        std::shared_ptr<platform::VirtualDeviceTemplate> model;
        std::unique_ptr<sidata::DataDevice> device;
        lua.makeVirtualDeviceAndTemplate(model, device);
        sidata::DataManager::getConcreteInstance()->updateVirtualDevice(std::move(device));
        lua_settop(L, 1);
        lua.updateScriptVars();
    } catch (const std::exception&) {
        // Refusals are the library guard's to log.
    }
    lua_settop(L, 0);
    return 0;
}
