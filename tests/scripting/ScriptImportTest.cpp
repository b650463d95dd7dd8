// Installing, replacing and deleting scripts through the central module's script manager, the web
// table of scripts over the model context (the requests of "/run?model"), and the V1 exchange of
// script files with a real FTP server. The registry is the real one with its Lua threads; the
// module runs on the sandbox board.
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataVariable.h"
#include "devices/config/LuaScriptConfigFile.h"
#include "devices/config/ScriptManager.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "protocols/modbus/ModbusTemplate.h"
#include "scripting/LuaScripts.h"
#include "scripting/ScriptServices.h"
#include "scripting/ScriptTable.h"
#include "settings/ConfigManager.h"
#include "settings/FtpConnection.h"
#include "settings/NetworkConfig.h"
#include "settings/ServerConfig.h"
#include "support/FakeDeviceModel.h"
#include "support/FtpServer.h"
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
        EXPECT_EQ(registry().importScript(name, HEADER).rfind("error:", 0), 0u) << name;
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
    {"require along a path", "package.path = '$DIR/?.lua' require('evil')", "data/scripts/evil.lua'"},
    {"require up", "require('..evil')", "no module '..evil' in the scripts folder"},
    {"debug.sethook", "debug.sethook()", "field 'sethook'"},
    {"debug.getregistry", "debug.getregistry()._LOADED.io.popen('touch $OUT')", "field 'getregistry'"},
    {"memory", "local t = {} while true do t[#t + 1] = string.rep('x', 4096) .. #t end", "script memory limit of"},
    {"memory caught", "local t = {} pcall(function() while true do t[#t + 1] = {} end end)", "script memory limit of"},
};

std::string substituted(std::string text, const TempDir& outside) {
    const std::pair<std::string, std::string> values[] = {
        {"$OUT", outside.file("out")}, {"$EVIL", outside.file("evil.lua")}, {"$DIR", outside.path()}};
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
    bool enable(const std::string& name) {
        bool zombie = false;
        auto writable = manager()->preemptToChangeConfig("test", 0);
        writable->setScriptStateIfNecessary(name, true, nullptr, &zombie);
        return running(name);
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
        expectNothingHappenedButTheError(name, error);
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
    // A precompiled module loads as the precompiled scripts do.
    std::ofstream("data/scriptData/plain.lua") << "return 'c'\n";
    ASSERT_EQ(std::system("luac5.3 -o data/scripts/compiled.lua data/scriptData/plain.lua"), 0)
        << "luac5.3 missing: install lua5.3";
    ASSERT_EQ(
        upload("own.lua", std::string(HEADER) +
                              "function go()\n"
                              "  local f = assert(io.open('data/scriptData/own.txt', 'w')) f:write('kept') f:close()\n"
                              "  local back = io.open('./data/scriptData/own.txt'):read('a')\n"
                              "  local fromFile = dofile('data/scripts/lib/more.lua')\n"
                              "  return back .. require('helper').twice(require('lib.more')) .. fromFile ..\n"
                              "    require('compiled')\n"
                              "end\n"),
        "");
    ASSERT_TRUE(enable("own"));
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(registry().getScript("own")->executeMethod("go", nullptr, out), "");
    EXPECT_EQ(out->toJson(0), R"("kept105c")") << log("own");
    EXPECT_EQ(file("data/scriptData/own.txt"), "kept");
}

class ScriptExchange : public ScriptImport {
protected:
    ScriptExchange() {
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

// The operator's newest change wins over the server's older copy of a script: imported over
// REST, sent, deleted and imported again, the second version is what the next exchange sends,
// not the first one the server still holds; a copy written on the server after that import
// replaces it, and the web log says so.
TEST_F(ScriptExchange, AScriptImportedAgainOverRestIsSentAndOnlyANewerServerCopyReplacesIt) {
    start();
    tolmtest::WebServerBoard web;
    tolmtest::WorkingDirectory back(work.path()); // the server's folder was entered; the board's is the working one
    http::installRestEndpoints();
    web.start();
    const std::string key = web.restLogin();
    ASSERT_FALSE(key.empty());
    auto call = [&](const std::string& method, const std::string& path, const std::string& body) {
        std::vector<std::string> args{"-X", method, "-b", "zxSessionKey=" + key};
        if (!body.empty())
            args.insert(args.end(), {"--data-binary", body});
        args.push_back(web.url(path));
        return tolmtest::Curl(args);
    };
    auto version = [](const char* label) {
        return std::string("header = { version = '1.0', label = '") + label + "' }\n";
    };
    auto upload = [&](const char* label) {
        return call("POST", "/model/scripts",
                    R"({"fileName":"revtest.lua","fileContents":")" + UtilsCpp::base64_encode(version(label)) +
                        R"("})");
    };
    const std::string remote = server.file("SCRIPT/revtest.lua");

    ASSERT_EQ(upload("first").status, 200);
    run();
    ASSERT_EQ(TempDir::read(remote), version("first"));

    ASSERT_EQ(call("DELETE", "/model/scripts/revtest", "").status, 204);
    ASSERT_EQ(upload("second").status, 200);
    status->clear();
    run();
    EXPECT_EQ(TempDir::read(remote), version("second")) << testing::PrintToString(status->texts());
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("second"));
    EXPECT_NE(call("GET", "/model/scripts/revtest", "").body.find("second"), std::string::npos);
    EXPECT_FALSE(status->contains("replaced by the copy from the server"));

    // Written on the server after the import: that copy is taken, and the operator is told.
    std::ofstream(remote, std::ios::trunc) << version("third");
    fs::last_write_time(remote, fs::last_write_time("data/scripts/revtest.lua") + std::chrono::seconds(100));
    status->clear();
    run();
    EXPECT_EQ(file("data/scripts/revtest.lua"), version("third")) << testing::PrintToString(status->texts());
    EXPECT_NE(call("GET", "/model/scripts/revtest", "").body.find("third"), std::string::npos);
    EXPECT_TRUE(status->contains("Script revtest.lua replaced by the copy from the server"))
        << testing::PrintToString(status->texts());
    web.server->Stop();
}

} // namespace

} // namespace script_import_test
