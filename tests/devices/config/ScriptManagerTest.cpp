#include "devices/config/ScriptManager.h"

#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FakeScriptRegistry.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/NoTransportConnection.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace script_manager_test {

namespace {

namespace fs = std::filesystem;
using platform::ScriptConfig;
using platform::ScriptFields;
using platform::ScriptManagerWritable;
using tolmtest::TempDir;
using Entry = std::tuple<std::string, bool, std::string>;
using State = platform::ScriptRegistry::ScriptStateAfterImport;

constexpr const char* kPath = "data/config/scripts.json";
constexpr int kLog = 15;

std::vector<Entry> Entries(const ScriptConfig& list) {
    std::vector<Entry> entries;
    for (const auto& entry : list.m_scripts)
        entries.emplace_back(entry->m_scriptFilename, entry->m_enable, entry->m_args);
    return entries;
}

// A working directory of its own, a fake registry and a manager over them.
class Scripts : public testing::Test {
protected:
    Scripts() : work(dir.path()) { fs::create_directories("data/config"); }

    // The scripts file with these entries, as a previous run would have left it.
    static void writeFile(const std::vector<Entry>& entries, int64_t counter = 4) {
        ScriptConfig list;
        for (const auto& [file, enable, args] : entries)
            list.m_scripts.push_back(std::make_shared<ScriptFields>(file, enable, args));
        std::ofstream(kPath, std::ios::trunc)
            << R"({"cptModified":)" << counter << R"(,"configs":{"scripts":)" << list.toJson() << "}}";
    }
    // The list stored in the file.
    static std::vector<Entry> stored() {
        auto header = std::make_shared<platform::ConfigHeader>();
        EXPECT_EQ(0, header->load(kPath));
        ScriptConfig list;
        list.loadConfig(header);
        return Entries(list);
    }
    static int64_t storedCounter() {
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        return value->load(kPath) == 0 ? value->getNumber("cptModified", -1) : -1;
    }
    std::string load(bool apply = true) {
        testing::internal::CaptureStdout();
        manager.loadConfig(apply);
        return testing::internal::GetCapturedStdout();
    }
    std::shared_ptr<tolmtest::FakeScriptRegistry> registry() { return scoped.registry; }

    TempDir dir;
    tolmtest::WorkingDirectory work;
    tolmtest::ScopedScriptRegistry scoped;
    ScriptManagerWritable manager{kLog};
};

TEST_F(Scripts, StartUpAppliesTheFileToTheScriptsTheRegistryHolds) {
    EXPECT_FALSE(manager.isValid());
    writeFile({{"a.lua", true, "--fast"}, {"gone.lua", true, ""}});
    registry()->add("a.lua", false);
    registry()->add("c.luax", true, "keep");
    tolmtest::AssertCapture asserts;
    const std::string out = load();

    EXPECT_TRUE(manager.isValid());
    EXPECT_NE(std::string::npos, out.find("ici [InvalidStateException]")) << out;
    EXPECT_NE(std::string::npos, out.find("Script gone not found")) << out;
    auto infos = registry()->getScriptInfos();
    ASSERT_EQ(2u, infos.size());
    EXPECT_FALSE(infos[0].disabled);
    EXPECT_EQ("--fast", infos[0].args);
    EXPECT_FALSE(infos[1].disabled) << "a script the file does not name keeps its state";
    EXPECT_EQ("keep", infos[1].args);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, "--fast"}, {"gone.lua", true, ""}}), stored())
        << "loading rewrites nothing";
    EXPECT_EQ(4, storedCounter());
    const std::string reported = testing::PrintToString(asserts.messages());
    EXPECT_NE(std::string::npos, reported.find("isLocalConfigEqualToLuaScripts()")) << reported;
    EXPECT_EQ(std::string::npos, reported.find("isLocalConfigEqualToJsonFile()")) << reported;

    // The next change brings the file in line with the registry.
    manager.refreshJsonConfigFromLuaScripts();
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, "--fast"}, {"c.luax", true, "keep"}}), stored());
    EXPECT_EQ(5, storedCounter());
}

// The scripts file as the last release wrote it, with a NUL in the arguments of one script
// (its doors took one then): every script comes up as listed, and that text keeps what the board
// then used, the part before the NUL.
TEST_F(Scripts, AStoredArgumentWithANulCostsThatTextAloneAtTheUpdate) {
    const std::vector<std::string> files = {"s1.lua", "s2.lua", "s3.lua", "s4.lua", "s5.lua", "s6.lua"};
    std::string list;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string args = i == 1 ? "--port 2\\u0000x" : "--n " + std::to_string(i + 1);
        list += std::string(i == 0 ? "" : ",") + R"({"args":")" + args + R"(","enable":true,"scriptFilename":")" +
                files[i] + R"("})";
        registry()->add(files[i], false);
    }
    std::ofstream(kPath, std::ios::trunc) << R"({"cptModified":7,"configs":{"scripts":{"scripts":[)" << list
                                           << "]}}}";
    tolmtest::LogCapture trace(kLog);
    load();

    auto infos = registry()->getScriptInfos();
    ASSERT_EQ(files.size(), infos.size());
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_FALSE(infos[i].disabled) << infos[i].name;
        EXPECT_EQ(i == 1 ? "--port 2" : "--n " + std::to_string(i + 1), infos[i].args) << infos[i].name;
    }
    // Said once, by the setting's name as every stored text with a NUL is, never with its value.
    size_t said = 0;
    for (const auto& line : trace.lines()) {
        EXPECT_EQ(std::string::npos, line.text.find("--port")) << line.text;
        said += line.text.find("args") != std::string::npos;
    }
    EXPECT_EQ(1u, said);
    EXPECT_TRUE(
        trace.contains("Stored setting scripts.scripts[1].args -> holds a NUL character: the text before it is used"));
    // The list the next exchange sends keeps every script enabled.
    ScriptConfig expected;
    for (size_t i = 0; i < files.size(); ++i)
        expected.m_scripts.push_back(std::make_shared<ScriptFields>(
            files[i], true, i == 1 ? "--port 2" : "--n " + std::to_string(i + 1)));
    EXPECT_TRUE(manager.isLocalConfigEqualTo(expected));
}

TEST_F(Scripts, RefreshSavesOnlyADifference) {
    registry()->add("a.lua", true);
    load();
    EXPECT_FALSE(fs::exists(kPath));
    manager.refreshJsonConfigFromLuaScripts();
    EXPECT_EQ(1, storedCounter());
    const auto before = fs::last_write_time(kPath);
    manager.refreshJsonConfigFromLuaScripts();
    EXPECT_EQ(1, storedCounter());
    EXPECT_EQ(before, fs::last_write_time(kPath));

    manager.forceLocalChange();
    manager.forceLocalChange();
    EXPECT_EQ(3, storedCounter()) << "every forced change counts and is written";
}

TEST_F(Scripts, ImportNextToAnExistingScript) {
    writeFile({{"a.lua", true, ""}}, 7);
    registry()->add("a.lua", true);
    load();
    EXPECT_TRUE(manager.importScript("b.lua", "print(1)").imported());
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, ""}, {"b.lua", false, ""}}), stored());
    EXPECT_EQ(8, storedCounter());
    EXPECT_TRUE(manager.isLocalConfigEqualToLuaScripts());
    EXPECT_TRUE(manager.isLocalConfigEqualToJsonFile());

    EXPECT_EQ("Scripts already exists", manager.importScript("b.lua", "again").message);
    EXPECT_EQ(8, storedCounter()) << "nothing changed, nothing written";

    manager.importScript("/tmp/tmpFtpIn1/c.luaw", false, State::ENABLE, nullptr, nullptr);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, ""}, {"b.lua", false, ""}, {"c.luaw", true, ""}}), stored());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), manager.getSortedScriptNames());
}

TEST_F(Scripts, ChangingOperationsRefreshWhateverTheirOutcome) {
    registry()->add("a.lua", false);
    load();
    manager.refreshJsonConfigFromLuaScripts();
    const int64_t counter = storedCounter();

    EXPECT_THROW(manager.changeScriptState("nobody", nullptr), UtilsCpp::InvalidStateException);
    EXPECT_EQ(counter, storedCounter()) << "a refused change writes nothing";

    manager.changeScriptState("a", nullptr);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, ""}}), stored());
    const std::string args = "x y";
    manager.setScriptStateIfNecessary("a", false, &args, nullptr);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", false, "x y"}}), stored());
    manager.setScriptArgsIfNecessary("a", "z", nullptr);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", false, "z"}}), stored());

    // Stopped half way: the file was copied, then the import failed.
    registry()->failNext(true);
    EXPECT_THROW(manager.importScript("/tmp/in/b.lua", false, State::ENABLE, nullptr, nullptr), std::runtime_error);
    EXPECT_TRUE(manager.isLocalConfigEqualToLuaScripts());
    EXPECT_EQ((std::vector<Entry>{{"a.lua", false, "z"}, {"b.lua", true, ""}}), stored());

    registry()->failNext(false);
    EXPECT_THROW(manager.deleteScript("b", nullptr), std::runtime_error);
    EXPECT_EQ(2u, stored().size());
    manager.deleteScript("b", nullptr);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", false, "z"}}), stored());
    EXPECT_EQ(counter + 5, storedCounter());
}

TEST_F(Scripts, NamesAndArgumentsFromOutsideAreCheckedFirst) {
    registry()->add("a.lua", true);
    load();
    manager.refreshJsonConfigFromLuaScripts();
    const std::string broken = "x\ny";
    EXPECT_THROW(manager.setScriptArgsIfNecessary("a", broken, nullptr), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(manager.setScriptStateIfNecessary("a", true, &broken, nullptr), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(manager.importScript("/tmp/in/a.lua", true, State::ENABLE, &broken, nullptr),
                 UtilsCpp::InvalidArgumentException);
    for (const char* name : {"../config/config.json", "", "a.txt", "dir/b.lua", ".lua"}) {
        const auto answer = manager.importScript(name, "x");
        EXPECT_EQ(std::string("Invalid script file name ") + name, answer.message) << name;
        EXPECT_EQ(platform::ScriptRegistry::ImportRefusal::REFUSED, answer.refusal) << name;
    }
    EXPECT_THROW(manager.importScript("/tmp/in/config.json", true, State::ENABLE, nullptr, nullptr),
                 UtilsCpp::InvalidArgumentException);
    EXPECT_TRUE(registry()->calls().empty()) << testing::PrintToString(registry()->calls());
}

TEST_F(Scripts, QueriesAndTheRemoteList) {
    writeFile({{"x.lua", true, ""}, {"y.luax", false, ""}});
    registry()->add("x.lua", true);
    registry()->add("y.luax", false);
    load();
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), manager.getSortedScriptNames());
    EXPECT_TRUE(manager.hasScript("y"));
    EXPECT_FALSE(manager.hasScript("y.luax"));
    registry()->add("z.lua", true);
    EXPECT_TRUE(manager.hasScript("z")) << "answered by the registry, the list being stale";

    ScriptConfig swapped;
    swapped.m_scripts.push_back(std::make_shared<ScriptFields>("y.luax", false, ""));
    swapped.m_scripts.push_back(std::make_shared<ScriptFields>("x.lua", true, ""));
    EXPECT_FALSE(manager.isLocalConfigEqualTo(swapped));
    EXPECT_TRUE(manager.isLocalConfigEquivalentTo(swapped));

    manager.setRemoteConfig(swapped);
    EXPECT_TRUE(manager.isLocalConfigEqualTo(swapped));
    EXPECT_EQ(4, storedCounter()) << "nothing is written";
    swapped.m_scripts.clear();
    EXPECT_FALSE(manager.isLocalConfigEqualTo(swapped)) << "the manager keeps a copy";
}

TEST_F(Scripts, ListMutexHeldTooLongMakesAQueryThrow) {
    ScriptManagerWritable quick(kLog, 100);
    registry()->add("a.lua", false);
    writeFile({{"a.lua", true, ""}});
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    registry()->setDuringState([&] {
        entered.set_value();
        released.wait();
    });
    testing::internal::CaptureStdout();
    std::thread loader([&] { quick.loadConfig(true); });
    entered.get_future().wait();
    try {
        (void)quick.isValid();
        ADD_FAILURE() << "no LockException";
    } catch (const UtilsCpp::LockException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("TimedLockable::Lock failed"));
    }
    EXPECT_THROW(quick.changeScriptState("a", nullptr), UtilsCpp::LockException);
    EXPECT_TRUE(quick.hasScript("a")) << "takes no lock";
    release.set_value();
    loader.join();
    (void)testing::internal::GetCapturedStdout();
    registry()->setDuringState(nullptr);
    EXPECT_EQ((std::vector<std::string>{"setScriptStateIfNecessary a"}), registry()->calls())
        << "the refused change never reached the registry";
}

TEST_F(Scripts, WritableObjectIsLentToOneBorrowerAtATime) {
    auto handle = manager.preemptToChangeConfig("AppContext::DoStartModules()", 0);
    EXPECT_EQ(&manager, handle.get());
    try {
        (void)manager.preemptToChangeConfig("RestScripts", 0);
        ADD_FAILURE() << "lent twice";
    } catch (const UtilsCpp::TryAgainException& e) {
        EXPECT_EQ("Failure because a concurrent operation is in progress. Try again...", e.GetWebMessage());
    }
    handle.reset();
    EXPECT_TRUE(manager.preemptToChangeConfig("RestScripts", 0));
    EXPECT_THROW(platform::ScriptManager(nullptr, kLog), UtilsCpp::InvalidArgumentException);
}

// The V1 exchange over a connection that transfers nothing.
class ScriptFile : public Scripts {
protected:
    ScriptFile() { sandbox.layOutFileExchange(); }
    std::string fetched() const { return connection->getTmpInDir() + "/ZVN5_scl.ini"; }

    tolmtest::SandboxRoot sandbox;
    tolmtest::ScopedConcentratorId id{"ZVN5"};
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    std::shared_ptr<platform::FtpConnection> connection = std::make_shared<tolmtest::OfflineConnection>(status);
};

TEST_F(ScriptFile, OutFilePendingListsAndTheirNames) {
    load();
    EXPECT_EQ("ZVN5_scl.ini", manager.getV1FtpFileName(connection));
    auto settings = std::make_shared<rsi::ServerConfig>(0);
    EXPECT_EQ("/CONFIG", manager.getV1FtpPath(std::make_shared<tolmtest::NoTransportConnection>(0, status, settings)));
    settings->m_ftp.m_dir_config = "/other";
    EXPECT_EQ("/other", manager.getV1FtpPath(std::make_shared<tolmtest::NoTransportConnection>(0, status, settings)));
    auto out = manager.createV1FtpOutFile(connection);
    EXPECT_EQ("ZVN5_scl.ini", out->m_fileName);
    EXPECT_EQ("", TempDir::read(out->m_dir + "/" + out->m_fileName)) << "an empty list, an empty file";

    registry()->add("a.lua", true, "-q");
    manager.refreshJsonConfigFromLuaScripts();
    out = manager.createV1FtpOutFile(connection);
    EXPECT_EQ(1, out->cptModified);
    EXPECT_EQ("SCRIPT_Args[0]=-q\nSCRIPT_Enable[0]=1\nSCRIPT_File[0]=a.lua\n",
              TempDir::read(out->m_dir + "/" + out->m_fileName));

    manager.getFutureConfigFromLocal(connection);
    ASSERT_TRUE(connection->m_futureScriptConfig);
    EXPECT_TRUE(manager.isLocalConfigEqualTo(*connection->m_futureScriptConfig));
    connection->m_futureScriptConfig->m_scripts.clear();
    EXPECT_TRUE(manager.isLocalConfigEqualToLuaScripts()) << "a deep copy";

    std::ofstream(fetched()) << "SCRIPT_File[0]=b.lua\nSCRIPT_Args[0]= v \n";
    EXPECT_TRUE(manager.getFutureConfigFromV1File(connection, 0));
    EXPECT_EQ((std::vector<Entry>{{"b.lua", true, "v"}}), Entries(*connection->m_futureScriptConfig));
    std::ofstream(fetched(), std::ios::trunc) << "SCRIPT_File[0]=b.lua\nSCRIPT_File[1]=../config/config.json\n";
    EXPECT_TRUE(manager.getFutureConfigFromV1File(connection, 0)) << "the valid entries are taken";
    EXPECT_EQ((std::vector<Entry>{{"b.lua", true, ""}}), Entries(*connection->m_futureScriptConfig));

    fs::remove(fetched());
    EXPECT_FALSE(manager.getFutureConfigFromV1File(connection, 0)) << "never taken for an empty list";
    EXPECT_TRUE(status->contains("Cannot open input file"));
}

// The whole exchange against an FTP server.
class ScriptExchange : public Scripts {
protected:
    ScriptExchange() {
        sandbox.layOutFileExchange();
        EXPECT_EQ(0, U_FtpClientLibInit());
        fs::create_directories(server.file("CONFIG"));
        client = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                       tolmtest::FtpServer::kPassword, 0);
        client->SetOpTimeout(3);
        client->Connect();
    }
    ~ScriptExchange() override {
        client->Disconnect();
        client.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }
    std::shared_ptr<platform::ConfigCheckResult> run(std::shared_ptr<ScriptConfig>* pending = nullptr) {
        status->clear();
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                            std::make_shared<rsi::ServerConfig>(0));
        auto result = manager.ftpSynchroV1(connection, true);
        if (pending)
            *pending = connection->m_futureScriptConfig;
        manager.finalizeFtpSynchroV1(connection, result);
        return result;
    }
    std::string remote() const { return server.file("CONFIG/ZVN6_scl.ini"); }

    tolmtest::SandboxRoot sandbox;
    tolmtest::ScopedConcentratorId id{"ZVN6"};
    tolmtest::FtpServer server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
};

TEST_F(ScriptExchange, SentWhenTheServerLacksItTakenWhenItChangedThere) {
    registry()->add("a.lua", true, "-v");
    load();
    manager.refreshJsonConfigFromLuaScripts();
    EXPECT_EQ(platform::ConfigCheckResult::SEND_LOCAL, run()->action);
    EXPECT_EQ("SCRIPT_Args[0]=-v\nSCRIPT_Enable[0]=1\nSCRIPT_File[0]=a.lua\n", TempDir::read(remote()));
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run()->action);

    struct stat st {};
    ASSERT_EQ(0, stat(remote().c_str(), &st));
    std::ofstream(remote(), std::ios::trunc) << "SCRIPT_File[0]=a.lua\nSCRIPT_Enable[0]=0\nSCRIPT_File[1]=n.lua\n";
    utimbuf times{st.st_mtime + 100, st.st_mtime + 100};
    ASSERT_EQ(0, utime(remote().c_str(), &times));
    std::shared_ptr<ScriptConfig> pending;
    auto taken = run(&pending);
    EXPECT_EQ(platform::ConfigCheckResult::GET_REMOTE, taken->action);
    EXPECT_TRUE(taken->success);
    ASSERT_TRUE(pending);
    EXPECT_EQ((std::vector<Entry>{{"a.lua", false, ""}, {"n.lua", true, ""}}), Entries(*pending));
    EXPECT_EQ((std::vector<Entry>{{"a.lua", true, "-v"}}), stored()) << "applied later, by the platform core";
    EXPECT_EQ(platform::ConfigCheckResult::NO_ACTION, run()->action);
}

} // namespace

} // namespace script_manager_test
