#include "devices/config/ScriptConfig.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigFile.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace script_config_test {

namespace {

using platform::ConfigFile;
using platform::ScriptConfig;
using platform::ScriptFields;
using tolmtest::TempDir;

using Entry = std::tuple<std::string, bool, std::string>;

std::unique_ptr<ScriptConfig> List(const std::vector<Entry>& entries) {
    auto list = std::make_unique<ScriptConfig>();
    for (const auto& [file, enable, args] : entries)
        list->m_scripts.push_back(std::make_shared<ScriptFields>(file, enable, args));
    return list;
}

std::vector<Entry> Entries(const ScriptConfig& list) {
    std::vector<Entry> entries;
    for (const auto& entry : list.m_scripts)
        entries.emplace_back(entry->m_scriptFilename, entry->m_enable, entry->m_args);
    return entries;
}

TEST(ScriptConfig, EqualityAndEquivalence) {
    const Entry a{"a.lua", true, "x"};
    const Entry b{"b.lua", false, ""};
    struct Case {
        std::vector<Entry> left;
        std::vector<Entry> right;
        bool equal;
        bool equivalent;
    };
    const std::vector<Case> cases = {
        {{}, {}, true, true},
        {{a, b}, {a, b}, true, true},
        {{a, b}, {b, a}, false, true},
        {{a, a, b}, {a, b, b}, false, false},
        {{a}, {a, b}, false, false},
        {{a}, {{"a.lua", true, "x "}}, false, false},
        {{a}, {{"a.lua", false, "x"}}, false, false},
        {{a}, {{"A.lua", true, "x"}}, false, false},
    };
    for (const Case& c : cases) {
        auto left = List(c.left);
        auto right = List(c.right);
        EXPECT_EQ(c.equal, *left == *right) << c.left.size() << "/" << c.right.size();
        EXPECT_EQ(c.equal, *right == *left);
        EXPECT_EQ(c.equivalent, left->isEquivalent(*right)) << c.left.size() << "/" << c.right.size();
        EXPECT_EQ(c.equivalent, right->isEquivalent(*left));
    }
}

TEST(ScriptConfig, JsonFormAndDeepCopy) {
    auto list = List({{"a.lua", true, "--fast"}, {"b.luax", false, ""}});
    EXPECT_EQ("scripts", list->getConfigName());
    const std::string json = list->toJson();
    EXPECT_EQ(
        R"({"scripts":[{"args":"--fast","enable":true,"scriptFilename":"a.lua"},{"args":"","enable":false,"scriptFilename":"b.luax"}]})",
        json);
    ScriptConfig read;
    EXPECT_EQ("", read.fromJson(json));
    EXPECT_TRUE(read == *list);
    EXPECT_EQ(R"({"scripts":null})", ScriptConfig().toJson());
    EXPECT_EQ("Not an array", read.fromJson(R"({"scripts":{}})"));
    EXPECT_TRUE(read.m_scripts.empty());

    ScriptConfig copy;
    copy.copyFrom(*list);
    EXPECT_TRUE(copy == *list);
    EXPECT_NE(copy.m_scripts[0], list->m_scripts[0]);
    list->m_scripts[0]->m_args = "changed";
    EXPECT_EQ("--fast", copy.m_scripts[0]->m_args);
}

TEST(ScriptConfig, ScriptFileNames) {
    struct Case {
        std::string name;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a.lua", true},   {"x.luax", true},    {"y.luaw", true},     {"my script.lua", false},
        {" .lua", false},  {"e v.lua", false},  {"a:b.lua", false},   {"%2e%2e%2fx.lua", false},
        {"a.b.lua", true}, {"_m-1.lua", true},  {"a..lua", false},    {"a\\b.lua", false},
        {"\xc3\xa9.lua", false}, {std::string(128, 'n') + ".lua", true}, {std::string(129, 'n') + ".lua", false},
        {"", false},       {".lua", false},     {"a.txt", false},     {"a.lua.bak", false},
        {"a.LUA", false},  {"../a.lua", false}, {"dir/a.lua", false}, {"../config/config.json", false},
        {"-a.lua", false}, {"a\n.lua", false},  {"a.luaxx", false},   {"lua", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, ScriptFields::isValidScriptFileName(c.name)) << c.name;
    EXPECT_TRUE(ScriptFields::isValidScriptArgs("a b\tc"));
    EXPECT_FALSE(ScriptFields::isValidScriptArgs("a\rb"));
    EXPECT_FALSE(ScriptFields::isValidScriptArgs("a\nb"));
}

TEST(ScriptConfig, V1FileLines) {
    TempDir dir;
    auto write = [&](ScriptConfig& list) {
        auto tree = std::make_shared<UtilsCpp::JsonVal>();
        list.saveV1Config(nullptr, tree);
        ConfigFile::convertJonValToV1IniFile(nullptr, tree, dir.path(), "ZVN1_scl.ini");
        return TempDir::read(dir.file("ZVN1_scl.ini"));
    };
    ScriptConfig empty;
    EXPECT_EQ("", write(empty));

    auto two = List({{"a.lua", true, " -v "}, {"b.luaw", false, ""}});
    EXPECT_EQ("SCRIPT_Args[0]= -v \nSCRIPT_Enable[0]=1\nSCRIPT_File[0]=a.lua\n"
              "SCRIPT_Args[1]=\nSCRIPT_Enable[1]=0\nSCRIPT_File[1]=b.luaw\n",
              write(*two));

    // Written, then read back: the same list, but for the blanks around the arguments.
    auto status = std::make_shared<tolmtest::RecordingStatusLog>();
    auto connection = std::make_shared<tolmtest::OfflineConnection>(status);
    ScriptConfig back;
    EXPECT_TRUE(
        back.loadV1Config(connection, ConfigFile::convertV1IniFileToJsonVal(nullptr, dir.file("ZVN1_scl.ini"))));
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, "-v"}, {"b.luaw", false, ""}}), Entries(back));

    // A line break inside a value never reaches the file as a line of its own.
    auto injected = List({{"a.lua", true, "x\nSCRIPT_File[9]=evil.lua"}});
    EXPECT_EQ("SCRIPT_Args[0]=x SCRIPT_File[9]=evil.lua\nSCRIPT_Enable[0]=1\nSCRIPT_File[0]=a.lua\n", write(*injected));
}

class ScriptLines : public testing::Test {
protected:
    bool read(const std::string& ini) {
        list = std::make_unique<ScriptConfig>();
        status->clear();
        std::istringstream in(ini);
        return list->loadV1Config(connection, ConfigFile::convertV1IniStreamToJsonVal(nullptr, in));
    }

    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    std::shared_ptr<platform::FtpConnection> connection = std::make_shared<tolmtest::OfflineConnection>(status);
    std::unique_ptr<ScriptConfig> list;
};

TEST_F(ScriptLines, EnableTexts) {
    struct Case {
        std::string line; // the Enable line, or none
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"SCRIPT_Enable[0]=\n", true},
        {"SCRIPT_Enable[0]=1\n", true},
        {"SCRIPT_Enable[0]=  1\n", true}, // the reader trims the line, not the value after "="
        {"SCRIPT_Enable[0]=true\n", true},
        {"SCRIPT_Enable[0]=0\n", false},
        {"SCRIPT_Enable[0]=false\n", false},
        {"SCRIPT_Enable[0]=2\n", false},
        {"SCRIPT_Enable[0]=yes\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(read("SCRIPT_File[0]=a.lua\n" + c.line)) << c.line;
        ASSERT_EQ(1u, list->m_scripts.size()) << c.line;
        EXPECT_EQ(c.enabled, list->m_scripts[0]->m_enable) << c.line;
    }
}

TEST_F(ScriptLines, ArgumentsAreTrimmedAndKeptOnOneLine) {
    EXPECT_TRUE(read("SCRIPT_File[0]=a.lua\nSCRIPT_Args[0]=\t x  y \t\n"));
    EXPECT_EQ("x  y", list->m_scripts[0]->m_args);
    EXPECT_TRUE(read("SCRIPT_File[0]=a.lua\nSCRIPT_Args[0]=x\ry\nSCRIPT_File[1]=b.lua\n"));
    EXPECT_EQ((std::vector<Entry>{{"b.lua", true, ""}}), Entries(*list));
    EXPECT_EQ(1u, status->count("SCRIPT_Args[0] : Invalid script arguments for a.lua"));
    EXPECT_FALSE(status->contains("x?y")) << "arguments are not logged";
}

TEST_F(ScriptLines, BadFileNamesAreRefusedOneByOneAndTheOthersTaken) {
    struct Case {
        std::string ini;
        std::vector<Entry> entries;
        std::string logged; // the one refusal, logged once
    };
    const std::vector<Case> cases = {
        {"SCRIPT_File[0]=a.lua\nSCRIPT_File[2]=c.lua\n",
         {{"a.lua", true, ""}, {"c.lua", true, ""}},
         "SCRIPT_File[1] : Invalid script file name : "},
        {"SCRIPT_Args[0]=x\nSCRIPT_Enable[0]=1\n", {}, "SCRIPT_File[0] : Invalid script file name : "},
        {"SCRIPT_File[0]=../config/config.json\nSCRIPT_File[1]=b.lua\n",
         {{"b.lua", true, ""}},
         "SCRIPT_File[0] : Invalid script file name : ../config/config.json"},
        {"SCRIPT_File[0]=notes.txt\n", {}, "notes.txt"},
        {"SCRIPT_File[0]=a.lua\nSCRIPT_File[0]=b.lua\n", {{"b.lua", true, ""}}, ""},
        {"SCRIPT_File=a.lua\nSCRIPT_Enable=1\n", {}, ""},
        {"LOG_Level=3\n", {}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(read(c.ini)) << c.ini;
        EXPECT_EQ(c.entries, Entries(*list)) << c.ini;
        if (!c.logged.empty()) {
            EXPECT_EQ(1u, status->count(c.logged)) << c.ini;
        }
    }
}

} // namespace

} // namespace script_config_test
