// The library "zx" of the scripts: its system functions (data file, log lines, JSON text, sleeping,
// web contexts, script objects) and the script objects of data variables over the real data
// store, whose lifetime crosses scripts. Lua code runs in a loaded script's context on the test's
// thread.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/links/DeviceStatusArray.h"
#include "foundation/json/JsonVal.h"
#include "scripting/LuaContext.h"
#include "scripting/ScriptFixture.h"
#include "scripting/ZxLuaObject.h"
#include "support/CaptureStderr.h"
#include "support/FakeDeviceModel.h"
#include "support/LogCapture.h"
#include "support/TemplateManagerBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <lua.hpp>

namespace zx_library_test {

namespace {

using ZxLua::LuaContext;

using Script = tolmtest::LoadedScript;

class ZxLibrary : public tolmtest::TemplateManagerBoard {
protected:
    ZxLibrary() {
        sidata::DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }
    ~ZxLibrary() override {
        sidata::DataManager::releaseInstance();
        Device::DeviceStatusArray::releaseInstance();
    }
    static sidata::DataManager& data() { return *sidata::DataManager::getConcreteInstance(); }
    void addVirtual(const std::string& device, const std::string& tag, Common::VariableType2 type) {
        auto v =
            sidata::DataVariable::makeFromStructure(std::make_shared<tolmtest::FakeVariableHeader>(tag, type, tag));
        data().updateVirtualDevice(sidata::DataDevice::makeVirtualDataDevice(device, {v}, "Calc", "script.csv", 60));
    }
    // The script's log lines, as the trace of the scripting module shows them.
    tolmtest::LogCapture log{LuaContext::LOG_MODULE};
};

TEST_F(ZxLibrary, SaveAndLoadKeepValuesAndRefuseCycles) {
    Script script;
    struct Case {
        const char* save;
        const char* check;
    } cases[] = {
        {"zx.save({1, 2, 3})", "local t = zx.load() return t[1] .. ',' .. t[2] .. ',' .. t[3]"},
        {"zx.save({n = 1234567})", "return math.tointeger(zx.load().n)"},
        {"zx.save({x = 0.1, y = 1e300})", "local t = zx.load() return tostring(t.x == 0.1 and t.y == 1e300)"},
        {"zx.save({nan = 0/0, inf = 1/0, k = 'v'})",
         "local t = zx.load() return tostring(t.nan) .. tostring(t.inf) .. t.k"},
        {"zx.save()", "return tostring(zx.load())"},
        {"zx.save('text')", "return zx.load()"},
        // a lone scalar is a whole state too
        {"zx.save(42)", "return math.tointeger(zx.load())"},
        {"zx.save(-2.5)", "return tostring(zx.load())"},
        {"zx.save(true)", "return tostring(zx.load())"},
        {"zx.save(false)", "return tostring(zx.load())"},
    };
    const char* expected[] = {"1.0,2.0,3.0", "1234567", "true", "nilnilv", "nil",
                              "text",        "42",      "-2.5", "true",    "false"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(script.run(cases[i].save), "nil") << cases[i].save;
        EXPECT_EQ(script.run(cases[i].check), expected[i]) << cases[i].save;
    }
    const std::string before = tolmtest::TempDir::read("data/scriptData/s.json");
    std::string cyclic = script.run("local t = {} t.self = t zx.save(t)");
    EXPECT_NE(cyclic.find("Error saving data"), std::string::npos) << cyclic;
    EXPECT_EQ(tolmtest::TempDir::read("data/scriptData/s.json"), before) << "a refused save keeps the file";
    std::filesystem::remove("data/scriptData/s.json");
    log.clear();
    EXPECT_EQ(script.run("return tostring(zx.load())"), "nil");
    EXPECT_FALSE(log.contains("cannot be read")) << "no file yet is a first run";
    // A file that does not read gives nil too, and the script's log says its state is lost.
    std::ofstream("data/scriptData/s.json") << "{not json";
    EXPECT_EQ(script.run("return tostring(zx.load())"), "nil");
    EXPECT_TRUE(log.contains("Saved data ./data/scriptData/s.json cannot be read: load gives nil"));
}

// The pattern functions match as the interpreter's own do: captures, anchors, sets, balances,
// frontiers, back references, replacements of each kind, empty matches and the malformed patterns'
// errors (the expected results are those of the interpreter's library).
TEST_F(ZxLibrary, PatternFunctionsMatchAsTheInterpretersLibraryDoes) {
    Script script;
    const struct {
        const char* call;
        const char* results; // "|" between results
    } cases[] = {
        {"string.find('hello world', 'o w')", "5|7"},
        {"string.find('hello world', 'l+')", "3|4"},
        {"string.find('hello', 'l', -2)", "4|4"},
        {"string.find('a.b', '.', 1, true)", "2|2"},
        {"string.find('abc', '', 10)", "nil"},
        {"string.match('key = value', '(%w+)%s*=%s*(%w+)')", "key|value"},
        {"string.match('  trim  ', '^%s*(.-)%s*$')", "trim"},
        {"string.match('THE (quick) fox', '%((%a+)%)')", "quick"},
        {"string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"string.match('hello', '()ll()')", "3|5"},
        {"string.match('abcabc', '(abc)%1')", "abc"},
        {"string.match('2024-01-05', '^(%d+)-(%d+)-(%d+)$')", "2024|01|05"},
        {"string.match('x', '[^%a]')", "nil"},
        {"string.match('a-b', '[a%-]+')", "a-"},
        {"string.match('[]', '[]]')", "]"},
        {"string.gsub('hello world', 'o', '0')", "hell0 w0rld|2"},
        {"string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>|2"},
        {"string.gsub('abc', '%w', '%0%0')", "aabbcc|3"},
        {"string.gsub('hello', '', '-')", "-h-e-l-l-o-|6"},
        {"string.gsub('abc', 'b*', 'X')", "XaXcX|3"},
        {"string.gsub('$name is $age', '%$(%w+)', {name='bob', age=3})", "bob is 3|2"},
        {"string.gsub('abc', '.', function(c) return c:upper() end, 2)", "ABc|2"},
        {"string.gsub('^a^', '^%^', '')", "a^|1"},
        {"(function() local t = {} for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do t[#t+1] = k .. v end return table.concat(t, ';') end)()", "a1;b2"},
        {"(function() local t = {} for w in string.gmatch('one two  three', '%a+') do t[#t+1] = w end return table.concat(t, ',') end)()", "one,two,three"},
        {"(function() local n = 0 for w in string.gmatch('abc', '') do n = n + 1 end return n end)()", "4"},
        {"select(2, pcall(string.find, 'a', '%'))", "malformed pattern (ends with '%')"},
        {"select(2, pcall(string.find, 'a', '[a'))", "malformed pattern (missing ']')"},
        {"select(2, pcall(string.gsub, 'a', 'a', '%2'))", "invalid capture index %2"},
        {"select(2, pcall(string.match, 'a', '(a'))", "unfinished capture"},
        {"string.find('abc', 'b', -100)", "2|2"},
        {"string.match('  x', '%s*()')", "3"},
        {"string.rep('ab', 3, ',')", "ab,ab,ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(script.run(std::string("local t = table.pack(") + c.call +
                             ") local p = {} for i = 1, t.n do p[#p + 1] = tostring(t[i]) end "
                             "return table.concat(p, '|')"),
                  c.results)
            << c.call;
}

// A plain find gives what a comparison at each position gives, for needles with and without a
// period against subjects made of their pieces, up to lengths where a search by comparing at each
// position would take minutes.
TEST_F(ZxLibrary, PlainFindsGiveTheFirstOccurrence) {
    Script script;
    EXPECT_EQ(script.run(R"(
        local function naive(s, p, init)
            for i = init, #s - #p + 1 do
                if s:sub(i, i + #p - 1) == p then return i end
            end
            return nil
        end
        local pieces = {'a', 'b', 'ab', 'ba', 'aab', 'abb', 'aba', 'bab', 'aaa'}
        local needles = {}
        for _, x in ipairs(pieces) do
            for _, y in ipairs(pieces) do
                needles[#needles + 1] = x .. y
                needles[#needles + 1] = x .. y .. x
                needles[#needles + 1] = (x .. y):rep(3) .. x
            end
        end
        for _, p in ipairs(needles) do
            for _, q in ipairs(needles) do
                local s = q .. p:sub(1, #p - 1) .. q .. p .. q
                for _, init in ipairs({1, 2, #q + 1}) do
                    local got = string.find(s, p, init, true)
                    local want = naive(s, p, init)
                    if got ~= want then
                        return ('%s in %s from %d: %s, not %s'):format(p, s, init, tostring(got), tostring(want))
                    end
                end
            end
        end
        local big = string.rep('a', 3000000)
        local needle = string.rep('a', 1500000)
        local misses = {string.find(big, needle .. 'b', 1, true), string.find(big, 'b' .. needle)}
        local hits = {string.find(big .. 'b', needle .. 'b'), string.find('x' .. big, needle, 1, true)}
        return #misses .. ' ' .. table.concat(hits, ',')
    )"),
              "0 1500001,2,1500001");
}

// Sorting, inserting and removing give the library's results; a shift of more elements than the
// memory limit holds, which a "__len" may claim, is refused.
TEST_F(ZxLibrary, TableFunctionsKeepTheirResultsAndRefuseClaimedLengths) {
    Script script;
    EXPECT_EQ(script.run("local long = string.rep('x', 300) local t = {long .. 'c', long .. 'a', long .. 'b'} "
                         "table.sort(t) return t[1]:sub(-1) .. t[2]:sub(-1) .. t[3]:sub(-1)"),
              "abc");
    EXPECT_EQ(script.run("local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) "
                         "return table.concat(t, ',')"),
              "3,2,1");
    EXPECT_EQ(script.run("local t = {'b', 'c', 'a'} table.sort(t) return table.concat(t)"), "abc");
    EXPECT_NE(script.run("local t = {1, 'x'} table.sort(t) return 'sorted'").find("attempt to compare"),
              std::string::npos);
    EXPECT_NE(script.run("local t = {1, 2} table.sort(t, 3) return 'sorted'").find("bad argument #2 to 'sort'"),
              std::string::npos);
    EXPECT_EQ(script.run("local t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 9) local r = table.remove(t, 2) "
                         "return table.concat(t, ',') .. ' ' .. r .. ' ' .. table.remove(t)"),
              "0,2,3,9 1 9");
    const std::string claimed = "local t = setmetatable({}, {__len = function() return 2^40 end}) ";
    EXPECT_NE(script.run(claimed + "table.remove(t, 1)").find("table.remove refuses to shift more than"),
              std::string::npos);
    EXPECT_NE(script.run(claimed + "table.insert(t, 1, 0)").find("table.insert refuses to shift more than"),
              std::string::npos);
    EXPECT_EQ(script.run(claimed + "table.remove(t) table.insert(t, 5) return 'ends'"), "ends");
}

// What a script writes to the standard output or error (print, io.write, the standard files,
// zx.dump) is its log's, never the process's output; a log line holds at most a few kB.
TEST_F(ZxLibrary, PrintsAndStandardWritesGoToTheScriptsLogCut) {
    Script script;
    std::string result;
    const std::string output = tolmtest::CaptureStdout([&] {
        result = script.run("print('printed', 1, nil, true) io.write('written ', 2, ' ', 2.5, '\\n') "
                            "io.stdout:write('out'):write('put\\n') io.stderr:write('to stderr\\n') "
                            "io.output():write('default output') zx.dump({key = 'dumped'}) "
                            "print(string.rep('x', 100000)) zx.log(string.rep('y', 100000)) "
                            "return tostring(io.write('r') == io.output())");
    });
    EXPECT_EQ(result, "true");
    EXPECT_TRUE(output.empty()) << output.substr(0, 200);
    for (const char* line : {"] printed\t1\tnil\ttrue", "] written 2 2.5", "] out", "] put", "] to stderr",
                             "] default output", "= dumped", "] r"})
        EXPECT_TRUE(log.contains(line)) << line;
    size_t cut = 0;
    for (const auto& line : log.lines()) {
        if (line.text.find("xxx") == std::string::npos && line.text.find("yyy") == std::string::npos)
            continue;
        ++cut;
        EXPECT_LE(line.text.size(), LuaContext::LOG_LINE_BYTES + 100);
        EXPECT_NE(line.text.find("..."), std::string::npos);
    }
    EXPECT_EQ(cut, 2u);
    // A data file written through io.output is still a file.
    std::filesystem::create_directories("data/scriptData");
    EXPECT_EQ(script.run("io.output('data/scriptData/s.txt') io.write('in the file') io.close() "
                         "return io.open('data/scriptData/s.txt'):read('a')"),
              "in the file");
    std::filesystem::remove("data/scriptData/s.txt");
}

TEST_F(ZxLibrary, LogLinesJsonTimeAndBadArguments) {
    Script script;
    for (const char* call : {"zx.log()", "zx.log(true)", "zx.log(1/3)", "zx.log(nil)", "zx.log('text')", "zx.log({})"})
        EXPECT_EQ(script.run(call), "nil") << call;
    for (const char* line : {"] <Unknown>", "] 1", "] 0.333333", "] (nil)", "] text"})
        EXPECT_TRUE(log.contains(line)) << line;

    EXPECT_EQ(script.run("return zx.json('{\"a\":[1,2]}').a[2]"), "2.0");
    EXPECT_EQ(script.run("return tostring(zx.json('{bad'))"), "nil");
    const std::string deep(1000, '['); // deeper than the parser goes
    EXPECT_EQ(script.run("return tostring(zx.json('" + deep + "'))"), "nil");
    // A text whose parsed copy would pass the script's memory limit is refused before it is made.
    const std::string huge(100000, '[');
    EXPECT_NE(script.run("return tostring(zx.json('" + huge + "'))").find("by a copy of the script's data"),
              std::string::npos);
    const std::string nested = std::string(60, '[') + std::string(60, ']');
    EXPECT_EQ(script.run("return type(zx.json('" + nested + "'))"), "table");
    EXPECT_NE(script.run("return zx.json(12)").find("bad argument #1 to 'json'"), std::string::npos);
    EXPECT_NE(script.run("return zx.dump(1)").find("bad argument #1 to 'dump'"), std::string::npos);
    EXPECT_EQ(script.run("return math.type(zx.time())"), "float");
    EXPECT_EQ(script.run("return zx.cwd()"), std::filesystem::current_path().string());
    EXPECT_EQ(script.run("return tostring(zx.isStopRequested())"), "false");
    EXPECT_EQ(script.run("zx.declareTag('x') return 'ok'"), "ok");
}

TEST_F(ZxLibrary, SleepServiceWebCallAndObjectLookup) {
    Script script;
    for (const char* call :
         {"zx.sleep(-5)", "zx.sleep(0)", "zx.sleep(0/0)", "zx.sleep('100')", "zx.sleep()", "zx.sleep(-1e300)"})
        EXPECT_EQ(script.run(call), "nil") << call;
    EXPECT_EQ(script.run("zx.sleep(1) return 'slept'"), "slept");

    std::string missing = script.run("return zx.service('abc')");
    EXPECT_NE(missing.find("Method abc not found"), std::string::npos) << missing;
    EXPECT_NE(missing.find("[string"), std::string::npos) << "the calling line comes first: " << missing;
    EXPECT_NE(script.run("return zx.service('a.b.c')").find("No controller at a.b"), std::string::npos);
    EXPECT_NE(script.run("return zx.service({})").find("bad argument #1 to 'service'"), std::string::npos);
    EXPECT_EQ(script.run("return tostring(zx.webCall('m', 1))"), "nil");
    EXPECT_TRUE(log.contains("webCall(m)"));
    EXPECT_NE(script.run("return zx.get('nobody')").find("Zumlex Objet non trouvé"), std::string::npos);
}

TEST_F(ZxLibrary, DataVariableObjectsReadWriteAndRefuse) {
    addVirtual("calc", "power", Common::VAR2_FLOAT32);
    addVirtual("net", "mac", Common::VAR2_EUI48);
    Script script;
    script.context().getTolm2Variable("calc", "power");
    script.context().getTolm2Variable("calc", "nothing");
    script.context().getTolm2Variable("net", "mac");
    script.run("v = zx.get('lua.tolm2var.calc.power') u = zx.get('lua.tolm2var.calc.nothing')");

    EXPECT_EQ(script.run("return tostring(v.set(20))"), "true");
    EXPECT_EQ(script.run("return math.type(v.get()) .. v:get()"), "integer20");
    EXPECT_EQ(script.run("v.set(20.5) return v.get()"), "20.5");
    EXPECT_EQ(script.run("return v.getEx().value .. tostring(v.getEx().isError)"), "20.5false");
    EXPECT_EQ(script.run("return tostring(v.getSync()[2])"), "true");
    for (const char* bad : {"v.set({})", "v.set(nil)", "v.set(true)", "v:setAsync(print)"}) {
        std::string error = script.run(bad);
        EXPECT_NE(error.find("argument must be a string or a number"), std::string::npos) << bad << ": " << error;
    }

    EXPECT_EQ(script.run("return tostring(u.get())"), "nil");
    EXPECT_EQ(script.run("local e = u.getEx() return tostring(e.isError) .. e.timeStamp .. e.errorCount"), "true00");
    EXPECT_NE(script.run("return u.getEx().errorMessage"), "");
    EXPECT_EQ(script.run("local r = u.getSync() return tostring(r[1]) .. tostring(r[2])"), "nilfalse");
    EXPECT_EQ(script.run("return tostring(u.set(1))"), "false");

    script.run("m = zx.get('lua.tolm2var.net.mac')");
    EXPECT_EQ(script.run("return type(m.get())"), "nil") << "a null value reads nil";
}

TEST_F(ZxLibrary, AnObjectOfAnIdentifierOutlivesTheScriptThatMadeTheNewest) {
    addVirtual("calc", "power", Common::VAR2_UINT16);
    Script b("b");
    b.context().getTolm2Variable("calc", "power");
    b.run("v = zx.get('lua.tolm2var.calc.power')");
    {
        Script a("a"); // the newest object of the identifier is a's
        a.context().getTolm2Variable("calc", "power");
        EXPECT_EQ(a.run("return tostring(zx.get('lua.tolm2var.calc.power').set(7))"), "true");
        EXPECT_EQ(b.run("return v.get()"), "7");
    }
    EXPECT_EQ(b.run("return v.get()"), "7") << "b's own object answers once a's is gone";
    b.thread.reset();
    Script c("c");
    EXPECT_NE(c.run("return zx.get('lua.tolm2var.calc.power')").find("Zumlex Objet non trouvé"), std::string::npos);
}

} // namespace

} // namespace zx_library_test
