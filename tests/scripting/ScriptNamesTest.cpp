// Script names from file names, and which file names from outside may be script files.
#include "scripting/ScriptNames.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Exceptions.h"

#include <gtest/gtest.h>

namespace script_names_test {

namespace {

TEST(ScriptNamesTest, NameIsTheFileNameWithoutItsLastSuffix) {
    struct Case {
        const char* file;
        const char* name;
    } cases[] = {
        {"meter.lua", "meter"}, {"meter.luax", "meter"}, {"a.b.lua", "a.b"},     {".lua", ".lua"},
        {"plain", "plain"},     {"dir/x.lua", "dir/x"},  {"dir.d/x", "dir.d/x"}, {"dir/.x", "dir/.x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LuaMod::scriptIndexForFileName(c.file), c.name) << c.file;
    EXPECT_THROW(LuaMod::scriptIndexForFileName(""), UtilsCpp::InvalidArgumentException);
    try {
        LuaMod::scriptIndexForFileName(std::string(300, 'a') + ".lua");
        ADD_FAILURE() << "a 300-byte name was taken";
    } catch (const UtilsCpp::SystemException& e) {
        EXPECT_EQ(e.GetCode(), EWBUF2SHORT);
    }
}

TEST(ScriptNamesTest, OnlyPlainNamesWithAScriptSuffixAreScriptFiles) {
    struct Case {
        const char* file;
        bool script;
    } cases[] = {
        {"meter.lua", true},    {"meter.luax", true}, {"meter.luaw", true}, {"b.LUA", false}, {"a.txt", false},
        {".hidden.lua", false}, {"../up.lua", false}, {"dir/x.lua", false}, {"..lua", false}, {"-opt.lua", false},
        {"lua", false},         {"x.lua.bak", false}, {"tab\t.lua", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LuaMod::isScriptFileName(c.file), c.script) << c.file;
    EXPECT_TRUE(LuaMod::isEncipheredScript("_tools.luaw"));
    EXPECT_FALSE(LuaMod::isEncipheredScript("_tools.lua"));
}

} // namespace

} // namespace script_names_test
