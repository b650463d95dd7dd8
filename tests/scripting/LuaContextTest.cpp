// The Lua context: loading, the reduced globals, error texts, the start-up budget and the
// conversion between Lua values and JSON.
#include "scripting/LuaContext.h"
#include "foundation/json/JsonVal.h"
#include "scripting/ScriptFixture.h"
#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <lua.hpp>

namespace lua_context_test {

namespace {

using tolmtest::ScriptFixture;
using ZxLua::LuaContext;

struct LoadedScript {
    ScriptFixture fixture;
    std::unique_ptr<ZxLua::LuaThread> thread;
    std::string error;

    explicit LoadedScript(const std::string& text, const std::string& file = "s.lua") {
        thread = fixture.thread(file, text);
        error = thread->load(15);
    }
    LuaContext& context() { return *thread->getLuaContext(); }
    lua_State* L() { return context().getState(); }
    // Runs a Lua expression and leaves its value on the top.
    void push(const std::string& expression) {
        std::string chunk = "return " + expression;
        ASSERT_EQ(luaL_loadstring(L(), chunk.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L(), 0, 1, 0), LUA_OK);
    }
    std::string toJsonText(const std::string& expression) {
        lua_settop(L(), 0);
        push(expression);
        std::string text = context().luaToJson()->toJson(0);
        lua_settop(L(), 0);
        return text;
    }
};

TEST(LuaContextTest, LoadsAScriptAndPublishesItself) {
    LoadedScript script("x = 1\nfunction f() return x end\n");
    EXPECT_EQ(script.error, "");
    EXPECT_EQ(LuaContext::getLuaContext(script.L()), &script.context());
    EXPECT_EQ(script.context().getScriptFullName(), "s.lua");
    EXPECT_TRUE(script.context().isScriptFunction("f"));
    EXPECT_FALSE(script.context().isScriptFunction("x"));
    for (const char* refused : {"dofile", "print", "os", "require", "zx", "__LuaContext", "string"})
        EXPECT_FALSE(script.context().isScriptFunction(refused)) << refused;
}

TEST(LuaContextTest, GlobalsAreReducedToSafeOnes) {
    LoadedScript script("");
    ASSERT_EQ(script.error, "");
    struct Case {
        const char* expression;
        const char* json;
    } cases[] = {
        {"os.execute == nil and os.remove == nil and os.exit == nil and os.getenv == nil", "true"},
        {"type(os.time) == 'function' and type(os.clock) == 'function'", "true"},
        {"type(os.date) == 'function' and type(os.difftime) == 'function'", "true"},
        {"package.loadlib == nil and package.cpath == ''", "true"},
        {"package.searchers[3] == nil and package.searchers[4] == nil", "true"},
        {"type(string.format) == 'function' and type(math.floor) == 'function'", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script.toJsonText(c.expression), c.json) << c.expression;
}

TEST(LuaContextTest, LoadFailuresGiveTheMessagePart) {
    struct Case {
        const char* text;
        const char* error;
        const char* errorFile; // a value that is not text names no file
    } cases[] = {
        {"function f(\n", " <name> or '...' expected near <eof>", "s.lua"},
        {"zx.log('x')\n", " attempt to index a nil value (global 'zx')", "s.lua"},
        {"error({})\n", "lua NULL error message", ""},
        {"error(nil)\n", "lua NULL error message", ""},
    };
    for (const Case& c : cases) {
        LoadedScript script(c.text);
        EXPECT_NE(script.error, "") << c.text;
        EXPECT_EQ(script.error, c.error) << c.text;
        EXPECT_EQ(script.context().getErrorFileName(), c.errorFile) << c.text;
    }
    LoadedScript syntax("local a = 1\nfunction f(\n");
    EXPECT_EQ(syntax.context().getCurrentLine(), "3");
    EXPECT_EQ(syntax.error.find("s.lua"), std::string::npos);
}

TEST(LuaContextTest, ATopLevelLoopSpendsItsBudgetInsteadOfHanging) {
    ScriptFixture fixture;
    auto thread = fixture.thread("loop.lua", "while true do end\n");
    thread->getLuaContext()->setInstructionBudget(1'000'000);
    EXPECT_EQ(thread->load(15), LuaContext::BUDGET_EXCEEDED);
}

// Lua does not verify a binary chunk: a precompiled script is refused, its source asked for.
TEST(LuaContextTest, PrecompiledChunkIsRefused) {
    ScriptFixture fixture;
    std::string source = fixture.dir.write("src.lua", "function answer() return 42 end\n");
    std::string compiled = fixture.dir.write("data/scripts/bin.lua", "");
    std::string command = "luac5.3 -o '" + compiled + "' '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "luac5.3 missing: install lua5.3";
    auto thread = std::make_unique<ZxLua::LuaThread>("bin", compiled, tolmtest::scriptLogFor("bin"));
    EXPECT_EQ(thread->load(15), ZxLua::LuaContext::PRECOMPILED_REFUSED);
}

TEST(LuaContextTest, ErrorTextsSplitFileLineAndMessage) {
    LoadedScript script("");
    struct Case {
        const char* value;
        const char* message;
    } cases[] = {
        {"'/a/b/s.lua:12: boom'", " boom"},
        {"'[string \"x\"]:3: bad'", " bad"},
        {"'plain text'", "plain text"},
        {"'a:b:c:d:e'", "a:b:c:d:e"},
        {"'x:1:'", "x:1:"},
        {"42", "42"},
    };
    for (const Case& c : cases) {
        script.push(c.value);
        EXPECT_EQ(script.context().getLuaError(), c.message) << c.value;
        lua_settop(script.L(), 0);
    }
    script.push("{}");
    EXPECT_EQ(script.context().getLuaError(), "lua NULL error message");
    lua_settop(script.L(), 0);
    lua_getglobal(script.L(), "undefinedFunction");
    ASSERT_NE(lua_pcall(script.L(), 0, 0, 0), LUA_OK);
    EXPECT_TRUE(script.context().getIsErrorUnknownMethod());
}

TEST(LuaContextTest, LuaValuesToJson) {
    LoadedScript script("function f() end\n");
    struct Case {
        const char* expression;
        const char* json;
    } cases[] = {
        {"5", "5"},
        {"2.5", "2.5"},
        {"true", "true"},
        {"'a'", "\"a\""},
        {"nil", "null"},
        {"f", "null"},
        {"0/0", "null"},
        {"1/0", "null"},
        {"{5}", "[5]"},
        {"{f = f}", "{\"f\":\"f()\"}"},
        {"{1, 'a', true}", "[1,\"a\",true]"},
        {"{a = {b = 0/0}}", "{\"a\":{\"b\":null}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script.toJsonText(c.expression), c.json) << c.expression;
    // Integral but beyond the 64-bit range: kept as a double, never cast.
    for (const char* big : {"1e300", "-1e300", "2^63"}) {
        script.push(big);
        EXPECT_EQ(script.context().luaToJson()->m_type, UtilsCpp::JsonVal::TYPE_DOUBLE) << big;
        lua_settop(script.L(), 0);
    }
    // Inside a table every number is a double, even an integer one.
    script.push("{5}");
    EXPECT_EQ(script.context().luaToJson()->getItem(0)->m_type, UtilsCpp::JsonVal::TYPE_DOUBLE);
    lua_settop(script.L(), 0);
    script.push("5");
    EXPECT_EQ(script.context().luaToJson()->m_type, UtilsCpp::JsonVal::TYPE_NUMBER);
    lua_settop(script.L(), 0);
    script.push("2^62");
    EXPECT_EQ(script.context().luaToJson()->m_number, int64_t(1) << 62);
    lua_settop(script.L(), 0);
}

TEST(LuaContextTest, CyclicAndDeepTablesAreCutNotFollowed) {
    LoadedScript script("cyc = {}\ncyc.self = cyc\n"
                        "deep = {}\nlocal t = deep\nfor i = 1, 1000 do t.n = {} t = t.n end\n");
    ASSERT_EQ(script.error, "");
    EXPECT_EQ(script.toJsonText("cyc"), "{\"self\":null}");
    std::string deep = script.toJsonText("deep");
    size_t levels = 0;
    for (size_t at = deep.find("\"n\""); at != std::string::npos; at = deep.find("\"n\"", at + 1))
        ++levels;
    EXPECT_EQ(levels, static_cast<size_t>(LuaContext::MAX_CONVERT_DEPTH));
}

TEST(LuaContextTest, JsonToLua) {
    LoadedScript script("");
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(R"([1, 2.5, "a", true, null, {}])");
    script.context().jsonToLua(value);
    lua_setglobal(script.L(), "v");
    struct Case {
        const char* expression;
        const char* json;
    } cases[] = {
        {"math.type(v[1])", "\"float\""},
        {"v[2]", "2.5"},
        {"v[3]", "\"a\""},
        {"v[4]", "true"},
        {"v[5] == nil and type(v[6]) == 'table' and #v == 6", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script.toJsonText(c.expression), c.json) << c.expression;

    auto text = std::make_shared<UtilsCpp::JsonVal>();
    text->setString(std::string("ab\0cd", 5));
    script.context().jsonToLua(text);
    lua_setglobal(script.L(), "s");
    EXPECT_EQ(script.toJsonText("s"), "\"ab\"");

    std::string nested(200, '[');
    nested += std::string(200, ']');
    auto deep = std::make_shared<UtilsCpp::JsonVal>();
    deep->parse(nested);
    script.context().jsonToLua(deep);
    lua_setglobal(script.L(), "d");
    EXPECT_EQ(script.toJsonText("type(d)"), "\"table\"");
}

TEST(LuaContextTest, DataFilePath) {
    EXPECT_EQ(LuaContext::getDataFilePath("meter"), "./data/scriptData/meter.json");
}

} // namespace

} // namespace lua_context_test
