// Conversion between Lua values and JSON. Numbers inside tables become JSON doubles, JSON integers
// come back as Lua floats; nesting is limited and cycles are cut (the nested value becomes null or
// nil and the script's log says so); non-finite numbers become null.
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <lauxlib.h>
}

namespace ZxLua {

namespace {

// 2^63: the first double beyond the 64-bit integer range.
constexpr double INT64_LIMIT = 9223372036854775808.0;

bool fitsInt64(double x) {
    return x >= -INT64_LIMIT && x < INT64_LIMIT;
}

void setNumber(UtilsCpp::JsonVal& target, lua_State* L, int index) {
    if (lua_isinteger(L, index)) {
        target.setNumber(lua_tointeger(L, index));
        return;
    }
    double x = lua_tonumber(L, index);
    if (!std::isfinite(x))
        target.clear();
    else if (x == std::trunc(x) && fitsInt64(x))
        target.setNumber(static_cast<int64_t>(x));
    else
        target.setDouble(x);
}

std::string numberKeyText(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "Id%g", x);
    return text;
}

std::shared_ptr<UtilsCpp::JsonVal> doubleValue(double x) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    if (std::isfinite(x))
        value->setDouble(x);
    return value;
}

// What one JSON value costs beside its text: the value, its shared pointer's block and its place
// in the parent's member map or item list.
constexpr size_t JSON_NODE_BYTES = sizeof(UtilsCpp::JsonVal) + 64;

} // namespace

size_t LuaContext::jsonTextCopyBytes(std::string_view text) {
    // Every value but the first follows a "," or a ":", or opens with a "[" or "{": their count
    // bounds the values of the text (those inside strings only add to it).
    size_t values = 1;
    for (char c : text)
        if (c == ',' || c == ':' || c == '[' || c == '{')
            ++values;
    return values * JSON_NODE_BYTES + 2 * text.size();
}

std::shared_ptr<UtilsCpp::JsonVal> LuaContext::luaToJson(std::shared_ptr<UtilsCpp::JsonVal> target) {
    if (!target)
        target = std::make_shared<UtilsCpp::JsonVal>();
    if (lua_gettop(m_state) == 0) {
        target->clear();
        return target;
    }
    m_conversionCut = false;
    std::set<const void*> seen;
    convertToJson(lua_gettop(m_state), *target, 0, seen);
    return target;
}

void LuaContext::convertToJson(int index, UtilsCpp::JsonVal& target, int depth, std::set<const void*>& seen) {
    switch (lua_type(m_state, index)) {
    case LUA_TBOOLEAN:
        target.setBool(lua_toboolean(m_state, index) != 0);
        break;
    case LUA_TNUMBER:
        setNumber(target, m_state, index);
        break;
    case LUA_TSTRING: {
        size_t length = 0;
        const char* text = lua_tolstring(m_state, index, &length);
        chargeHostCopy(JSON_NODE_BYTES + length);
        target.setString(std::string(text, length));
        break;
    }
    case LUA_TTABLE:
        tableInto(index, target, depth, seen);
        break;
    default:
        target.clear();
    }
}

std::shared_ptr<UtilsCpp::JsonVal> LuaContext::tableToJson(std::shared_ptr<UtilsCpp::JsonVal> target) {
    if (!target)
        target = std::make_shared<UtilsCpp::JsonVal>();
    if (lua_gettop(m_state) == 0 || !lua_istable(m_state, -1))
        return target;
    m_conversionCut = false;
    std::set<const void*> seen;
    tableInto(lua_gettop(m_state), *target, 0, seen);
    return target;
}

void LuaContext::tableInto(int index, UtilsCpp::JsonVal& target, int depth, std::set<const void*>& seen) {
    const void* table = lua_topointer(m_state, index);
    if (depth >= MAX_CONVERT_DEPTH || seen.count(table) != 0 || !lua_checkstack(m_state, 4)) {
        log("table nested too deep or cyclic: converted to null");
        m_conversionCut = true;
        target.clear();
        return;
    }
    seen.insert(table);
    if (target.m_type != UtilsCpp::JsonVal::TYPE_OBJECT && target.m_type != UtilsCpp::JsonVal::TYPE_ARRAY)
        target.m_type = UtilsCpp::JsonVal::TYPE_OBJECT;
    bool array = false;
    // An object keeps its members sorted: they are put in once, in key order, as one at a time in
    // the table's order would move the members after each one (time growing with the square of
    // their count).
    std::vector<std::pair<std::string, std::shared_ptr<UtilsCpp::JsonVal>>> members;
    lua_pushnil(m_state);
    while (lua_next(m_state, index) != 0) {
        std::string key;
        int keyType = lua_type(m_state, -2);
        if (keyType == LUA_TSTRING) {
            key = lua_tostring(m_state, -2);
        } else if (keyType == LUA_TNUMBER) {
            array = true;
            key = numberKeyText(lua_tonumber(m_state, -2));
        }
        std::shared_ptr<UtilsCpp::JsonVal> value;
        size_t valueLength = 0;
        if (lua_type(m_state, -1) == LUA_TSTRING)
            (void)lua_tolstring(m_state, -1, &valueLength);
        chargeHostCopy(JSON_NODE_BYTES + key.size() + valueLength);
        switch (lua_type(m_state, -1)) {
        case LUA_TBOOLEAN:
            value = std::make_shared<UtilsCpp::JsonVal>();
            value->setBool(lua_toboolean(m_state, -1) != 0);
            break;
        case LUA_TNUMBER:
            value = doubleValue(lua_tonumber(m_state, -1));
            break;
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(m_state, -1, &length);
            value = std::make_shared<UtilsCpp::JsonVal>();
            value->setString(std::string(text, length));
            break;
        }
        case LUA_TTABLE:
            value = std::make_shared<UtilsCpp::JsonVal>();
            tableInto(lua_gettop(m_state), *value, depth + 1, seen);
            break;
        case LUA_TFUNCTION:
            value = std::make_shared<UtilsCpp::JsonVal>();
            value->setString(key + "()");
            break;
        default:
            break;
        }
        lua_pop(m_state, 1);
        if (!value)
            continue;
        if (array)
            target.addItem(value);
        else
            members.emplace_back(std::move(key), std::move(value));
    }
    // The last of equal keys wins, as when each is set in turn.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < members.size(); ++i)
        if (i + 1 == members.size() || members[i + 1].first != members[i].first)
            target.setAttribObject(members[i].first, std::move(members[i].second));
    seen.erase(table);
}

// Room for the deepest conversion, checked once so that no level can fail half-way.
static bool roomForJson(lua_State* L) {
    return lua_checkstack(L, 3 * LuaContext::MAX_CONVERT_DEPTH + 8) != 0;
}

int LuaContext::jsonToLua(std::shared_ptr<UtilsCpp::JsonVal> value) {
    if (!roomForJson(m_state)) {
        lua_pushnil(m_state);
        return 1;
    }
    pushJson(value.get(), 0);
    return 1;
}

void LuaContext::pushJson(const UtilsCpp::JsonVal* value, int depth) {
    if (value == nullptr) {
        lua_pushnil(m_state);
        return;
    }
    chargeHostCopy(0); // what the state holds grows with each value pushed
    switch (value->m_type) {
    case UtilsCpp::JsonVal::TYPE_BOOL:
        lua_pushboolean(m_state, value->m_bool);
        return;
    case UtilsCpp::JsonVal::TYPE_OBJECT:
    case UtilsCpp::JsonVal::TYPE_ARRAY:
        break;
    case UtilsCpp::JsonVal::TYPE_NUMBER:
        lua_pushnumber(m_state, static_cast<lua_Number>(value->m_number));
        return;
    case UtilsCpp::JsonVal::TYPE_DOUBLE:
        if (std::isfinite(value->m_double))
            lua_pushnumber(m_state, value->m_double);
        else
            lua_pushnil(m_state);
        return;
    case UtilsCpp::JsonVal::TYPE_STRING:
        lua_pushstring(m_state, std::string(std::string_view(value->m_text)).c_str());
        return;
    default:
        lua_pushnil(m_state);
        return;
    }
    if (depth >= MAX_CONVERT_DEPTH) {
        log("JSON nested too deep: converted to nil");
        lua_pushnil(m_state);
        return;
    }
    lua_newtable(m_state);
    for (const auto& [name, member] : value->m_attribs) {
        std::string key{std::string_view(name)};
        lua_pushstring(m_state, key.c_str());
        pushJson(member.get(), depth + 1);
        lua_rawset(m_state, -3);
    }
    lua_Integer i = 1;
    for (const auto& item : value->m_items) {
        pushJson(item.get(), depth + 1);
        lua_rawseti(m_state, -2, i++);
    }
}

void LuaContext::jsonToTable(std::shared_ptr<UtilsCpp::JsonVal> value) {
    if (!value || !lua_istable(m_state, -1) || value->m_type != UtilsCpp::JsonVal::TYPE_OBJECT || !roomForJson(m_state))
        return;
    for (const auto& [name, member] : value->m_attribs) {
        std::string key{std::string_view(name)};
        lua_pushstring(m_state, key.c_str());
        pushJson(member.get(), 1);
        lua_rawset(m_state, -3);
    }
}

void LuaContext::jsonToArray(std::shared_ptr<UtilsCpp::JsonVal> value) {
    if (!value || !lua_istable(m_state, -1) || value->m_type != UtilsCpp::JsonVal::TYPE_ARRAY || !roomForJson(m_state))
        return;
    lua_Integer i = 1;
    for (const auto& item : value->m_items) {
        pushJson(item.get(), 1);
        lua_rawseti(m_state, -2, i++);
    }
}

} // namespace ZxLua
