// The script objects and their registry: the start-up scan, headers, records and lookups, the
// REST refusals, "/lua" and the console, start and stop with their errors and time limits, the
// stop of every script under shared deadlines, and the services the layers below are given.
#include "scripting/LuaScripts.h"
#include "devices/config/ScriptRegistry.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "platform/CommandServices.h"
#include "scripting/ScriptServices.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"
#include "web/model/JsonContext.h"
#include "web/model/ObjectRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>

namespace lua_scripts_test {

namespace {

using LuaMod::LuaScripts;
using LuaMod::ScriptOperation;
using tolmtest::TempDir;

constexpr unsigned WAIT_MS = 60000;
constexpr const char* HEADER = "header = { version = '1.0', label = 'A script' }\n";

std::shared_ptr<UtilsCpp::JsonVal> jsonOf(const std::string& text) {
    auto value = std::make_shared<UtilsCpp::JsonVal>();
    value->parse(text);
    return value;
}

struct ScriptRegistryTest : ::testing::Test {
    TempDir dir;
    tolmtest::WorkingDirectory cwd{dir.path()};
    tolmtest::AssertCapture asserts;
    std::mutex seenMutex;
    std::vector<std::string> seen;

    void SetUp() override {
        registry().addScriptObserver([this](const std::string& name, ScriptOperation op) {
            std::lock_guard lock(seenMutex);
            seen.push_back(std::to_string(static_cast<int>(op)) + " " + name);
        });
    }
    void TearDown() override { LuaScripts::releaseInstance(); }

    static LuaScripts& registry() { return *LuaScripts::getConcreteInstance(); }
    std::string script(const std::string& fileName, const std::string& text) {
        return dir.write("data/scripts/" + fileName, text);
    }
    void start() {
        registry().Init(15, "/data/scripts");
        registry().StartModule();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& info : registry().getScriptInfos())
            out.push_back(info.name);
        return out;
    }
    std::vector<std::string> seenNow() {
        std::lock_guard lock(seenMutex);
        return seen;
    }
    std::string record(const std::string& name) { return registry().getRestScript(name)->toJson(0); }
    // A Lua string literal of a file of the scripts' data folder, the only one scripts write to.
    std::string marker(const std::string& name) const {
        std::filesystem::create_directories(dir.file("data/scriptData"));
        return "'" + dir.file("data/scriptData/" + name) + "'";
    }
};

template <class E, class F> std::string thrown(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.GetMessage();
    }
    return "(nothing thrown)";
}

TEST_F(ScriptRegistryTest, StartUpListsOnlyValidScriptFilesStopped) {
    script("good.lua", HEADER);
    script("num.lua", "header = { version = 3, paramDialog = 'p' }\n");
    script("a.txt", HEADER);
    script(".hidden.lua", HEADER);
    script("b.LUA", HEADER);
    std::filesystem::create_directories(dir.file("data/scripts/dir.lua"));
    script("nohead.lua", "x = 1\n");
    script("odd.lua", "header = 5\n");
    // Read raw: a metatable on the header runs no code while it is read.
    script("meta.lua", "header = setmetatable({label = 'm'}, {__index = function() error('no') end})\n");
    script("broken.lua", "function (\n");
    start();

    EXPECT_EQ(names(), (std::vector<std::string>{"good", "meta", "num"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/scripts/nohead.lua"))) << "an invalid script stays on disk";
    EXPECT_EQ(record("good"), R"({"args":"","error":"","isLocked":false,"label":"A script","name":"good",)"
                              R"("paramDialog":"","status":0,"version":"1.0"})");
    EXPECT_EQ(record("num"), R"({"args":"","error":"","isLocked":false,"label":"## Error ##","name":"num",)"
                             R"("paramDialog":"p","status":0,"version":"3"})");
    EXPECT_EQ(registry().listScripts()->toJson(0).find("context"), std::string::npos);
    auto seenAtStart = seenNow();
    for (const char* name : {"0 good", "0 meta", "0 num"})
        EXPECT_NE(std::find(seenAtStart.begin(), seenAtStart.end(), name), seenAtStart.end()) << name;
    for (auto& info : registry().getScriptInfos())
        EXPECT_TRUE(info.disabled) << info.name;

    // The web value of each script, with its context.
    auto dataSet = std::make_shared<UtilsCpp::JsonVal>();
    jsonCtrl::ZxModelContext::getConcreteInstance()->sendDataSet(dataSet);
    EXPECT_NE(dataSet->toJson(0).find("scripts.good"), std::string::npos);
}

TEST_F(ScriptRegistryTest, AMissingDirectoryLeavesTheRegistryEmpty) {
    start();
    EXPECT_TRUE(names().empty());
    EXPECT_EQ(registry().listScripts()->toJson(0), "[]");
}

TEST_F(ScriptRegistryTest, LookupsAndExportsRefuseUnknownAndLockedScripts) {
    std::string plain = script("x.lua", HEADER);
    script("_tools.lua", HEADER);
    // An enciphered script, under the key file of the board.
    const std::string key = "000102030405060708090a0b0c0d0e0f", iv = "f0e0d0c0b0a090807060504030201000";
    std::string clear = dir.write("clear.lua", HEADER);
    std::string command = "openssl enc -aes-128-cbc -K " + key + " -iv " + iv + " -base64 -A -in '" + clear +
                          "' -out '" + dir.file("data/scripts/meter.luax") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command << " (needs openssl)";
    dir.write("data/scriptKey", "{\"key\":\"" + key + "\",\"iv\":\"" + iv + "\"}");
    start();
    EXPECT_EQ(names(), (std::vector<std::string>{"_tools", "meter", "x"}));
    EXPECT_EQ(registry().getExportFile("x.lua"), plain);
    auto refusal = [](const std::string& file) {
        try {
            registry().getExportFile(file);
        } catch (const UtilsCpp::RestException& e) {
            return std::to_string(e.GetHttpStatus()) + " " + e.GetMessage();
        }
        return std::string("(nothing thrown)");
    };
    EXPECT_EQ(refusal("_tools.lua"), "403 Script _tools.lua is locked");
    EXPECT_EQ(refusal("meter.luax"), "403 Script meter.luax is locked");
    EXPECT_EQ(refusal("meter.lua"), "403 Script meter.lua is locked") << "the script, not the name, is locked";
    EXPECT_EQ(refusal("nobody.lua"), "404 Script nobody.lua not found");
    EXPECT_EQ(refusal(""), "404 Script  not found");
    EXPECT_EQ(thrown<UtilsCpp::RestException>([] { registry().getRestScript("nobody"); }), "Script nobody not found");
    EXPECT_EQ(thrown<UtilsCpp::InvalidStateException>([] { registry().getScriptThrowing("nobody"); }),
              "Script nobody not found");
    EXPECT_EQ(thrown<UtilsCpp::IndexOutOfRangeException>([] { registry().getScriptInfo("nobody"); }),
              "Index out of range , script not found : nobody");
    EXPECT_EQ(thrown<UtilsCpp::IndexOutOfRangeException>([] { registry().GetDedicatedLog("nobody"); }),
              "Index out of range , script not found : nobody");
    EXPECT_TRUE(registry().GetDedicatedLog("x"));
    EXPECT_EQ(LuaScripts::getIndexForFileName("a.b.lua"), "a.b");
}

TEST_F(ScriptRegistryTest, LuaCapabilityAnswersAbsentDisabledResultAndErrors) {
    script("calc.lua", std::string(HEADER) + "function add(p) return {sum = p.a + p.b} end\n"
                                             "function bad(p) error('planted') end\n");
    start();
    auto* capability = dynamic_cast<repos::ZxCapLuaInterpreter*>(
        repos::ObjectRegistry::getConcreteInstance()->getCapability(repos::ZxCapLuaInterpreter::ID, "scripts"));
    ASSERT_NE(capability, nullptr) << "the registry is the Lua interpreter at \"scripts\"";
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(capability->interprete("nobody", "f", jsonOf("{}"), out), "nobody is absent");
    EXPECT_EQ(capability->interprete("calc", "add", jsonOf(R"({"a":1,"b":2})"), out), "Script is disabled");

    bool zombie = true;
    registry().changeScriptState("calc", &zombie);
    EXPECT_FALSE(zombie);
    EXPECT_EQ(capability->interprete("calc", "add", jsonOf(R"({"a":1,"b":2})"), out), "");
    EXPECT_EQ(out->toJson(0), R"({"sum":3})");
    std::string error = capability->interprete("calc", "bad", jsonOf("{}"), out);
    EXPECT_EQ(error.rfind("Error: ", 0), 0u) << error;
    EXPECT_NE(error.find("planted"), std::string::npos) << error;
    for (const char* refused : {"dofile", "print", "header"})
        EXPECT_NE(capability->interprete("calc", refused, jsonOf("{}"), out).find("is not a function of the script"),
                  std::string::npos)
            << refused;
}

TEST_F(ScriptRegistryTest, StartStopAndArgumentsFollowTheScriptsState) {
    std::string path = script("life.lua", std::string(HEADER) + "function wsInit(a) args = a end\n"
                                                                "function get() return args end\n");
    start();
    auto life = registry().getScript("life");
    ASSERT_TRUE(life);
    EXPECT_EQ(thrown<UtilsCpp::NotInitializedException>([&] {
                  bool zombie = false;
                  life->disableScript(&zombie, false);
              }),
              "Context not initialized");
    std::string args = "abc";
    life->enableScript(&args);
    EXPECT_TRUE(life->isEnabled());
    EXPECT_NE(record("life").find(R"("status":1)"), std::string::npos);
    EXPECT_NE(life->toJson(true)->toJson(0).find("\"context\":\"" + path + "\""), std::string::npos);
    auto out = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(life->executeMethod("get", nullptr, out), "");
    EXPECT_EQ(out->toJson(0), "\"abc\"");
    EXPECT_EQ(thrown<UtilsCpp::AlreadyDoneException>([&] { life->enableScript(nullptr); }),
              "Context already initialized");
    EXPECT_EQ(thrown<UtilsCpp::InvalidStateException>([&] { life->setScriptArgs("abc"); }),
              "Context currently initialized")
        << "the running check comes first";

    // A new argument text restarts a running script with it.
    bool zombie = true;
    registry().setScriptArgsIfNecessary("life", "def", &zombie);
    EXPECT_FALSE(zombie);
    EXPECT_EQ(life->executeMethod("get", nullptr, out), "");
    EXPECT_EQ(out->toJson(0), "\"def\"");
    registry().setScriptStateIfNecessary("life", false, nullptr, &zombie);
    EXPECT_FALSE(life->isEnabled());
    EXPECT_EQ(life->getInfo().args, "def");
    EXPECT_EQ(record("life").find(R"("status":1)"), std::string::npos);
    auto updates = seenNow();
    EXPECT_NE(std::find(updates.begin(), updates.end(), "2 life"), updates.end());
}

TEST_F(ScriptRegistryTest, FailedStartsAndStopsShowInTheRecord) {
    script("initfails.lua", std::string(HEADER) + "function wsInit() error('no start') end\n");
    script("stopfails.lua", std::string(HEADER) + "function wsStop() error('no stop') end\n");
    start();
    auto initFails = registry().getScript("initfails");
    initFails->enableScript(nullptr);
    EXPECT_FALSE(initFails->isEnabled()) << "a failed initialisation gives its thread back";
    EXPECT_NE(record("initfails").find(R"("status":2)"), std::string::npos);
    EXPECT_NE(record("initfails").find("no start"), std::string::npos);
    bool zombie = false;
    EXPECT_EQ(thrown<LuaMod::ScriptEnableException>(
                  [&] { registry().setScriptStateIfNecessary("initfails", true, nullptr, &zombie); }),
              "Error enabling script initfails");
    EXPECT_EQ(thrown<UtilsCpp::InvalidStateException>(
                  [&] { registry().setScriptStateIfNecessary("no", true, nullptr, &zombie); }),
              "Script no not found");

    auto stopFails = registry().getScript("stopfails");
    stopFails->enableScript(nullptr);
    zombie = true;
    stopFails->disableScript(&zombie, false);
    EXPECT_FALSE(zombie);
    EXPECT_FALSE(stopFails->isEnabled());
    EXPECT_NE(record("stopfails").find(R"("status":2)"), std::string::npos);
    EXPECT_NE(record("stopfails").find("no stop"), std::string::npos);
}

TEST_F(ScriptRegistryTest, TimeLimitsOfInitAndMethodsAndTheInterruptedStop) {
    registry().setScriptTimeouts(300, 2000, 300);
    script("slowinit.lua", std::string(HEADER) + "function wsInit() while true do end end\n");
    script("spin.lua", std::string(HEADER) + "function spin() while true do end end\n");
    start();
    auto slowInit = registry().getScript("slowinit");
    slowInit->enableScript(nullptr);
    EXPECT_TRUE(slowInit->isEnabled()) << "a timed-out initialisation counts as running";
    EXPECT_NE(record("slowinit").find(R"("status":2)"), std::string::npos);
    EXPECT_NE(record("slowinit").find("[slowinit.lua wsInit] Failure to execute in expected delay"), std::string::npos);

    auto spin = registry().getScript("spin");
    spin->enableScript(nullptr);
    std::string answer = spin->executeMethod("spin", nullptr, nullptr);
    EXPECT_EQ(answer, "Error: [spin.lua spin] Failure to execute in expected delay");
    bool zombie = true;
    spin->disableScript(&zombie, false);
    EXPECT_FALSE(zombie) << "the stop interrupts the looping call";
    EXPECT_FALSE(spin->isEnabled());
}

// Each stop function waits until the other one has begun: asked one after the other, the first
// would time out (status 2); asked together, both end well.
TEST_F(ScriptRegistryTest, StopModuleAsksEveryStopBeforeWaiting) {
    auto stopScript = [&](const std::string& me, const std::string& other) {
        return std::string(HEADER) +
               "function wsStop()\n"
               "  local f = io.open(" +
               marker(me) +
               ", 'w') f:close()\n"
               "  local t = os.time()\n"
               "  while not io.open(" +
               marker(other) +
               ") do if os.time() - t > 20 then error('alone') end end\n"
               "end\n";
    };
    script("one.lua", stopScript("one", "two"));
    script("two.lua", stopScript("two", "one"));
    script("idle.lua", HEADER);
    registry().setScriptTimeouts(30000, 40000, 30000);
    start();
    for (const char* name : {"one", "two"})
        registry().getScript(name)->enableScript(nullptr);
    size_t updatesBefore = seenNow().size();
    registry().StopModule();
    for (const char* name : {"one", "two"}) {
        EXPECT_FALSE(registry().getScript(name)->isEnabled()) << name;
        EXPECT_NE(record(name).find(R"("status":0)"), std::string::npos) << record(name);
    }
    EXPECT_EQ(seenNow().size(), updatesBefore) << "the stop at shutdown is quiet";
    EXPECT_EQ(names().size(), 3u) << "scripts stay registered";
}

TEST_F(ScriptRegistryTest, ServicesOfTheLayersBelowReachTheScripts) {
    script("svc.lua", std::string(HEADER) + "function twice(p) return p.n * 2 end\n");
    start();
    auto previous = platform::commandServices();
    LuaMod::installScriptServices();
    auto services = platform::ScriptRegistry::getInstance();
    EXPECT_TRUE(services->hasScript("svc"));
    EXPECT_FALSE(services->hasScript("nobody"));
    ASSERT_EQ(services->getScriptInfos().size(), 1u);
    EXPECT_EQ(services->getIndexForFileName("svc.lua"), "svc");

    auto host = platform::commandServices().scripts;
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->getScript("nobody"));
    auto handle = host->getScript("svc");
    ASSERT_TRUE(handle);
    auto ended = std::make_shared<UtilsCpp::Event>(false);
    auto call = [&](const std::string& function, const std::string& params) {
        auto c = std::make_shared<platform::ScriptMethodCall>("webService", function, jsonOf(params));
        auto done = std::make_shared<UtilsCpp::Event>(false);
        c->addTerminationListener([done](platform::ScriptMethodCall&) { done->SignalAll(); });
        handle->scheduleExecutor(c);
        EXPECT_TRUE(done->WaitQuietly(WAIT_MS));
        return c;
    };
    EXPECT_EQ(call("twice", R"({"n":21})")->errorText(), "Script is disabled");
    bool zombie = false;
    services->setScriptStateIfNecessary("svc", true, nullptr, &zombie);
    EXPECT_TRUE(handle->isRunning());
    auto good = call("twice", R"({"n":21})");
    EXPECT_FALSE(good->failed());
    EXPECT_EQ(good->status()->toJson(0), "42");
    auto refused = call("os", "{}");
    EXPECT_TRUE(refused->failed());
    EXPECT_EQ(refused->errorText(), "Method os is not a function of the script");
    const platform::ScriptRegistry::ImportAnswer taken = services->importScript("svc.lua", "x");
    EXPECT_EQ(taken.message, "Scripts already exists");
    EXPECT_EQ(taken.refusal, platform::ScriptRegistry::ImportRefusal::NAME_TAKEN);
    services->deleteScript("svc", &zombie);
    EXPECT_FALSE(services->hasScript("svc"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("data/scripts/svc.lua")));

    (void)platform::ScriptRegistry::install(nullptr);
    (void)platform::installCommandServices(previous);
}

TEST_F(ScriptRegistryTest, ConsoleRunsTheNamedScriptsLines) {
    script("con.lua", std::string(HEADER) + "value = 20\n");
    start();
    std::istringstream input("nobody\ncon\nreturn value + 1\nquit\n");
    std::ostringstream output;
    auto* oldIn = std::cin.rdbuf(input.rdbuf());
    auto* oldOut = std::cout.rdbuf(output.rdbuf());
    registry().interpreter();
    std::cin.rdbuf(oldIn);
    std::cout.rdbuf(oldOut);
    EXPECT_NE(output.str().find("\nEnter script name\n> "), std::string::npos) << output.str();
    EXPECT_TRUE(registry().getScript("con")->isEnabled()) << "the console starts a stopped script";
}

TEST_F(ScriptRegistryTest, ImportWebMethodHandsTheRequestToTheHook) {
    start();
    registry().InitHook([](std::shared_ptr<UtilsCpp::JsonVal> in, std::shared_ptr<UtilsCpp::JsonVal> out) {
        out->setString("seen " + in->toJson(0));
        return std::string("hooked");
    });
    auto request = jsonOf(R"({"method":"importScript","param":{"file":"a.lua"}})");
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(registry().run(request, result), "hooked");
    EXPECT_EQ(result->toJson(0), R"("seen {\"file\":\"a.lua\"}")");
}

} // namespace

} // namespace lua_scripts_test
