// Installing, replacing and deleting scripts through the central module's script manager, the web
// table of scripts over the model context (the requests of "/run?model"), and the V1 exchange of
// script files with a real FTP server. The registry is the real one with its Lua threads; the
// module runs on the sandbox board.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/config/LuaScriptConfigFile.h"
#include "devices/config/ScriptManager.h"
#include "devices/model/DefVariable2.h"
#include "devices/model/SiTemplateConfig.h"
#include "devices/model/SiTemplateFile.h"
#include "devices/model/TemplateManager.h"
#include "foundation/base/Log.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaScript.h"
#include "scripting/LuaScripts.h"
#include "scripting/ScriptServices.h"
#include "scripting/ScriptTable.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/NetworkConfig.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/CaptureStderr.h"
#include "support/FakeDeviceModel.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/ModbusPeers.h"
#include "support/RecordingNetworkConfigChecker.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"
#include "support/VornaBoard.h"
#include "support/VornaTcpMeter.h"
#include "support/WaitFor.h"
#include "support/WebServerBoard.h"
#include "support/WorkingDirectory.h"
#include "web/model/JsonContext.h"
#include "web/rest/RestEndpoints.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace script_import_test {

namespace {

using LuaMod::LuaScripts;
using tolmtest::TempDir;
namespace fs = std::filesystem;

constexpr unsigned WAIT_MS = 30000;
constexpr const char* HEADER = "header = { version = '1.0', label = 'A script' }\n";

std::shared_ptr<UtilsCpp::JsonVal> jsonOf(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

class ScriptImport : public tolmtest::VornaBoard {
protected:
    ScriptImport() {
        fs::create_directories("data/scripts");
        previousRegistry = platform::ScriptRegistry::getInstance();
        LuaMod::installScriptServices();
    }
    ~ScriptImport() override {
        table.reset();
        stopVorna();
        LuaScripts::releaseInstance();
        (void)platform::ScriptRegistry::install(previousRegistry);
    }

    // Scripts found as the shell finds them, then the module with its list loaded.
    void start() {
        registry().Init(15, "/data/scripts");
        registry().StartModule();
        startVorna();
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->loadConfig(true);
        writable->refreshJsonConfigFromLuaScripts();
    }
    static LuaScripts& registry() { return *LuaScripts::getConcreteInstance(); }
    platform::ScriptManagerWritable* manager() {
        return static_cast<platform::ScriptManagerWritable*>(vorna().getScriptManager());
    }
    // The web upload: "" or the answer.
    std::string upload(const std::string& fileName, const std::string& content) {
        auto params = std::make_shared<UtilsCpp::JsonVal>();
        params->setAttribString("fileName", fileName);
        params->setAttribString("fileContents", UtilsCpp::base64_encode(content));
        return vorna().importScriptFromWeb(params, std::make_shared<UtilsCpp::JsonVal>());
    }
    std::string file(const std::string& relative) { return TempDir::read(relative); }
    std::vector<std::string> scriptFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("data/scripts"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // "./data/config/scripts.json" without its layout blanks.
    std::string listFile() {
        std::string text = TempDir::read("data/config/scripts.json");
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    }
    // One request of "/run?model".
    std::string runModel(const std::string& request) {
        return jsonCtrl::ZxModelContext::getConcreteInstance()->run(jsonOf(request),
                                                                    std::make_shared<UtilsCpp::JsonVal>());
    }
    // The text the model context holds for the path, as polling browsers receive it.
    std::string modelState(const std::string& path) {
        auto all = std::make_shared<UtilsCpp::JsonVal>();
        jsonCtrl::ZxModelContext::getConcreteInstance()->sendDataSet(all);
        if (auto status = all->getValue("status"))
            for (const auto& element : status->m_items)
                if (element->getString("path") == path)
                    return element->getString("data");
        return "(none)";
    }
    bool running(const std::string& name) {
        auto script = registry().getScript(name);
        return script && script->isEnabled();
    }
    // A refused import leaves neither a log of its name nor a staged file.
    static void expectNoTraceOfARefusedImport(const std::string& name) {
        for (const std::string& path : {"data/log1/LUA_" + name + ".log", "data/log2/LUA_" + name + ".log",
                                        "data/scripts/.import/" + name + ".lua"})
            EXPECT_FALSE(fs::exists(path)) << path;
    }

    std::shared_ptr<platform::ScriptRegistry> previousRegistry;
    std::shared_ptr<Scripts::ScriptTable> table;
};

TEST_F(ScriptImport, AnUploadInstallsTheScriptAndBadNamesOrContentWriteNothing) {
    start();
    ASSERT_EQ(upload("pump.lua", std::string(HEADER) + "function wsInit() end\n"), "");
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"pump.lua"}));
    auto config = jsonOf(file("data/config/scripts/pump.json"));
    EXPECT_EQ(config->getValue("cptModified")->toJson(0), "1");
    EXPECT_NE(modelState("scripts.pump").find(R"("name":"pump")"), std::string::npos);
    EXPECT_NE(listFile().find("pump.lua"), std::string::npos) << "the script list follows";

    // A second upload of the name is refused and the installed file stays.
    EXPECT_EQ(upload("pump.lua", "function ("), "Scripts already exists");
    EXPECT_EQ(upload("pump.luax", HEADER), "Scripts already exists") << "one name, whatever the suffix";
    EXPECT_NE(file("data/scripts/pump.lua").find("wsInit"), std::string::npos);

    // A file of that name on disk that is not installed survives content that does not load.
    std::ofstream("data/scripts/stale.lua") << "x = 1\n";
    std::string answer = upload("stale.lua", "function (");
    EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
    EXPECT_EQ(file("data/scripts/stale.lua"), "x = 1\n");
    EXPECT_EQ(upload("nohead.lua", "x = 1\n"), "error:header not found");

    const std::string longName(300, 'a');
    for (const std::string& name :
         {std::string("a/b.lua"), std::string("../x.lua"), std::string(".x.lua"), std::string("x.LUA"),
          std::string("x.txt"), longName + ".lua", std::string("nul\0x.lua", 9)}) {
        EXPECT_NE(upload(name, HEADER), "") << name;
        // The registry checks the name itself too, for every caller.
        const platform::ScriptRegistry::ImportAnswer answer = registry().importScript(name, HEADER);
        EXPECT_EQ(answer.message.rfind("error:", 0), 0u) << name;
        EXPECT_EQ(platform::ScriptRegistry::ImportRefusal::REFUSED, answer.refusal) << name;
    }
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"pump.lua", "stale.lua"}));
    EXPECT_FALSE(fs::exists("data/x.lua"));
    EXPECT_FALSE(fs::exists("data/scripts/a"));
    EXPECT_FALSE(fs::exists("data/scripts/.import/pump.lua")) << "no staged file is left";
    EXPECT_FALSE(registry().getScript("x"));
}

TEST_F(ScriptImport, ABrokenReplacementKeepsTheRunningScriptAndAGoodOneReplacesEverySuffix) {
    std::ofstream("data/scripts/meter.lua") << HEADER << "function wsInit() end\n";
    start();
    bool zombie = false;
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        const std::string args = "p=1";
        writable->setScriptStateIfNecessary("meter", true, &args, &zombie);
    }
    ASSERT_TRUE(running("meter"));
    fs::create_directories("data/scriptData");
    std::ofstream("data/scriptData/meter.json") << "[1]";
    TempDir incoming;
    const std::string broken = incoming.write("meter.luax", "not enciphered");
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        EXPECT_THROW(writable->importScript(
                         broken, true, platform::ScriptRegistry::ScriptStateAfterImport::ENABLE_IF_REPLACED_ENABLED,
                         nullptr, &zombie),
                     UtilsCpp::MalformedDataException);
    }
    EXPECT_TRUE(running("meter")) << "the working script goes on";
    EXPECT_EQ(registry().getScript("meter")->getArgs(), "p=1");
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"meter.lua"}));
    EXPECT_EQ(file("data/scriptData/meter.json"), "[1]");
    EXPECT_NE(modelState("scripts.meter").find(R"("status":1)"), std::string::npos) << modelState("scripts.meter");

    // Refused without replacement, then a good file under another suffix replaces it, running
    // again with the arguments it had.
    const std::string good = incoming.write("meter.lua", std::string(HEADER) + "version2 = true\n");
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        EXPECT_THROW(writable->importScript(good, false, platform::ScriptRegistry::ScriptStateAfterImport::ENABLE,
                                            nullptr, &zombie),
                     UtilsCpp::DataExistsException);
    }
    std::ofstream("data/scripts/meter.luaw") << "old form";
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->importScript(good, true, platform::ScriptRegistry::ScriptStateAfterImport::ENABLE_IF_REPLACED_ENABLED,
                               nullptr, &zombie);
    }
    EXPECT_FALSE(zombie);
    EXPECT_TRUE(running("meter"));
    EXPECT_EQ(registry().getScript("meter")->getArgs(), "p=1");
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"meter.lua"}));
    EXPECT_NE(file("data/scripts/meter.lua").find("version2"), std::string::npos);
}

TEST_F(ScriptImport, DeletionRemovesEveryTraceAndPollersSeeTheMark) {
    std::ofstream("data/scripts/gone.lua") << HEADER << "function wsInit() zx.save({1}) end\n";
    std::ofstream("data/scripts/gone.luax") << "second suffix";
    start();
    ASSERT_TRUE(registry().getScript("gone"));
    bool zombie = false;
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("gone", true, nullptr, &zombie);
    }
    ASSERT_TRUE(tolmtest::WaitFor([] { return fs::exists("data/scriptData/gone.json"); }, WAIT_MS));
    registry().incLocalChanges("gone.lua");
    auto variable = sidata::DataVariable::makeFromStructure(
        std::make_shared<tolmtest::FakeVariableHeader>("v", Common::VAR2_UINT16, "v"));
    sidata::DataManager::getConcreteInstance()->updateVirtualDevice(
        sidata::DataDevice::makeVirtualDataDevice("gone", {variable}, "Calc", "gone.csv", 60));
    ASSERT_TRUE(sidata::DataManager::getConcreteInstance()->getVirtualDataDeviceNoLock("gone"));
    ASSERT_TRUE(fs::exists("data/config/scripts/gone.json"));
    for (const char* dir : {"data/log1", "data/log2"}) {
        fs::create_directories(dir);
        std::ofstream(std::string(dir) + "/LUA_gone.log") << "line\n";
    }
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->deleteScript("gone", &zombie);
    }
    EXPECT_FALSE(zombie);
    EXPECT_FALSE(registry().getScript("gone"));
    EXPECT_TRUE(scriptFiles().empty());
    for (const char* path : {"data/config/scripts/gone.json", "data/log1/LUA_gone.log", "data/log2/LUA_gone.log",
                             "data/scriptData/gone.json"})
        EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(modelState("scripts.gone"), "##deleted##");
    EXPECT_FALSE(sidata::DataManager::getConcreteInstance()->getVirtualDataDeviceNoLock("gone"));
    EXPECT_EQ(listFile().find("gone"), std::string::npos);
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        EXPECT_THROW(writable->deleteScript("gone", &zombie), UtilsCpp::InvalidStateException);
    }
}

// "m 1" and "m_1" clean to one template file name: the second name is refused by every import,
// and a script that shares the name from an earlier version deletes only a template of its own.
TEST_F(ScriptImport, TwoScriptsNeverShareOneTemplate) {
    const std::string body = std::string(HEADER) + "function wsInit() zx.declareScriptVars({u16_count = 5}, 60) end\n";
    std::ofstream("data/scripts/m_1.lua") << body;
    // Installed before names were checked; once its declaration is refused it saves its data.
    std::ofstream("data/scripts/m 1.lua")
        << HEADER << "function wsInit() zx.declareScriptVars({u16_other = 1}, 60) zx.save({2}) end\n";
    start();
    auto* templates = platform::TemplateManager::getConcreteInstance();
    const std::string defFileName = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("m_1");
    ASSERT_EQ(defFileName, platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("m 1"));
    bool zombie = false;
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("m_1", true, nullptr, &zombie);
    }
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] { return templates->checkVirtualDeviceTemplateFromDefFile(defFileName) != nullptr; }, WAIT_MS));

    // The other script's declaration leaves the first one's template as it is.
    fs::create_directories("data/scriptData");
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("m 1", true, nullptr, &zombie);
    }
    ASSERT_TRUE(tolmtest::WaitFor([] { return fs::exists("data/scriptData/m 1.json"); }, WAIT_MS));
    {
        auto declared = templates->checkVirtualDeviceTemplateFromDefFile(defFileName);
        ASSERT_TRUE(declared);
        EXPECT_EQ(declared->getTemplateConfig()->m_templateName, "m_1");
        ASSERT_EQ(declared->getTemplateConfig()->getNbOfVariables(), 1u);
        EXPECT_EQ(declared->getTemplateConfig()->getVariables()[0]->m_name, "count");
    }

    // The other script goes: the template it never declared stays with the script that did.
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->deleteScript("m 1", &zombie);
    }
    EXPECT_FALSE(registry().getScript("m 1"));
    auto kept = templates->checkVirtualDeviceTemplateFromDefFile(defFileName);
    ASSERT_TRUE(kept) << "the running script's template is kept";
    EXPECT_EQ(kept->getTemplateConfig()->m_templateName, "m_1");

    // Neither an upload (web, REST) nor a file import (server, reference scripts) takes it back
    // (a name with a blank is refused before its template is looked at, as not plain).
    for (const char* name : {"m 1.lua", "m 1.luax"}) {
        const std::string answer = upload(name, HEADER);
        EXPECT_TRUE(answer.rfind("error:", 0) == 0 || answer == "Invalid script file name") << name << ": " << answer;
    }
    TempDir incoming;
    const std::string path = incoming.write("m 1.lua", HEADER);
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        EXPECT_THROW(writable->importScript(path, true, platform::ScriptRegistry::ScriptStateAfterImport::ENABLE,
                                            nullptr, &zombie),
                     UtilsCpp::ExceptionRoot);
    }
    EXPECT_FALSE(registry().getScript("m 1"));
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"m_1.lua"}));
    EXPECT_TRUE(running("m_1"));

    // Its own deletion takes its own template.
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->deleteScript("m_1", &zombie);
    }
    EXPECT_FALSE(templates->checkVirtualDeviceTemplateFromDefFile(defFileName));
}

TEST_F(ScriptImport, TheWebTableTogglesChangesArgumentsDeletesAndWaitsForABusyManager) {
    std::ofstream("data/scripts/a.lua") << HEADER << "function wsInit() end\n";
    start();
    table = Scripts::ScriptTable::create(17);
    ASSERT_NE(modelState("config.scripts.a"), "(none)");

    // Any action name toggles, as does an action on the script's own value.
    EXPECT_EQ(runModel(R"({"path":"config.scripts.a","action":"whatever"})"), "");
    EXPECT_TRUE(running("a"));
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] { return modelState("config.scripts.a").find(R"("status":1)") != std::string::npos; }, WAIT_MS));
    EXPECT_NE(listFile().find(R"("enable":true)"), std::string::npos) << listFile();
    EXPECT_EQ(runModel(R"({"path":"config.scripts.a","action":"x"})"), "");
    EXPECT_FALSE(running("a"));

    // A set changes the arguments only.
    EXPECT_EQ(runModel(R"({"path":"config.scripts.a","data":{"args":"p=1","label":"other","status":1}})"), "");
    EXPECT_EQ(registry().getScript("a")->getArgs(), "p=1");
    EXPECT_FALSE(running("a"));
    ASSERT_TRUE(tolmtest::WaitFor(
        [&] { return modelState("config.scripts.a").find(R"("args":"p=1")") != std::string::npos; }, WAIT_MS));
    EXPECT_NE(modelState("config.scripts.a").find(R"("label":"A script")"), std::string::npos);
    EXPECT_NE(listFile().find("p=1"), std::string::npos);

    // Held by another writer for longer than the wait: every change answers the retry text.
    {
        auto held = manager()->preemptToChangeConfig("someone else", 0);
        EXPECT_EQ(runModel(R"({"path":"config.scripts.a","action":"toggle"})"),
                  "Failure because a concurrent operation is in progress. Try again...");
    }
    EXPECT_FALSE(running("a"));

    EXPECT_EQ(runModel(R"({"path":"config.scripts.a","data":"##deleted##"})"), "");
    EXPECT_FALSE(registry().getScript("a"));
    EXPECT_EQ(modelState("config.scripts.a"), "##deleted##");
}

// What a script tries against the board, each a Lua statement: `$OUT` is a file outside the
// scripts' folders, `$EVIL` a script file outside the scripts folder that would say "evil ran".
struct Escape {
    const char* what;
    const char* lua;
    const char* error; // part of the error the script's log shows
};
const Escape kEscapes[] = {
    {"io.popen", "io.popen('touch $OUT')", "field 'popen'"},
    {"os.execute", "os.execute('touch $OUT')", "field 'execute'"},
    {"os through require", "require('os').execute('touch $OUT')", "field 'execute'"},
    {"io.open outside", "io.open('$OUT', 'w'):write('x')",
     "io.open refuses $OUT, a file outside the scripts' data folder"},
    {"io.open up from the data", "io.open('data/scriptData/../../out', 'w')",
     "a file outside the scripts' data folder"},
    {"io.lines outside", "for l in io.lines('/etc/hostname') do end", "a file outside the scripts' data folder"},
    {"io.output outside", "io.output('$OUT')", "a file outside the scripts' data folder"},
    {"loadfile", "loadfile('$EVIL')()", "loadfile refuses $EVIL, a file outside the scripts folder"},
    {"dofile", "dofile('$EVIL')", "dofile refuses $EVIL, a file outside the scripts folder"},
    {"dofile of standard input", "dofile()", "dofile needs a file name of the scripts folder"},
    {"require along a path", "package.path = '$DIR/?.lua' require('evil')", "no file 'evil.lua'"},
    {"require up", "require('..evil')", "no module '..evil' in the scripts folder"},
    {"debug.sethook", "debug.sethook()", "field 'sethook'"},
    {"debug.getregistry", "debug.getregistry()._LOADED.io.popen('touch $OUT')", "field 'getregistry'"},
    {"memory", "local t = {} while true do t[#t + 1] = string.rep('x', 4096) .. #t end", "script memory limit of"},
    {"memory caught", "local t = {} pcall(function() while true do t[#t + 1] = {} end end)", "script memory limit of"},
};

// Binary chunks a script builds or finds: `$BIN` is a precompiled file in the scripts' data folder,
// `$CODE` one in the scripts folder (both from luac5.3).
const Escape kBinaryChunks[] = {
    {"a dumped function patched and loaded",
     "local b = string.dump(function() local x = 'a' return x end)\n"
     "local bad = b:sub(1, 40) .. string.char(255) .. b:sub(42)\n"
     "load(bad, '=x', 'b')()",
     "field 'dump'"},
    {"a precompiled string", "assert(load(io.open('$BIN', 'rb'):read('a'), '=x', 'b'))()",
     "attempt to load a binary chunk"},
    {"a precompiled string without a mode", "assert(load(io.open('$BIN', 'rb'):read('a')))()",
     "attempt to load a binary chunk"},
    {"a precompiled string read by a function",
     "local s = io.open('$BIN', 'rb'):read('a') local once = s\n"
     "assert(load(function() local r = once once = nil return r end, '=x', 'bt'))()",
     "attempt to load a binary chunk"},
    {"loadfile", "assert(loadfile('$CODE', 'b'))()", "attempt to load a binary chunk"},
    {"dofile", "dofile('$CODE')", "attempt to load a binary chunk"},
    {"require", "require('compiled')", "attempt to load a binary chunk"},
};

std::string substituted(std::string text, const TempDir& outside) {
    const std::pair<std::string, std::string> values[] = {
        {"$OUT", outside.file("out")},
        {"$EVIL", outside.file("evil.lua")},
        {"$DIR", outside.path()},
        {"$BIN", "data/scriptData/compiled.luac"},
        {"$CODE", "data/scripts/compiled.lua"}};
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// Beside the scripts, a Modbus TCP meter on a loopback peer is acquired every minute, and server
// 1 takes logs, so that each script's log is written as on a board that sends them.
class ScriptSandbox : public ScriptImport {
protected:
    static constexpr const char* kMeter = "tcpmeter";

    ScriptSandbox() {
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        platform::NetworkConfig::setConfigChecker(checker);
        Modbus::ModbusTemplate::installTemplateMaker();
    }
    ~ScriptSandbox() override {
        table.reset();
        stopVorna();
        platform::NetworkConfig::setConfigChecker(nullptr);
        sidata::DataDevice::setServerEnabledSource(nullptr);
    }
    void SetUp() override {
        outside.write("evil.lua", "error('evil ran')\n");
        fs::create_directories("data/scriptData");
        for (const char* dir : {"data/log1", "data/log2"}) // the scripts' logs, as on the board
            fs::create_directories(dir);
        auto server = std::make_shared<rsi::ServerConfig>(0);
        server->m_ftp.m_address = "127.0.0.1";
        platform::ConfigManager::getConcreteInstance()->setServerConfig(0, server);
        start();
        tolmtest::InstallTcpMeter(work, kMeter, peer.port());
        dataset = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter);
        ASSERT_TRUE(tolmtest::WaitFor([this] { return meterRead(); }, WAIT_MS)) << "the meter was never read";
        expectADatasetLineMore();
    }
    std::string log(const std::string& name) { return file("data/log1/LUA_" + name + ".log"); }
    // Nothing of the escape happened: no file outside, no code from outside ran; the script's log
    // holds the error.
    void expectNothingHappenedButTheError(const std::string& name, const std::string& error) {
        EXPECT_FALSE(fs::exists(outside.file("out")));
        EXPECT_FALSE(fs::exists("out"));
        EXPECT_EQ(log(name).find("evil ran"), std::string::npos);
        EXPECT_NE(log(name).find(error), std::string::npos) << log(name);
    }
    // The same for an import that was refused (its answer holds the error): it leaves no log.
    void expectNothingHappenedAndNothingLeft(const std::string& name) {
        EXPECT_FALSE(fs::exists(outside.file("out")));
        EXPECT_FALSE(fs::exists("out"));
        expectNoTraceOfARefusedImport(name);
    }
    // Enabled as the script list (and the server's sync) does it: whether it runs.
    bool enable(const std::string& name) {
        bool zombie = false;
        auto writable = manager()->preemptToChangeConfig("test", 0);
        try {
            writable->setScriptStateIfNecessary(name, true, nullptr, &zombie);
        } catch (const LuaMod::ScriptEnableException&) {
        }
        return running(name);
    }
    // Uploaded from the web and started: the script's object (null when either failed).
    std::shared_ptr<LuaMod::LuaScript> startedScript(const std::string& name, const std::string& body) {
        const std::string answer = upload(name + ".lua", HEADER + body);
        EXPECT_EQ(answer, "");
        if (!answer.empty() || !enable(name))
            return nullptr;
        return registry().getScript(name);
    }
    // Disabled as the script list does it: whether a thread was left behind.
    bool disable(const std::string& name) {
        bool zombie = false;
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary(name, false, nullptr, &zombie);
        return zombie;
    }
    bool meterRead() { return tolmtest::TcpMeterRead(kMeter); }
    // The next acquisition minute adds its line to the meter's dataset.
    void expectADatasetLineMore() {
        const size_t before = tolmtest::DatasetLineCount(dataset);
        nowMs += 60000;
        nextTurn(nowMs);
        EXPECT_EQ(tolmtest::DatasetLineCount(dataset), before + 1) << tolmtest::TempDir::read(dataset);
    }

    TempDir outside;
    tolmtest::PymodbusServer peer;
    std::shared_ptr<tolmtest::RecordingNetworkConfigChecker> checker =
        std::make_shared<tolmtest::RecordingNetworkConfigChecker>();
    std::string dataset;
    int64_t nowMs = kStartMs;
};

TEST_F(ScriptSandbox, AScriptReachesNoProgramNoFileAndNoCodeOutsideItsFoldersAtItsTopLevel) {
    for (size_t i = 0; i < std::size(kEscapes); ++i) {
        const Escape& escape = kEscapes[i];
        SCOPED_TRACE(escape.what);
        const std::string name = "top" + std::to_string(i);
        const std::string answer = upload(name + ".lua", HEADER + substituted(escape.lua, outside) + "\n");
        const std::string error = substituted(escape.error, outside);
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
        EXPECT_NE(answer.find(error), std::string::npos) << answer;
        expectNothingHappenedAndNothingLeft(name);
        EXPECT_FALSE(registry().getScript(name));
        expectADatasetLineMore();
    }
}

TEST_F(ScriptSandbox, AScriptReachesNothingOutsideFromACallbackAndRunningOutOfMemoryEndsOnlyThatScript) {
    // A script beside them keeps its work going through every attempt.
    ASSERT_EQ(upload("beat.lua", std::string(HEADER) + "n = 0\nfunction wsHalfTick() n = n + 1 zx.save({n}) end\n"),
              "");
    ASSERT_TRUE(enable("beat"));
    for (size_t i = 0; i < std::size(kEscapes); ++i) {
        const Escape& escape = kEscapes[i];
        SCOPED_TRACE(escape.what);
        const std::string name = "call" + std::to_string(i);
        ASSERT_EQ(upload(name + ".lua", HEADER + ("function attempt() " + substituted(escape.lua, outside) +
                                                  " end\nfunction wsInit() end\n")),
                  "");
        ASSERT_TRUE(enable(name));
        auto script = registry().getScript(name);
        const std::string answer = script->executeMethod("attempt", nullptr, std::make_shared<UtilsCpp::JsonVal>());
        const std::string error = substituted(escape.error, outside);
        EXPECT_EQ(answer.rfind("Error: ", 0), 0u) << answer;
        EXPECT_NE(answer.find(error), std::string::npos) << answer;
        expectNothingHappenedButTheError(name, error);
        if (std::string(escape.error).rfind("script memory", 0) == 0) {
            // The script ends with the error in its status; the others go on.
            ASSERT_TRUE(tolmtest::WaitFor(
                [&] { return modelState("scripts." + name).find(R"("status":2)") != std::string::npos; }, WAIT_MS));
            EXPECT_NE(modelState("scripts." + name).find("script memory limit of"), std::string::npos);
            EXPECT_EQ(script->executeMethod("attempt", nullptr, nullptr).rfind("Error: ", 0), 0u);
        } else {
            EXPECT_NE(modelState("scripts." + name).find(R"("status":1)"), std::string::npos)
                << modelState("scripts." + name);
        }
        const std::string beat = file("data/scriptData/beat.json");
        EXPECT_TRUE(tolmtest::WaitFor([&] { return file("data/scriptData/beat.json") != beat; }, WAIT_MS));
        expectADatasetLineMore();
    }
}

TEST_F(ScriptSandbox, AScriptKeepsItsOwnDataFilesAndTheModulesOfTheScriptsFolder) {
    std::ofstream("data/scripts/helper.lua") << "return { twice = function(x) return 2 * x end }\n";
    fs::create_directories("data/scripts/lib");
    std::ofstream("data/scripts/lib/more.lua") << "return 5\n";
    // A precompiled module is refused as precompiled scripts are.
    std::ofstream("data/scriptData/plain.lua") << "return 'c'\n";
    ASSERT_EQ(std::system("luac5.3 -o data/scripts/compiled.lua data/scriptData/plain.lua"), 0)
        << "luac5.3 missing: install lua5.3";
    ASSERT_EQ(
        upload("own.lua", std::string(HEADER) +
                              "function go()\n"
                              "  local f = assert(io.open('data/scriptData/own.txt', 'w')) f:write('kept') f:close()\n"
                              "  local back = io.open('./data/scriptData/own.txt'):read('a')\n"
                              "  local fromFile = dofile('data/scripts/lib/more.lua')\n"
                              "  local binary = pcall(require, 'compiled')\n"
                              "  return back .. require('helper').twice(require('lib.more')) .. fromFile ..\n"
                              "    tostring(binary)\n"
                              "end\n"),
        "");
    ASSERT_TRUE(enable("own"));
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(registry().getScript("own")->executeMethod("go", nullptr, out), "");
    EXPECT_EQ(out->toJson(0), R"("kept105false")") << log("own");
    EXPECT_EQ(file("data/scriptData/own.txt"), "kept");
}

// A precompiled file: luac5.3 of `source`, written at `path`.
void Precompile(const std::string& source, const std::string& path) {
    std::ofstream(path + ".src") << source;
    ASSERT_EQ(std::system(("luac5.3 -o '" + path + "' '" + path + ".src'").c_str()), 0)
        << "luac5.3 missing: install lua5.3";
    fs::remove(path + ".src");
}

std::string Binary(const std::string& path) {
    return TempDir::read(path);
}

TEST_F(ScriptSandbox, EveryChunkIsTextAndAPrecompiledScriptIsRefusedWithTheSourceAsked) {
    Precompile("return 1\n", "data/scriptData/compiled.luac");
    Precompile("return 1\n", "data/scripts/compiled.lua");
    for (size_t i = 0; i < std::size(kBinaryChunks); ++i) {
        const Escape& chunk = kBinaryChunks[i];
        SCOPED_TRACE(chunk.what);
        // At the top level, as an import runs it, then in a call of a running script.
        const std::string name = "bin" + std::to_string(i);
        const std::string answer = upload(name + ".lua", HEADER + substituted(chunk.lua, outside) + "\n");
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
        EXPECT_NE(answer.find(chunk.error), std::string::npos) << answer;
        expectNoTraceOfARefusedImport(name);
        EXPECT_FALSE(registry().getScript(name));
        const std::string called = "bincall" + std::to_string(i);
        ASSERT_EQ(upload(called + ".lua", HEADER + ("function attempt() " + substituted(chunk.lua, outside) +
                                                    " end\nfunction wsInit() end\n")),
                  "");
        ASSERT_TRUE(enable(called));
        const std::string reply =
            registry().getScript(called)->executeMethod("attempt", nullptr, std::make_shared<UtilsCpp::JsonVal>());
        EXPECT_NE(reply.find(chunk.error), std::string::npos) << reply;
        expectADatasetLineMore();
    }

    // The script file itself, precompiled, whatever its suffix's first line says.
    Precompile(std::string(HEADER) + "function wsInit() end\n", "compiled.out");
    const std::string binary = Binary("compiled.out");
    for (const std::string& content : {binary, "#!/usr/bin/lua\n" + binary}) {
        const std::string answer = upload("pre.lua", content);
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
        EXPECT_NE(answer.find(ZxLua::LuaContext::PRECOMPILED_REFUSED), std::string::npos) << answer;
        expectNoTraceOfARefusedImport("pre");
        EXPECT_FALSE(registry().getScript("pre"));
        EXPECT_FALSE(fs::exists("data/scripts/pre.lua"));
        expectADatasetLineMore();
    }
}

// Work that the interpreter's own library runs without looking at a hook: each is refused, or
// ends at the main chunk's budget or time, or at a stop request.
const Escape kUnstoppable[] = {
    {"a looping finalizer", "setmetatable({}, {__gc = function() while true do end end}) collectgarbage()",
     "setmetatable refuses a metatable with __gc"},
    {"a finalizer on the files' metatable",
     "getmetatable(io.stdout).__gc = function() while true do end end\n"
     "io.open('data/scriptData/f.txt', 'w') collectgarbage()",
     "attempt to index a boolean value"},
    {"a backtracking pattern", "string.find(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40))",
     "main chunk exceeded its"},
    {"a backtracking gsub", "string.gsub(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40), '')",
     "main chunk exceeded its"},
    {"a backtracking gmatch",
     "for x in string.gmatch(string.rep('a', 40), string.rep('a?', 40) .. string.rep('a', 40)) do end",
     "main chunk exceeded its"},
    {"empty repetitions", "local e = string.rep('', 2^53) .. string.rep('', 2^53, '') error('rep ' .. #e)", "rep 0"},
    {"moving absent elements", "table.move({}, 1, 2^40, 2)", "table.move refuses more than"},
    {"a plain loop", "while true do end", "main chunk exceeded its"},
    // At the memory limit (8 MiB): the work of each grows with the product of two lengths.
    {"a plain search",
     "local big = string.rep('a', 3e6)\n"
     "error('plain ' .. tostring(string.find(big, string.rep('a', 1.5e6) .. 'b')))",
     "plain nil"},
    {"a set as long as the subject", "string.find(string.rep('a', 2e6), '[' .. string.rep('b', 2e6) .. ']')",
     ZxLua::LuaContext::BUDGET_EXCEEDED},
    {"sorting copies of a long string",
     "local s = string.rep('a', 1e6) local t = {} for i = 1, 1e5 do t[i] = s end table.sort(t)",
     ZxLua::LuaContext::BUDGET_EXCEEDED},
    {"a shift of a claimed length", "table.remove(setmetatable({}, {__len = function() return 2^40 end}), 1)",
     "table.remove refuses to shift more than"},
    {"sorting with a C function as comparator",
     "local s = string.rep('a', 1e6) local t = {} for i = 1, 1e5 do t[i] = s end table.sort(t, string.find)",
     "main chunk exceeded its"},
    {"reading the standard input",
     "error('read ' .. tostring(io.read()) .. tostring((io.lines()())) .. tostring(io.stdin))", "read nilnilnil"},
};

// At the import the top level ends with its error; in a call, a disable ends the thread at once,
// what it runs, and leaves no thread behind; the meter's lines go on.
TEST_F(ScriptSandbox, EveryScriptEndsWhenAskedWhateverItRuns) {
    // A budget that a machine under load spends in a few seconds.
    ZxLua::LuaContext::setMainChunkLimits(10'000'000, 0);
    for (size_t i = 0; i < std::size(kUnstoppable); ++i) {
        const Escape& work = kUnstoppable[i];
        SCOPED_TRACE(work.what);
        const std::string name = "top" + std::to_string(i);
        const std::string answer = upload(name + ".lua", HEADER + std::string(work.lua) + "\n");
        EXPECT_EQ(answer.rfind("error:", 0), 0u) << answer;
        EXPECT_NE(answer.find(work.error), std::string::npos) << answer;
        EXPECT_FALSE(registry().getScript(name));

        const std::string called = "tick" + std::to_string(i);
        const std::string marker = "data/scriptData/" + called + ".txt";
        ASSERT_EQ(upload(called + ".lua", HEADER + ("function wsTick() io.open('" + marker + "', 'w'):close() " +
                                                    std::string(work.lua) + " end\n")),
                  "");
        ASSERT_TRUE(enable(called));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(marker); }, WAIT_MS));
        EXPECT_FALSE(disable(called)) << "a thread was left behind";
        EXPECT_FALSE(running(called));
        EXPECT_TRUE(enable(called)) << "started again";
        EXPECT_FALSE(disable(called));
        expectADatasetLineMore();
    }
    ZxLua::LuaContext::setMainChunkLimits(0, 0);
}

// The library's host calls over a table as large as the memory limit lets a script build: each
// is over in moments or looks at the stop, so that a script making them in a loop ends when
// asked, within a stop time shorter than one of them took when an object's members were put in
// one at a time in the table's order, a dump wrote one log line per entry, or each refused
// variable of an update was a log line.
TEST_F(ScriptSandbox, HostCallsOnATableAtTheMemoryLimitLeaveTheScriptStoppable) {
    registry().setScriptTimeouts(ZxLua::LuaThread::INIT_TIMEOUT_MS, 8000, LuaMod::LuaScript::METHOD_TIMEOUT_MS);
    const char* calls[] = {"zx.save(t)", "zx.dump(t)", "zx.updateScriptVars(t)"};
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(calls[i]);
        const std::string name = "host" + std::to_string(i);
        const std::string marker = "data/scriptData/" + name + ".txt";
        ASSERT_EQ(upload(name + ".lua", std::string(HEADER) + "t = {} for i = 1, 25000 do t['key' .. i] = i end\n" +
                                            "function wsTick() io.open('" + marker + "', 'w'):close()\n" +
                                            "  while true do " + calls[i] + " end\nend\n"),
                  "");
        ASSERT_TRUE(enable(name));
        ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(marker); }, WAIT_MS));
        EXPECT_FALSE(disable(name)) << "a thread was left behind";
        EXPECT_FALSE(running(name));
    }
    EXPECT_LE(fs::file_size("data/log1/LUA_host1.log"), LuaMod::LuaScript::LOG_FILE_BOUND);
    expectADatasetLineMore();
}

// A script named like a device: each keeps its own dataset. A board of the last release that
// holds the script's lines under that name beside the device's keeps both, each line once under
// its own object, said once.
TEST_F(ScriptSandbox, ADeviceAndAScriptOfOneNameEachKeepTheirOwnDataset) {
    const std::string def = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice(kMeter);
    // The script's lines as the last release kept them: a finished file under the device's name.
    const std::string stored = dataset + ".7";
    const std::string storedText = "2\n-1;Script;" + def + ";" + kMeter + ";0\n1;count;count;1;1;;0\n1798500000000;1\n";
    std::ofstream(stored) << storedText;
    const std::string meterBefore = TempDir::read(dataset);
    tolmtest::LogCapture data(sidata::DataManager::kLogModule);

    ASSERT_EQ(upload(std::string(kMeter) + ".lua",
                     std::string(HEADER) + "function wsInit() zx.declareScriptVars({u16_count = 5}, 60) end\n"),
              "");
    ASSERT_TRUE(enable(kMeter));
    const std::string own = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, kMeter, true);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(own + ".1"); }, WAIT_MS)) << "the stored lines move";
    EXPECT_EQ(TempDir::read(own + ".1"), storedText);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(TempDir::read(dataset).substr(0, meterBefore.size()), meterBefore) << "the device's lines stay";
    size_t said = 0;
    for (const auto& line : data.lines())
        said += line.text.find("keeps its dataset lines apart") != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1u);

    // From now on each writes its own file.
    expectADatasetLineMore();
    nowMs += 60000;
    nextTurn(nowMs);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return fs::exists(own); }, WAIT_MS));
    for (const auto& entry : fs::directory_iterator("data/acq1")) {
        if (!entry.is_regular_file())
            continue;
        const std::string text = TempDir::read(entry.path().string());
        EXPECT_EQ(text.find("-1;Script;"), std::string::npos) << entry.path();
    }
    EXPECT_NE(TempDir::read(own).find("-1;Script;" + def + ";" + kMeter + ";"), std::string::npos);

    // A script of the last release with no device of its name: its unsent lines, in the file it
    // was writing, follow it too.
    const std::string soloDef = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("solo");
    const std::string soloStored = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, "solo");
    const std::string soloText = "2\n-1;Script;" + soloDef + ";solo;0\n1;count;count;1;1;;0\n1798500000000;1\n";
    std::ofstream(soloStored) << soloText;
    ASSERT_EQ(upload("solo.lua",
                     std::string(HEADER) + "function wsInit() zx.declareScriptVars({u16_count = 5}, 60) end\n"),
              "");
    ASSERT_TRUE(enable("solo"));
    const std::string soloOwn = sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, "solo", true);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(soloOwn + ".1"); }, WAIT_MS));
    EXPECT_EQ(TempDir::read(soloOwn + ".1"), soloText);
    EXPECT_FALSE(fs::exists(soloStored));
}

// The top level of an import has the time of a call: a pattern that would take longer ends
// there, within its instruction budget.
TEST_F(ScriptSandbox, AnImportsTopLevelEndsAtItsTimeLimit) {
    ZxLua::LuaContext::setMainChunkLimits(UINT64_MAX, 1000);
    const std::string answer =
        upload("slow.lua", std::string(HEADER) + "string.find(string.rep('a', 60), string.rep('a?', 60) .. "
                                                 "string.rep('a', 60))\n");
    ZxLua::LuaContext::setMainChunkLimits(0, 0);
    EXPECT_NE(answer.find(ZxLua::LuaContext::TIME_EXCEEDED), std::string::npos) << answer;
    expectNoTraceOfARefusedImport("slow");
    EXPECT_FALSE(registry().getScript("slow"));
    expectADatasetLineMore();
}

// A thread that does not end at its stop (here held in a call that waits for a writer of a FIFO
// the test made) is left behind; the script does not start again while it runs, and does once
// it has ended.
TEST_F(ScriptSandbox, AScriptIsNotStartedAgainWhileItsAbandonedThreadRuns) {
    registry().setScriptTimeouts(30000, 300, 30000);
    const std::string fifo = "data/scriptData/held.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(upload("held.lua", std::string(HEADER) + "function wsTick() io.open('data/scriptData/held.txt', 'w'):close()"
                                                        " io.open('" + fifo + "', 'r') end\n"),
              "");
    ASSERT_TRUE(enable("held"));
    ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists("data/scriptData/held.txt"); }, WAIT_MS));
    EXPECT_TRUE(disable("held")) << "the thread waits in the open";
    EXPECT_FALSE(enable("held"));
    EXPECT_NE(modelState("scripts.held").find(LuaMod::LuaScript::PREVIOUS_RUN_LIVES), std::string::npos)
        << modelState("scripts.held");
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(tolmtest::WaitFor(
        [&] {
            if (enable("held"))
                return true;
            return false;
        },
        WAIT_MS));
    close(writer);
    EXPECT_FALSE(disable("held"));
}

// The resident memory of this process, in bytes, as the kernel shows it.
size_t ResidentBytes() {
    std::ifstream status("/proc/" + std::to_string(getpid()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Copies of a script's data that the library makes count against the script's memory limit:
// refused before they are made, the script going on.
TEST_F(ScriptSandbox, CopiesOfAScriptsDataCountAgainstItsMemoryLimit) {
    auto script =
        startedScript("copies", "keep = {}\n"
                                "function fill() for i = 1, 25 do keep[i] = string.rep('k', 100000) .. i end end\n"
                                "function json()\n"
                                "  local text = '[' .. string.rep('1,', 1200000) .. '1]'\n"
                                "  local ok, err = pcall(zx.json, text)\n"
                                "  text = nil collectgarbage()\n"
                                "  return tostring(ok) .. ' ' .. tostring(err) .. ' ' .. zx.json('[1,2]')[2]\n"
                                "end\n"
                                "local function shared() local t = {1} for i = 1, 40 do t = {t, t} end return t end\n"
                                "function save() local ok, err = pcall(zx.save, shared()) return err end\n"
                                "function dump() local ok, err = pcall(zx.dump, shared()) return err end\n"
                                "function wsInit() end\n");
    ASSERT_TRUE(script);
    ASSERT_EQ(script->executeMethod("fill", nullptr, nullptr), "");
    const size_t before = ResidentBytes();
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    ASSERT_EQ(script->executeMethod("json", nullptr, out), "") << log("copies");
    const std::string json = out->m_text;
    EXPECT_EQ(json.rfind("false ", 0), 0u) << json;
    EXPECT_NE(json.find("script memory limit of"), std::string::npos) << json;
    EXPECT_NE(json.find("by a copy of the script's data"), std::string::npos) << json;
    EXPECT_NE(json.find(" 2"), std::string::npos) << "a small text still reads: " << json;
    EXPECT_LT(ResidentBytes(), before + 50u * 1024 * 1024) << "resident memory grew past the bound";
    for (const char* call : {"save", "dump"}) {
        SCOPED_TRACE(call);
        ASSERT_EQ(script->executeMethod(call, nullptr, out), "") << log("copies");
        EXPECT_NE(std::string(out->m_text).find("by a copy of the script's data"), std::string::npos)
            << std::string(out->m_text);
    }
    EXPECT_TRUE(running("copies"));
    EXPECT_FALSE(fs::exists("data/scriptData/copies.json"));
    expectADatasetLineMore();
}

// The data folder holds at most its quota for all scripts; a script writes only its own files,
// and what the top level of a refused import wrote does not remain.
TEST_F(ScriptSandbox, TheDataFolderHasAQuotaAndEachScriptWritesOnlyItsOwnFiles) {
    std::ofstream("data/scriptData/other.json") << "[7]";
    auto script = startedScript("fill", "function big()\n"
                                        "  local f = assert(io.open('data/scriptData/fill.bin', 'w'))\n"
                                        "  local chunk = string.rep('d', 1048576)\n"
                                        "  for i = 1, 50 do f:write(chunk) f:flush() end\n"
                                        "end\n"
                                        "function save() zx.save({string.rep('s', 2097152)}) end\n"
                                        "function other() return io.open('data/scriptData/other.json'):read('a') end\n"
                                        "function steal() io.open('data/scriptData/other.json', 'w'):write('x') end\n"
                                        "function append() io.open('data/scriptData/other.json', 'a+') end\n"
                                        "function output() io.output('data/scriptData/other.json') end\n"
                                        "function wsInit() end\n");
    ASSERT_TRUE(script);
    const std::string quota = "the scripts' data folder would pass its quota of 16777216 bytes";
    const std::string big = script->executeMethod("big", nullptr, nullptr);
    EXPECT_NE(big.find("write refused as " + quota), std::string::npos) << big;
    EXPECT_NE(log("fill").find(quota), std::string::npos) << log("fill");
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator("data/scriptData"))
        total += entry.file_size();
    EXPECT_LE(total, 16777216u + 65536u);
    EXPECT_GE(fs::file_size("data/scriptData/fill.bin"), 15u * 1048576u);
    EXPECT_NE(script->executeMethod("save", nullptr, nullptr).find("Error saving data as " + quota), std::string::npos);

    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(script->executeMethod("other", nullptr, out), "");
    EXPECT_EQ(out->toJson(0), R"("[7]")") << "another script's file reads";
    for (const char* call : {"steal", "append", "output"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(script->executeMethod(call, nullptr, nullptr).find("a data file of another script"),
                  std::string::npos);
    }
    EXPECT_EQ(file("data/scriptData/other.json"), "[7]");

    // A refused import: a file its top level made goes, one it changed is as it was.
    std::ofstream("data/scriptData/left.json") << "[1]";
    EXPECT_EQ(upload("left.lua", "io.open('data/scriptData/left.txt', 'w'):write('x'):close()\n"
                                 "io.open('data/scriptData/left.json', 'w'):write('changed'):close()\n"),
              "error:header not found");
    EXPECT_FALSE(fs::exists("data/scriptData/left.txt"));
    EXPECT_EQ(file("data/scriptData/left.json"), "[1]");
    expectADatasetLineMore();
}

// A script writing 100 MB through zx.log and print leaves at most its log's bound on disk: each
// line is cut to a few kB, the oldest lines go, one line says so, the newest are there, and none
// reaches the process's output.
TEST_F(ScriptSandbox, AScriptsLogKeepsItsBoundWhateverTheScriptWrites) {
    // Each line also goes to the web log, which a loaded machine serves slowly.
    registry().setScriptTimeouts(ZxLua::LuaThread::INIT_TIMEOUT_MS, ZxLua::LuaThread::STOP_TIMEOUT_MS, 120000);
    auto script = startedScript("chatty", "function flood()\n"
                                          "  local line = string.rep('l', 340000)\n"
                                          "  for i = 1, 150 do zx.log('z' .. i .. line) print('p' .. i .. line) end\n"
                                          "  zx.log('last line')\n"
                                          "end\n"
                                          "function wsInit() end\n");
    ASSERT_TRUE(script);
    // The trace of the scripting module would copy every line to the test's output.
    const int traced = U_LogGetMaxLevel(ZxLua::LuaContext::LOG_MODULE);
    ASSERT_EQ(U_LogSetMaskUpTo(ZxLua::LuaContext::LOG_MODULE, 2), 0);
    std::string answer;
    const std::string output =
        tolmtest::CaptureStdout([&] { answer = script->executeMethod("flood", nullptr, nullptr); });
    ASSERT_EQ(U_LogSetMaskUpTo(ZxLua::LuaContext::LOG_MODULE, traced), 0);
    EXPECT_EQ(answer, "");
    EXPECT_LT(output.size(), 4096u) << output.substr(0, 200);
    const std::string path = "data/log1/LUA_chatty.log";
    EXPECT_LE(fs::file_size(path), LuaMod::LuaScript::LOG_FILE_BOUND);
    const std::string text = log("chatty");
    size_t dropped = 0;
    for (size_t at = text.find("bytes of older lines dropped"); at != std::string::npos;
         at = text.find("bytes of older lines dropped", at + 1))
        ++dropped;
    EXPECT_EQ(dropped, 1u) << "said once";
    EXPECT_EQ(text.find(";z1l"), std::string::npos) << "the oldest lines went";
    EXPECT_NE(text.find(";z150l"), std::string::npos);
    EXPECT_NE(text.find(";p150l"), std::string::npos) << "print writes to the script's log";
    EXPECT_NE(text.find("lll...\n"), std::string::npos) << "long lines are cut";
    EXPECT_NE(text.find(";last line\n"), std::string::npos);
    EXPECT_EQ(text.rfind("1\n3\n1;LogData\n", 0), 0u) << "the header stays";
    EXPECT_FALSE(fs::exists("data/log2/LUA_chatty.log"));
    EXPECT_TRUE(running("chatty"));
    expectADatasetLineMore();
}

class ScriptExchange : public ScriptImport {
protected:
    ScriptExchange() {
        // Server 1 takes logs, so that each script's log is written as on a board that sends them.
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        for (const char* dir : {"data/log1", "data/log2"})
            fs::create_directories(dir);
        auto logs = std::make_shared<rsi::ServerConfig>(0);
        logs->m_ftp.m_address = "127.0.0.1";
        platform::ConfigManager::getConcreteInstance()->setServerConfig(0, logs);
        fs::create_directories(server.file("CONFIG"));
        fs::create_directories(server.file("SCRIPT"));
        EXPECT_EQ(0, U_FtpClientLibInit());
        client = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                       tolmtest::FtpServer::kPassword, 0);
        client->SetOpTimeout(3);
        client->Connect();
    }
    ~ScriptExchange() override {
        stopVorna();
        sidata::DataDevice::setServerEnabledSource(nullptr);
        client->Disconnect();
        client.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    void run() {
        bool zombie = false;
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), &cancel.GetEvent(),
                                                                            std::make_shared<rsi::ServerConfig>(0));
        vorna().ftpV1Scripts(connection, &zombie, cancel);
    }

    std::string statusText() const {
        std::string text;
        for (const std::string& line : status->texts())
            text += line + "\n";
        return text;
    }

    // The web server with the REST endpoints, logged in; a call answers what curl received.
    class Rest {
    public:
        explicit Rest(const std::string& boardDir) : back(boardDir) {
            http::installRestEndpoints();
            web.start();
            key = web.restLogin();
        }
        tolmtest::CurlReply call(const std::string& method, const std::string& path, const std::string& body) {
            std::vector<std::string> args{"-X", method, "-b", "zxSessionKey=" + key};
            if (!body.empty())
                args.insert(args.end(), {"--data-binary", body});
            args.push_back(web.url(path));
            return tolmtest::Curl(args);
        }

        tolmtest::WebServerBoard web;
        tolmtest::WorkingDirectory back; // the server's folder was entered; the board's is the working one
        std::string key;
    };

    tolmtest::FtpServer server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    UtilsCpp::Cancel cancel{"Connection canceled"};
};

TEST_F(ScriptExchange, AChangedLocalScriptIsSentButNeverAMakersOne) {
    start();
    ASSERT_EQ(upload("pump.lua", HEADER), "");
    ASSERT_EQ(upload("_tools.lua", HEADER), "");
    run();
    EXPECT_EQ(TempDir::read(server.file("SCRIPT/pump.lua")), HEADER);
    EXPECT_FALSE(fs::exists(server.file("SCRIPT/_tools.lua")));
    EXPECT_FALSE(fs::exists(server.file("SCRIPT/C01_tools.lua")));
}

// The server pushes a precompiled script and a crafting one beside a good one: both are refused
// with the reason in their log and in the exchange's status, the good one is installed and runs,
// and the next exchange goes the same way.
TEST_F(ScriptExchange, APrecompiledOrCraftingScriptFromTheServerIsRefusedAndTheRestOfTheExchangeGoesOn) {
    start();
    Precompile(std::string(HEADER) + "function wsInit() end\n", server.file("SCRIPT/pre.lua"));
    std::ofstream(server.file("SCRIPT/craft.lua"))
        << HEADER << "local b = string.dump(function() return 'a' end)\n"
        << "load(b:sub(1, 40) .. string.char(255) .. b:sub(42), '=x', 'b')()\n";
    std::ofstream(server.file("SCRIPT/good.lua")) << HEADER << "function wsInit() zx.save({1}) end\n";
    std::ofstream(server.file("CONFIG/" + manager()->getV1FtpFileName(nullptr)))
        << "SCRIPT_File[0]=pre.lua\nSCRIPT_Enable[0]=1\n"
        << "SCRIPT_File[1]=craft.lua\nSCRIPT_Enable[1]=1\n"
        << "SCRIPT_File[2]=good.lua\nSCRIPT_Enable[2]=1\n";
    run();
    EXPECT_TRUE(status->contains("pre.lua is invalid : [pre.lua ] " + std::string(ZxLua::LuaContext::PRECOMPILED_REFUSED)))
        << statusText();
    expectNoTraceOfARefusedImport("pre");
    EXPECT_TRUE(status->contains("craft.lua is invalid : ")) << statusText();
    EXPECT_TRUE(status->contains("field 'dump'")) << statusText();
    expectNoTraceOfARefusedImport("craft");
    EXPECT_FALSE(registry().getScript("pre"));
    EXPECT_FALSE(registry().getScript("craft"));
    EXPECT_TRUE(running("good"));
    // The next minute's exchange sends the list as the board holds it.
    status->clear();
    run();
    EXPECT_TRUE(running("good"));
    EXPECT_FALSE(registry().getScript("pre"));
    EXPECT_TRUE(tolmtest::WaitFor([] { return fs::exists("data/scriptData/good.json"); }, WAIT_MS));
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A script the server pushes enabled, whose top level spends most of its budget: the exchange
// runs that top level once, and the script starts on the state it left.
TEST_F(ScriptExchange, APushedScriptsTopLevelRunsOnceAndTheScriptStartsOnTheStateItLeft) {
    ZxLua::LuaContext::setMainChunkLimits(4'000'000, 0);
    start();
    const std::string body = std::string(HEADER) + "runs = (runs or 0) + 1\nprint('top level run')\n" +
                             "local n = 0\nfor i = 1, 1000000 do n = n + i end\n" +
                             "function wsInit() print('started after ' .. runs .. ' run') end\n";
    std::ofstream(server.file("SCRIPT/busy.lua")) << body;
    std::ofstream(server.file("CONFIG/" + manager()->getV1FtpFileName(nullptr)))
        << "SCRIPT_File[0]=busy.lua\nSCRIPT_Enable[0]=1\n";
    run();
    EXPECT_TRUE(running("busy")) << statusText();
    EXPECT_TRUE(tolmtest::WaitFor([this] { return file("data/log1/LUA_busy.log").find("started after") != std::string::npos; },
                                  WAIT_MS));
    const std::string log = file("data/log1/LUA_busy.log");
    EXPECT_EQ(1u, Occurrences(log, "top level run")) << log;
    EXPECT_NE(std::string::npos, log.find("started after 1 run")) << log;

    // The web upload runs it once too.
    ASSERT_EQ(upload("once.lua", body), "");
    EXPECT_EQ(1u, Occurrences(file("data/log1/LUA_once.log"), "top level run")) << file("data/log1/LUA_once.log");
    ZxLua::LuaContext::setMainChunkLimits(0, 0);
}

// The main chunk's budget ends it whatever the script's own code catches: the reader function
// of load, pcall, xpcall, a coroutine. Each import is refused, and leaves nothing.
TEST_F(ScriptExchange, ABudgetStopIsNeverCaughtByTheScriptsOwnCode) {
    ZxLua::LuaContext::setMainChunkLimits(200'000, 0);
    start();
    const std::pair<const char*, const char*> catchers[] = {
        {"load", "load(function() while true do end end)"},
        {"pcall", "pcall(function() while true do end end)"},
        {"xpcall", "xpcall(function() while true do end end, function(e) return e end)"},
        {"coroutine", "coroutine.resume(coroutine.create(function() while true do end end))"},
        {"wrapped", "pcall(coroutine.wrap(function() while true do end end))"},
        {"repeated", "for i = 1, 10 do pcall(function() while true do end end) end"},
    };
    for (const auto& [name, lua] : catchers) {
        SCOPED_TRACE(name);
        const std::string answer = upload(std::string(name) + ".lua", std::string(lua) + "\n" + HEADER);
        EXPECT_NE(answer.find(ZxLua::LuaContext::BUDGET_EXCEEDED), std::string::npos) << answer;
        EXPECT_FALSE(registry().getScript(name));
        expectNoTraceOfARefusedImport(name);
    }
    EXPECT_EQ(scriptFiles(), std::vector<std::string>{});
    ZxLua::LuaContext::setMainChunkLimits(0, 0);
}

// A script's errors, passed on through its own code, name its file as the scripts folder holds
// it: not the board's folders, which would go with its log to the servers.
TEST_F(ScriptExchange, AScriptsErrorsNameTheScriptNotTheBoardsFolders) {
    start();
    const std::string board = fs::current_path().string();
    const std::string rethrown =
        "local ok, e = pcall(function() error('bad value') end) error(e)";
    const std::string answer = upload("deep.lua", std::string(HEADER) + rethrown + "\n");
    EXPECT_NE(answer.find("deep.lua:2: bad value"), std::string::npos) << answer;
    ASSERT_EQ(upload("vcall.lua", std::string(HEADER) + "function wsInit() end\nfunction rethrow() " + rethrown +
                                      " end\n"),
              "");
    {
        bool zombie = false;
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("vcall", true, nullptr, &zombie);
    }
    ASSERT_TRUE(running("vcall"));
    const std::string reply =
        registry().getScript("vcall")->executeMethod("rethrow", nullptr, std::make_shared<UtilsCpp::JsonVal>());
    EXPECT_NE(reply.find("vcall.lua:3: bad value"), std::string::npos) << reply;
    for (const std::string& text : {answer, reply, file("data/log1/LUA_vcall.log")}) {
        EXPECT_EQ(text.find(board), std::string::npos) << text;
        EXPECT_EQ(text.find("data/scripts"), std::string::npos) << text;
    }
}

// A script that logs in a loop: its own log takes every line (within its own bound), the trace
// a minute's share, then one line with the count of the others.
TEST_F(ScriptExchange, AScriptsLinesReachTheTraceWithinABound) {
    start();
    ASSERT_EQ(upload("chat.lua", std::string(HEADER) + "function wsInit() end\n" +
                                     "function chatty() for i = 1, 500 do zx.log('said ' .. i) end end\n"),
              "");
    bool zombie = false;
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("chat", true, nullptr, &zombie);
    }
    ASSERT_TRUE(running("chat"));
    tolmtest::LogCapture trace(ZxLua::LuaContext::LOG_MODULE);
    ASSERT_EQ(registry().getScript("chat")->executeMethod("chatty", nullptr, std::make_shared<UtilsCpp::JsonVal>()),
              "");
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary("chat", false, nullptr, &zombie);
    }
    size_t said = 0;
    for (const auto& line : trace.lines())
        if (line.text.find("] said ") != std::string::npos)
            ++said;
    // The minute's share, less the lines the script's start wrote.
    EXPECT_LE(said, ZxLua::LuaContext::TRACE_LINES_PER_MINUTE);
    EXPECT_GE(said, ZxLua::LuaContext::TRACE_LINES_PER_MINUTE - 10);
    const std::string count = std::to_string(500 - said) + " more lines of the script went to its own log";
    EXPECT_TRUE(trace.contains(count)) << count;
    const std::string log = file("data/log1/LUA_chat.log");
    EXPECT_NE(log.find("said 500"), std::string::npos) << "the script's own log keeps its lines";
}

// What an import cut short left (a staged file, the logs of a name that has no script file)
// goes at the start; the log of a script file that is there stays, even when it does not load.
TEST_F(ScriptExchange, WhatAnImportLeftGoesAtTheStart) {
    fs::create_directories("data/scripts/.import");
    std::ofstream("data/scripts/.import/ghost.lua") << HEADER;
    std::ofstream("data/scripts/broken.lua") << "x = 1\n";
    for (const char* dir : {"data/log1", "data/log2"}) {
        std::ofstream(std::string(dir) + "/LUA_ghost.log") << "1\n3\n1;LogData\n";
        std::ofstream(std::string(dir) + "/LUA_broken.log") << "1\n3\n1;LogData\n";
    }
    start();
    EXPECT_FALSE(fs::exists("data/scripts/.import/ghost.lua"));
    EXPECT_FALSE(fs::exists("data/log1/LUA_ghost.log"));
    EXPECT_FALSE(fs::exists("data/log2/LUA_ghost.log"));
    EXPECT_TRUE(fs::exists("data/log1/LUA_broken.log"));
    EXPECT_TRUE(fs::exists("data/log2/LUA_broken.log"));
    EXPECT_TRUE(fs::exists("data/scripts/broken.lua"));
}

// The exchange beside the REST interface, with an operator's session.
class ScriptExchangeOverRest : public ScriptExchange {
protected:
    // The web server, the REST routes and a session, the board's folder the working one again.
    void startWeb() {
        rest = std::make_unique<Rest>(work.path());
        ASSERT_FALSE(rest->key.empty());
    }
    ~ScriptExchangeOverRest() override {
        if (rest)
            rest->web.server->Stop();
    }
    tolmtest::CurlReply call(const std::string& method, const std::string& path, const std::string& body = "") {
        return rest->call(method, path, body);
    }
    static std::string version(const std::string& label) {
        return "header = { version = '1.0', label = '" + label + "' }\n";
    }
    // POST /model/scripts of a script file whose content is the version of that label.
    int restImport(const std::string& fileName, const std::string& label) {
        return call("POST", "/model/scripts",
                    R"({"fileName":")" + fileName + R"(","fileContents":")" +
                        UtilsCpp::base64_encode(version(label)) + R"("})")
            .status;
    }
    // A server file written with the stamp the server's clock gives it.
    void putRemote(const std::string& relative, const std::string& content, time_t stamp) {
        const std::string path = server.file(relative);
        std::ofstream(path, std::ios::trunc | std::ios::binary) << content;
        stampRemote(relative, stamp);
    }
    void stampRemote(const std::string& relative, time_t stamp) {
        const std::string path = server.file(relative);
        utimbuf times{stamp, stamp};
        ASSERT_EQ(0, utime(path.c_str(), &times));
    }
    std::string listName() { return "CONFIG/" + manager()->getV1FtpFileName(nullptr); }
    std::string texts() const { return testing::PrintToString(status->texts()); }

    std::unique_ptr<Rest> rest;
};

// Names that give one template index ("Kx" and "kx", "m-1" and "m_1", "q.1" and "q_1") are one
// name: the second is refused with the reason by the web upload, REST and the server's script
// list, and the first keeps its file and its template.
TEST_F(ScriptExchange, NamesOfOneTemplateIndexAreOneNameOnEveryPath) {
    start();
    Rest rest(work.path());
    ASSERT_FALSE(rest.key.empty());
    auto restUpload = [&](const std::string& fileName) {
        return rest.call("POST", "/model/scripts",
                         R"({"fileName":")" + fileName + R"(","fileContents":")" + UtilsCpp::base64_encode(HEADER) +
                             R"("})");
    };
    struct Pair {
        const char* first;
        const char* second;
        const char* rest;
    };
    const Pair pairs[] = {{"Kx", "kx", "KX"}, {"m-1", "m_1", "M.1"}, {"q.1", "q_1", "Q-1"}};
    std::string list;
    int entry = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.first);
        ASSERT_EQ(upload(std::string(p.first) + ".lua", HEADER), "");
        const std::string reason = std::string(" is one name with script ") + p.first;
        const std::string answer = upload(std::string(p.second) + ".lua", HEADER);
        EXPECT_EQ(answer.rfind(std::string("error:Script name ") + p.second + reason, 0), 0u) << answer;
        const tolmtest::CurlReply reply = restUpload(std::string(p.rest) + ".lua");
        EXPECT_EQ(reply.status, 409);
        EXPECT_NE(reply.body.find(std::string("Script name ") + p.rest + reason), std::string::npos) << reply.body;
        for (const char* name : {p.first, p.second}) {
            list += "SCRIPT_File[" + std::to_string(entry) + "]=" + name + ".lua\nSCRIPT_Enable[" +
                    std::to_string(entry) + "]=0\n";
            ++entry;
        }
        std::ofstream(server.file(std::string("SCRIPT/") + p.second + ".lua")) << HEADER;
    }
    std::ofstream(server.file("CONFIG/" + manager()->getV1FtpFileName(nullptr))) << list;
    run();
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.second);
        EXPECT_TRUE(status->contains(std::string(p.second) + ".lua is invalid : Script name " + p.second +
                                     " is one name with script " + p.first))
            << statusText();
        EXPECT_FALSE(registry().getScript(p.second));
        EXPECT_FALSE(registry().getScript(p.rest));
        EXPECT_TRUE(registry().getScript(p.first));
    }
    EXPECT_EQ(scriptFiles(), (std::vector<std::string>{"Kx.lua", "m-1.lua", "q.1.lua"}));
    rest.web.server->Stop();
}

// A board that took two such names before they were one: deleting one script removes its own
// template file even when the registry's entry of that index is the other script's.
TEST_F(ScriptImport, DeletingOneOfTwoNamesOfOneIndexRemovesItsOwnTemplateFile) {
    const std::string body = std::string(HEADER) + "function wsInit() zx.declareScriptVars({u16_count = 5}, 60) end\n";
    std::ofstream("data/scripts/Kx.lua") << body;
    std::ofstream("data/scripts/kx.lua") << body;
    start();
    auto* templates = platform::TemplateManager::getConcreteInstance();
    const std::string upper = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("Kx");
    const std::string lower = platform::TemplateManager::getDefaultDefFileNameForScriptVirtualDevice("kx");
    const std::string upperPath = std::string(si::TEMPLATE_DEV_DIR) + "/" + upper + ".json";
    const std::string lowerPath = std::string(si::TEMPLATE_DEV_DIR) + "/" + lower + ".json";
    bool zombie = false;
    for (const char* name : {"Kx", "kx"}) {
        {
            auto writable = manager()->preemptToChangeConfig("test", 0);
            writable->setScriptStateIfNecessary(name, true, nullptr, &zombie);
        }
        const std::string path = std::string(name) == "Kx" ? upperPath : lowerPath;
        ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(path); }, WAIT_MS)) << name;
    }
    ASSERT_TRUE(tolmtest::WaitFor([&] { return templates->checkVirtualDeviceTemplateFromDefFile(lower) != nullptr; },
                                  WAIT_MS));
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->deleteScript("Kx", &zombie);
    }
    EXPECT_FALSE(fs::exists(upperPath));
    EXPECT_TRUE(fs::exists(lowerPath));
    EXPECT_TRUE(templates->checkVirtualDeviceTemplateFromDefFile(lower)) << "the other script's entry stays";
    {
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->deleteScript("kx", &zombie);
    }
    EXPECT_FALSE(fs::exists(lowerPath));
    EXPECT_FALSE(templates->checkVirtualDeviceTemplateFromDefFile(lower));
}

// The operator's newest change wins over the server's older copy of a script: imported over
// REST, sent, deleted and imported again, the second version is what the next exchange sends,
// not the first one the server still holds; a copy written on the server after that import
// replaces it, and the web log says so.
// A refused import over REST is the client's mistake: 4xx with the reason, nothing installed,
// nothing left.
TEST_F(ScriptExchangeOverRest, ARefusedImportIsAnsweredAsTheClientsMistake) {
    start();
    startWeb();
    ASSERT_EQ(restImport("taken.lua", "first"), 200);
    const struct {
        const char* fileName;
        std::string content;
        int status;
        const char* reason;
    } cases[] = {
        {"taken.lua", version("again"), 409, "Scripts already exists"},
        {"TAKEN.lua", version("case"), 409, "is one name with script taken"},
        {"syntax.lua", "function (", 400, "error:"},
        {"nohead.lua", "x = 1\n", 400, "header not found"},
        {"fails.lua", version("fails") + "error('at the top')\n", 400, "at the top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const tolmtest::CurlReply reply =
            call("POST", "/model/scripts",
                 std::string(R"({"fileName":")") + c.fileName + R"(","fileContents":")" +
                     UtilsCpp::base64_encode(c.content) + R"("})");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_NE(reply.body.find(c.reason), std::string::npos) << reply.body;
        if (std::string(c.fileName) != "taken.lua")
            expectNoTraceOfARefusedImport(registry().getIndexForFileName(c.fileName));
    }
    EXPECT_EQ(scriptFiles(), std::vector<std::string>{"taken.lua"});
    EXPECT_EQ(call("PUT", "/actions/setEnable/nosuch", "true").status, 404);
    EXPECT_EQ(call("DELETE", "/model/scripts/nosuch").status, 404);
}

TEST_F(ScriptExchangeOverRest, AScriptImportedAgainOverRestIsSentAndOnlyANewerServerCopyReplacesIt) {
    start();
    startWeb();
    const std::string remote = server.file("SCRIPT/revtest.lua");

    ASSERT_EQ(restImport("revtest.lua", "first"), 200);
    run();
    ASSERT_EQ(TempDir::read(remote), version("first"));

    ASSERT_EQ(call("DELETE", "/model/scripts/revtest").status, 204);
    ASSERT_EQ(restImport("revtest.lua", "second"), 200);
    status->clear();
    run();
    EXPECT_EQ(TempDir::read(remote), version("second")) << texts();
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("second"));
    EXPECT_NE(call("GET", "/model/scripts/revtest").body.find("second"), std::string::npos);
    EXPECT_FALSE(status->contains("replaced by the copy from the server"));

    // Written on the server after the import: that copy is taken, and the operator is told.
    std::ofstream(remote, std::ios::trunc) << version("third");
    fs::last_write_time(remote, fs::last_write_time("data/scripts/revtest.lua") + std::chrono::seconds(100));
    status->clear();
    run();
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("third")) << texts();
    EXPECT_NE(call("GET", "/model/scripts/revtest").body.find("third"), std::string::npos);
    EXPECT_TRUE(status->contains("Script revtest.lua replaced by the copy from the server")) << texts();
}

// A server whose clock runs five minutes ahead stamps its copies five minutes late: a script
// imported again here is still what the next exchange sends, and only a copy the server writes
// after that send replaces it. No stamp of the server is weighed against the board's clock.
TEST_F(ScriptExchangeOverRest, AScriptImportedAgainIsSentWhenTheServersClockIsFiveMinutesAhead) {
    start();
    startWeb();
    ASSERT_EQ(restImport("revtest.lua", "first"), 200);
    run();
    ASSERT_EQ(TempDir::read(server.file("SCRIPT/revtest.lua")), version("first"));
    stampRemote("SCRIPT/revtest.lua", time(nullptr) + 300);

    ASSERT_EQ(call("DELETE", "/model/scripts/revtest").status, 204);
    ASSERT_EQ(restImport("revtest.lua", "second"), 200);
    status->clear();
    run();
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("second")) << texts();
    EXPECT_EQ(TempDir::read(server.file("SCRIPT/revtest.lua")), version("second")) << texts();
    EXPECT_FALSE(status->contains("replaced by the copy from the server")) << texts();
    EXPECT_TRUE(status->contains("revtest.lua changed here and on the server since the last exchange: the local "
                                 "changes are kept and sent"))
        << texts();

    putRemote("SCRIPT/revtest.lua", version("third"), time(nullptr) + 300);
    status->clear();
    run();
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("third")) << texts();
    EXPECT_TRUE(status->contains("Script revtest.lua replaced by the copy from the server")) << texts();
}

// The server's script list and the board's both changed since their last exchange: a script
// imported over REST, nine seconds after the server's edit or after an exchange that was cut
// short before it recorded anything, stays installed; the server's entries are taken, and the
// merged list is what the server holds afterwards.
TEST_F(ScriptExchangeOverRest, AScriptImportedWhileTheServersListChangedIsKeptAndTheMergedListSent) {
    start();
    startWeb();
    putRemote("SCRIPT/base.lua", version("base"), time(nullptr) - 60);
    putRemote(listName(), "SCRIPT_File[0]=base.lua\nSCRIPT_Enable[0]=0\n", time(nullptr) - 60);
    // Cut short after the list was fetched: nothing recorded, no stamp of the server's list.
    cancel.GetEvent().SignalAll();
    EXPECT_THROW(run(), UtilsCpp::CanceledException);
    cancel.GetEvent().Reset();
    ASSERT_TRUE(!fs::exists("data/config/scripts.json") ||
                listFile().find("\"remoteTimeStamp\":0") != std::string::npos)
        << listFile();
    ASSERT_FALSE(registry().getScript("base"));

    ASSERT_EQ(restImport("hsf4.lua", "hsf4"), 200);
    status->clear();
    run();
    EXPECT_TRUE(registry().getScript("hsf4")) << texts();
    EXPECT_TRUE(registry().getScript("base")) << texts();
    EXPECT_FALSE(status->contains("Delete script")) << texts();
    EXPECT_TRUE(status->contains("Script hsf4.lua kept: imported here, not in the server's list")) << texts();
    std::string list = TempDir::read(server.file(listName()));
    EXPECT_NE(list.find("=base.lua"), std::string::npos) << list;
    EXPECT_NE(list.find("=hsf4.lua"), std::string::npos) << list;
    EXPECT_EQ(TempDir::read(server.file("SCRIPT/hsf4.lua")), version("hsf4"));

    // The server gives base.lua arguments; nine seconds later a script is imported here.
    const size_t args = list.find("SCRIPT_Args[0]=");
    ASSERT_NE(args, std::string::npos) << list;
    list.insert(args + 15, "-x");
    putRemote(listName(), list, time(nullptr) - 9);
    ASSERT_EQ(restImport("late.lua", "late"), 200);
    status->clear();
    run();
    EXPECT_TRUE(registry().getScript("late")) << texts();
    EXPECT_TRUE(registry().getScript("hsf4")) << texts();
    ASSERT_TRUE(registry().getScript("base"));
    EXPECT_EQ(registry().getScript("base")->getArgs(), "-x") << texts();
    EXPECT_TRUE(status->contains("Script late.lua kept: imported here, not in the server's list")) << texts();
    list = TempDir::read(server.file(listName()));
    EXPECT_NE(list.find("=late.lua"), std::string::npos) << list;
    EXPECT_NE(list.find("=-x"), std::string::npos) << list;

    // In step now: nothing is taken, merged or deleted.
    status->clear();
    run();
    EXPECT_FALSE(status->contains("Getting remote changes")) << texts();
    EXPECT_FALSE(status->contains("changed here and on the server")) << texts();
    EXPECT_EQ(3u, registry().getScriptInfos().size());

    // A script the server knew and took out of its list goes, while one imported here stays.
    list = TempDir::read(server.file(listName()));
    const size_t from = list.find("SCRIPT_File[1]=hsf4.lua");
    ASSERT_NE(from, std::string::npos) << list;
    std::string without = list.substr(0, from);
    for (const char* key : {"SCRIPT_File[2]", "SCRIPT_Enable[2]", "SCRIPT_Args[2]"}) {
        const size_t at = list.find(key);
        ASSERT_NE(at, std::string::npos) << list;
        without += list.substr(at, list.find('\n', at) + 1 - at);
    }
    putRemote(listName(), without, time(nullptr) - 9);
    ASSERT_EQ(restImport("last.lua", "last"), 200);
    status->clear();
    run();
    EXPECT_FALSE(registry().getScript("hsf4")) << texts();
    EXPECT_TRUE(status->contains("Delete script hsf4.lua successfully")) << texts();
    EXPECT_TRUE(registry().getScript("last")) << texts();
    EXPECT_TRUE(registry().getScript("late")) << texts();
    EXPECT_FALSE(status->contains("Script late.lua kept")) << texts();
    EXPECT_NE(TempDir::read(server.file(listName())).find("=last.lua"), std::string::npos);
}

// Pushed by the server: a script searching at the memory limit at its top level is installed
// within seconds, one searching at every tick runs, and stopping the scripts ends it at once.
TEST_F(ScriptExchange, AScriptFromTheServerSearchingAtTheMemoryLimitEndsWhenTheScriptsStop) {
    start();
    const std::string search = "local big = string.rep('a', 3e6) local needle = string.rep('a', 1.5e6) .. 'b'\n";
    std::ofstream(server.file("SCRIPT/top.lua")) << HEADER << search << "found = string.find(big, needle)\n";
    std::ofstream(server.file("SCRIPT/tick.lua")) << HEADER << "function wsTick()\n"
                                                  << search << "  io.open('data/scriptData/tick.txt', 'w'):close()\n"
                                                  << "  while true do string.find(big, needle) end\n"
                                                  << "end\n";
    std::ofstream(server.file("CONFIG/" + manager()->getV1FtpFileName(nullptr)))
        << "SCRIPT_File[0]=top.lua\nSCRIPT_Enable[0]=1\nSCRIPT_File[1]=tick.lua\nSCRIPT_Enable[1]=1\n";
    fs::create_directories("data/scriptData");
    const auto began = std::chrono::steady_clock::now();
    run();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << statusText();
    EXPECT_TRUE(running("top")) << statusText();
    ASSERT_TRUE(running("tick")) << statusText();
    ASSERT_TRUE(tolmtest::WaitFor([] { return fs::exists("data/scriptData/tick.txt"); }, WAIT_MS));
    const auto stopping = std::chrono::steady_clock::now();
    registry().StopModule();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_FALSE(running("tick"));
}

// A script imported over the web while the exchange runs (between the list's synchronisation
// and the exchange's turn at the scripts) is kept, without an assertion, whether the server's list
// changed or not, and the list in force reaches the server at the next exchange.
TEST_F(ScriptExchange, AScriptListChangedDuringTheExchangeKeepsItsLocalChangesAndIsSentNext) {
    start();
    ASSERT_EQ(upload("kept.lua", HEADER), "");
    run();
    const std::string list = server.file("CONFIG/" + manager()->getV1FtpFileName(nullptr));
    ASSERT_NE(TempDir::read(list).find("kept.lua"), std::string::npos);
    tolmtest::AssertCapture asserts;
    // While the exchange runs, the scripts are held and one is imported.
    auto importDuringTheExchange = [&](const std::string& fileName) {
        status->clear();
        auto held = manager()->preemptToChangeConfig("test", 0);
        std::thread exchange([&] { run(); });
        EXPECT_TRUE(tolmtest::WaitFor([&] { return status->contains("Script management..."); }, WAIT_MS));
        EXPECT_TRUE(held->importScript(fileName, HEADER).imported());
        held.reset();
        exchange.join();
        EXPECT_TRUE(status->contains("The script list changed during the exchange: its local changes are kept"))
            << statusText();
    };

    importDuringTheExchange("added.lua");
    EXPECT_TRUE(registry().getScript("added"));
    run();
    EXPECT_NE(TempDir::read(list).find("added.lua"), std::string::npos) << TempDir::read(list);

    // The server's list changed too: its new script comes, the local one stays.
    std::ofstream(server.file("SCRIPT/remote.lua")) << HEADER;
    std::ofstream(list, std::ios::trunc) << "SCRIPT_File[0]=kept.lua\nSCRIPT_Enable[0]=0\n"
                                         << "SCRIPT_File[1]=added.lua\nSCRIPT_Enable[1]=0\n"
                                         << "SCRIPT_File[2]=remote.lua\nSCRIPT_Enable[2]=0\n";
    fs::last_write_time(list, fs::file_time_type::clock::now() + std::chrono::hours(1));
    importDuringTheExchange("second.lua");
    EXPECT_TRUE(registry().getScript("remote")) << statusText();
    EXPECT_TRUE(registry().getScript("second")) << statusText();
    EXPECT_TRUE(registry().getScript("added"));
    run();
    for (const char* name : {"kept.lua", "added.lua", "remote.lua", "second.lua"})
        EXPECT_NE(TempDir::read(list).find(name), std::string::npos) << name << " in " << TempDir::read(list);
    EXPECT_FALSE(asserts.contains("isLocalConfigEquivalentTo")) << testing::PrintToString(asserts.messages());
}

} // namespace

} // namespace script_import_test
