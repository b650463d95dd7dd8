// The central module installing scripts: the synchronisation with a real FTP server's script list
// and script files, the start-up import of a directory, and the web and REST imports. The script
// registry is the in-memory fake; the module runs on the sandbox board.
#include "devices/config/ScriptManager.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/Base64.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FakeScriptRegistry.h"
#include "support/FtpServer.h"
#include "support/LogCapture.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna_v1_scripts_test {

namespace {

using tolmtest::TempDir;

class ScriptSync : public tolmtest::VornaBoard {
protected:
    // `rights` narrow what the server lets the logger do in its folders.
    explicit ScriptSync(std::vector<tolmtest::FtpServer::FolderRights> rights = {}) : server(0, 0, std::move(rights)) {
        std::filesystem::create_directories(server.file("CONFIG"));
        std::filesystem::create_directories(server.file("SCRIPT"));
        EXPECT_EQ(0, U_FtpClientLibInit());
        client = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                       tolmtest::FtpServer::kPassword, 0);
        client->SetOpTimeout(3);
        client->Connect();
    }
    ~ScriptSync() override {
        stopVorna();
        client->Disconnect();
        client.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }

    // The module started, its script list loaded from the registry as the shell does.
    void start() {
        startVorna();
        auto writable = scripts()->preemptToChangeConfig("test", 0);
        writable->loadConfig(false);
        writable->refreshJsonConfigFromLuaScripts();
    }
    platform::ScriptManagerWritable* scripts() {
        return static_cast<platform::ScriptManagerWritable*>(vorna().getScriptManager());
    }
    tolmtest::FakeScriptRegistry& registry() { return *installed.registry; }

    // One exchange as the remote link runs it, on a connection of its own.
    void run(bool* zombie = nullptr) {
        status->clear();
        bool ignored = false;
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), &cancel.GetEvent(),
                                                                            std::make_shared<rsi::ServerConfig>(0));
        lastConnection = connection;
        vorna().ftpV1Scripts(connection, zombie ? zombie : &ignored, cancel);
    }

    // Writes a server file and moves its time forward, so that it reads as changed there.
    void putRemote(const std::string& relative, const std::string& content) {
        const std::string path = server.file(relative);
        struct stat st {};
        const bool existed = stat(path.c_str(), &st) == 0;
        std::ofstream(path, std::ios::trunc | std::ios::binary) << content;
        if (existed) {
            utimbuf times{st.st_mtime + 100, st.st_mtime + 100};
            ASSERT_EQ(0, utime(path.c_str(), &times));
        }
    }
    // The server's script list, named after the identifier the started module holds.
    std::string listName() { return "CONFIG/" + scripts()->getV1FtpFileName(nullptr); }
    void putList(const std::string& content) { putRemote(listName(), content); }
    std::string remoteList() { return TempDir::read(server.file(listName())); }

    // Registry names of the installed scripts.
    std::vector<std::string> installedNames() {
        std::vector<std::string> names;
        for (const auto& info : registry().getScriptInfos())
            names.push_back(info.name);
        return names;
    }
    std::vector<std::string> callsOf(const std::string& operation) {
        std::vector<std::string> found;
        for (const auto& call : registry().calls())
            if (call.starts_with(operation))
                found.push_back(call);
        return found;
    }

    tolmtest::ScopedScriptRegistry installed;
    tolmtest::FtpServer server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    UtilsCpp::Cancel cancel{"Connection canceled"};
    std::shared_ptr<platform::FtpConnection> lastConnection;
};

TEST_F(ScriptSync, ReceivedListDeletesInstallsAndSetsStatesThenAFailureSendsTheLocalListBack) {
    registry().add("old.lua", true);
    registry().add("keep.lua", false);
    registry().add("c.luaw", true, "-c");
    start();
    putRemote("SCRIPT/new.lua", std::string("print('new')\r\n\0tail", 19));
    putList("SCRIPT_File[0]=keep.lua\nSCRIPT_Enable[0]=1\nSCRIPT_Args[0]=-x\n"
            "SCRIPT_File[1]=new.lua\nSCRIPT_Enable[1]=0\nSCRIPT_Args[1]=-n\n"
            "SCRIPT_File[2]=missing.lua\nSCRIPT_Enable[2]=1\n"
            "SCRIPT_File[3]=c.luaw\nSCRIPT_Enable[3]=1\nSCRIPT_Args[3]=-c\n");
    tolmtest::LogCapture log(platform::Vorna::kRemoteLinkLogModule);
    bool zombie = true;
    run(&zombie);

    EXPECT_FALSE(zombie);
    EXPECT_EQ((std::vector<std::string>{"c", "keep", "new"}), installedNames());
    EXPECT_TRUE(status->contains("Delete script old.lua successfully"));
    EXPECT_FALSE(registry().info("keep").disabled);
    EXPECT_EQ("-x", registry().info("keep").args);
    EXPECT_TRUE(registry().info("new").disabled) << "listed disabled: only its arguments are set";
    EXPECT_EQ("-n", registry().info("new").args);
    EXPECT_EQ(std::string("print('new')\r\n\0tail", 19), registry().imported("new.lua"));
    EXPECT_TRUE(status->contains("Script missing.lua not found"));
    EXPECT_TRUE(log.contains("Load ftp script new.lua ..."));
    EXPECT_TRUE(log.contains("Force local change for scripts because of 1 failures"));
    EXPECT_FALSE(std::filesystem::exists(lastConnection->getTmpInDir() + "/new.lua")) << "downloaded copy left";
    EXPECT_TRUE(status->contains("Script management..."));
    EXPECT_TRUE(log.contains("Script management -> done"));

    // The next exchange sends the local list, which names only what is installed, and leaves
    // the script fetched once alone.
    run();
    EXPECT_TRUE(status->contains("Sending local changes"));
    const std::string sent = remoteList();
    EXPECT_EQ(std::string::npos, sent.find("missing.lua")) << sent;
    EXPECT_NE(std::string::npos, sent.find("new.lua")) << sent;
    EXPECT_EQ(1u, callsOf("importScript new.lua").size()) << "fetched and installed again";
    EXPECT_EQ((std::vector<std::string>{"c", "keep", "new"}), installedNames());
}

TEST_F(ScriptSync, BadListsChangeNothingAndAreTakenAgainNextTime) {
    struct Case {
        const char* list;
        std::optional<std::string> thrown; // the failure's message, when the exchange fails
        const char* statusLine;
    };
    const Case cases[] = {
        {"SCRIPT_File[0]=a.lua\nSCRIPT_File[1]=a.luax\n", "SCL file contains several entries with same name",
         "SCL file contains several entries with same name"},
    };
    registry().add("x.lua", true);
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        putRemote("SCRIPT/a.lua", "print(1)");
        putList(c.list);
        std::optional<std::string> thrown;
        try {
            run();
        } catch (const UtilsCpp::InvalidStateException& e) {
            thrown = e.GetMessage();
        }
        EXPECT_EQ(c.thrown, thrown);
        EXPECT_TRUE(status->contains(c.statusLine));
        EXPECT_EQ((std::vector<std::string>{"x"}), installedNames());
        EXPECT_TRUE(callsOf("deleteScript").empty());
        EXPECT_TRUE(callsOf("importScript").empty());
        EXPECT_FALSE(registry().info("x").disabled);
        // Not recorded as taken: the same server file is fetched again.
        try {
            run();
        } catch (const UtilsCpp::InvalidStateException&) {
        }
        EXPECT_TRUE(status->contains("Getting remote changes"));
        EXPECT_EQ((std::vector<std::string>{"x"}), installedNames());
    }
    EXPECT_TRUE(scripts()->preemptToChangeConfig("test", 0)) << "the script list was not given back";
}

// One entry that cannot name a script file refuses that entry only: the others are taken.
TEST_F(ScriptSync, InvalidEntriesAreRefusedOnceEachAndTheValidOnesTaken) {
    registry().add("x.lua", true);
    registry().add("old.lua", true);
    start();
    putRemote("SCRIPT/a.lua", "print(1)");
    putList("SCRIPT_File[0]=../x.lua\nSCRIPT_File[1]=a.lua\nSCRIPT_Enable[1]=0\nSCRIPT_File[2]=sub/x.lua\n"
            "SCRIPT_File[3]=x.lua\nSCRIPT_File[4]=x.sh\nSCRIPT_File[5]=e v.lua\nSCRIPT_File[6]=a:b.lua\n"
            "SCRIPT_File[7]=%2e%2e%2fx.lua\n");
    run();
    for (const char* refused :
         {"SCRIPT_File[0] : Invalid script file name : ../x.lua", "SCRIPT_File[2] : Invalid script file name : sub/x.lua",
          "SCRIPT_File[4] : Invalid script file name : x.sh", "SCRIPT_File[5] : Invalid script file name : e v.lua",
          "SCRIPT_File[6] : Invalid script file name : a:b.lua",
          "SCRIPT_File[7] : Invalid script file name : %2e%2e%2fx.lua"})
        EXPECT_EQ(1u, status->count(refused)) << refused;
    EXPECT_FALSE(status->contains("Errors in remote file, keep local"));
    EXPECT_EQ((std::vector<std::string>{"a", "x"}), installedNames());
    EXPECT_EQ(1u, callsOf("importScript").size());
    EXPECT_EQ((std::vector<std::string>{"deleteScript old"}), callsOf("deleteScript"));
    EXPECT_FALSE(registry().info("x").disabled);

    // Taken: the same server file is not applied again.
    run();
    EXPECT_FALSE(status->contains("Getting remote changes"));
    EXPECT_EQ((std::vector<std::string>{"a", "x"}), installedNames());
}

TEST_F(ScriptSync, ScriptFilesThatFailAreCountedAndOnlyTheInvalidOneIsFetchedAgain) {
    start();
    putRemote("SCRIPT/bad.lua", "syntax error here");
    putRemote("SCRIPT/weak.lua", "enable fails");
    putRemote("SCRIPT/good.luax", "good");
    putList("SCRIPT_File[0]=bad.lua\nSCRIPT_File[1]=weak.lua\nSCRIPT_File[2]=good.luax\n");
    tolmtest::LogCapture log(platform::Vorna::kRemoteLinkLogModule);
    run();
    EXPECT_TRUE(status->contains("bad.lua is invalid : error: bad.lua:1: syntax error"));
    EXPECT_TRUE(status->contains("weak.lua has been imported but not enabled"));
    EXPECT_EQ((std::vector<std::string>{"good", "weak"}), installedNames());
    EXPECT_FALSE(registry().info("good").disabled);
    EXPECT_TRUE(registry().info("weak").disabled);
    EXPECT_TRUE(log.contains("Force local change for scripts because of 2 failures"));

    // The server's list changes again: only the script whose import failed is fetched anew.
    putList("SCRIPT_File[0]=bad.lua\nSCRIPT_File[1]=weak.lua\nSCRIPT_File[2]=good.luax\n");
    run();
    EXPECT_EQ(2u, callsOf("importScript bad.lua").size()) << "its synchronisation was not completed";
    EXPECT_EQ(1u, callsOf("importScript weak.lua").size());
    EXPECT_EQ(1u, callsOf("importScript good.luax").size());
}

TEST_F(ScriptSync, AScriptThatCannotBeSwitchedNeverStopsTheOthers) {
    registry().add("a.lua", false);
    registry().add("b.lua", false);
    start();
    putList("SCRIPT_File[0]=a.lua\nSCRIPT_File[1]=b.lua\nSCRIPT_Args[1]=-b\n");
    registry().failNext(false);
    tolmtest::LogCapture log(platform::Vorna::kRemoteLinkLogModule);
    run();
    EXPECT_TRUE(status->contains("Set state failed for script a.lua : planted failure"));
    EXPECT_TRUE(registry().info("a").disabled);
    EXPECT_FALSE(registry().info("b").disabled);
    EXPECT_EQ("-b", registry().info("b").args);
    EXPECT_TRUE(log.contains("Force local change for scripts because of 1 failures"));

    // The local list goes back to the server as it is.
    run();
    EXPECT_TRUE(status->contains("Sending local changes"));
    EXPECT_NE(std::string::npos, remoteList().find("SCRIPT_Enable[0]=0")) << remoteList();
}

TEST_F(ScriptSync, EmptyListDeletesEveryScriptAndReportsAZombie) {
    registry().add("a.lua", true);
    registry().add("b.lua", false);
    registry().setZombie("b");
    start();
    putList("");
    bool zombie = false;
    run(&zombie);
    EXPECT_TRUE(installedNames().empty());
    EXPECT_TRUE(zombie);
    EXPECT_TRUE(status->contains("Delete script a.lua successfully"));
    EXPECT_TRUE(status->contains("Delete script b.lua successfully"));
}

TEST_F(ScriptSync, CancelStopsTheExchangeAndRecordsNothingAfterIt) {
    registry().add("a.lua", false);
    registry().add("b.lua", false);
    registry().add("c.lua", true);
    start();
    putList("SCRIPT_File[0]=a.lua\nSCRIPT_File[1]=b.lua\n");

    // Before the list is acted on.
    cancel.GetEvent().SignalAll();
    try {
        run();
        ADD_FAILURE() << "not cancelled";
    } catch (const UtilsCpp::CanceledException& e) {
        EXPECT_EQ(EWCANCELED, e.GetCode());
    }
    EXPECT_TRUE(registry().calls().empty());
    cancel.GetEvent().Reset();

    // In the middle of the listed scripts: the first one is switched, the second never reached.
    registry().setDuringState([this] { cancel.GetEvent().SignalAll(); });
    EXPECT_THROW(run(), UtilsCpp::CanceledException);
    registry().setDuringState(nullptr);
    EXPECT_EQ((std::vector<std::string>{"deleteScript c", "setScriptStateIfNecessary a"}), registry().calls());
    EXPECT_TRUE(registry().info("b").disabled);
    cancel.GetEvent().Reset();

    // The list's synchronisation was not recorded: the server's list is taken again.
    run();
    EXPECT_TRUE(status->contains("Getting remote changes"));
    EXPECT_FALSE(registry().info("b").disabled);
    EXPECT_TRUE(scripts()->preemptToChangeConfig("test", 0));
}

// While another operation holds the script list, the exchange waits 15 s for it, then gives up
// with a try-again failure before anything changed; the server's list is taken at the next one.
// (No seam shortens the lender's wait: this test lasts the 15 s.)
TEST_F(ScriptSync, AHeldScriptListIsWaitedFor15SecondsThenNothingChanges) {
    registry().add("old.lua", true);
    start();
    putRemote("SCRIPT/new.lua", "print('new')");
    putList("SCRIPT_File[0]=new.lua\nSCRIPT_Enable[0]=1\n");
    {
        auto held = scripts()->preemptToChangeConfig("web import", 0);
        const auto begin = std::chrono::steady_clock::now();
        try {
            run();
            ADD_FAILURE() << "the exchange did not wait for the list";
        } catch (const UtilsCpp::TryAgainException& e) {
            EXPECT_STREQ(UtilsCpp::GetWebMsg(e), "Failure because a concurrent operation is in progress. Try again...");
        }
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(waited, std::chrono::milliseconds(14900));
        EXPECT_LT(waited, std::chrono::seconds(60));
    }
    EXPECT_TRUE(registry().calls().empty());
    EXPECT_EQ((std::vector<std::string>{"old"}), installedNames());

    run();
    EXPECT_TRUE(status->contains("Getting remote changes"));
    EXPECT_EQ((std::vector<std::string>{"new"}), installedNames());
}

// A server that shows its script files but lets none be downloaded.
class ScriptSyncUndownloadable : public ScriptSync {
protected:
    ScriptSyncUndownloadable() : ScriptSync({{"SCRIPT", "elwadfmMT"}}) {}
};

// A newer script file that cannot be downloaded is one failure: nothing of it is installed, the
// other listed scripts still follow the list, and the local list goes back to the server at the
// next exchange. The file's synchronisation was not recorded: when the server lists it again, the
// download is tried again.
TEST_F(ScriptSyncUndownloadable, AScriptFileThatCannotBeFetchedIsAFailureTriedAgainWhenListedAgain) {
    registry().add("keep.lua", false);
    start();
    const std::string list =
        "SCRIPT_File[0]=new.lua\nSCRIPT_Enable[0]=1\nSCRIPT_File[1]=keep.lua\nSCRIPT_Enable[1]=1\n";
    putRemote("SCRIPT/new.lua", "print('new')");
    putList(list);
    tolmtest::LogCapture log(platform::Vorna::kRemoteLinkLogModule);
    const auto downloads = [&] { return tolmtest::Occurrences(server.log(), "<- RETR SCRIPT/new.lua"); };

    run();

    EXPECT_TRUE(status->contains("new.lua is invalid : ")) << testing::PrintToString(status->texts());
    EXPECT_TRUE(callsOf("importScript").empty());
    EXPECT_EQ((std::vector<std::string>{"keep"}), installedNames());
    EXPECT_FALSE(registry().info("keep").disabled);
    EXPECT_TRUE(log.contains("Force local change for scripts because of 1 failures"));
    EXPECT_EQ(1u, downloads()) << server.log();
    EXPECT_FALSE(std::filesystem::exists(lastConnection->getTmpInDir() + "/new.lua")) << "partial copy left";

    run();
    EXPECT_TRUE(status->contains("Sending local changes"));
    EXPECT_EQ(std::string::npos, remoteList().find("new.lua")) << remoteList();

    putList(list);
    run();
    EXPECT_EQ(2u, downloads()) << "fetched again";
    EXPECT_TRUE(callsOf("importScript").empty());
}

TEST_F(ScriptSync, StartUpImportTakesEveryFileItCan) {
    registry().add("a.lua", true, "-keep");
    registry().add("b.lua", false);
    start();
    TempDir dir;
    std::ofstream(dir.path() + "/a.lua") << "print('a2')";
    std::ofstream(dir.path() + "/b.lua") << "print('b2')";
    std::ofstream(dir.path() + "/bad.lua") << "syntax error";
    std::ofstream(dir.path() + "/new.luaw") << "print('n')";
    tolmtest::LogCapture log(12);
    vorna().importAllScriptsFromDirectory(dir.path().c_str());
    EXPECT_TRUE(log.contains(dir.path() + "/bad.lua is invalid : error: bad.lua:1: syntax error"));
    EXPECT_TRUE(log.contains("Import all scripts -> done"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "new"}), installedNames());
    EXPECT_FALSE(registry().info("a").disabled) << "replaced an enabled script";
    EXPECT_EQ("-keep", registry().info("a").args);
    EXPECT_TRUE(registry().info("b").disabled);
    EXPECT_TRUE(registry().info("new").disabled);
    EXPECT_EQ("print('b2')", registry().imported("b.lua"));

    EXPECT_THROW(vorna().importAllScriptsFromDirectory((dir.path() + "/none").c_str()),
                 UtilsCpp::InvalidArgumentException);
}

// The REST status of a refused import follows the kind of the registry's refusal, whatever its
// message says: a registry whose texts differ from today's still answers 409, 400 and 500, and its
// message goes to the client as it stands.
TEST_F(ScriptSync, TheRestStatusOfARefusedImportFollowsTheRefusalsKindNotItsText) {
    start();
    using Refusal = platform::ScriptRegistry::ImportRefusal;
    const struct {
        Refusal refusal;
        const char* message;
        int httpStatus;
    } cases[] = {
        {Refusal::NAME_TAKEN, "A script holds that name", 409},
        {Refusal::NAME_TAKEN, "error:Script name y is one name with script Y", 409},
        {Refusal::REFUSED, "The content does not load", 400},
        {Refusal::REFUSED, "Scripts already exists?", 400},
        {Refusal::BOARD_FAILURE, "error:The scripts folder is full", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        registry().refuseNextImport(c.refusal, c.message);
        auto params = std::make_shared<UtilsCpp::JsonVal>();
        params->parse(R"({"fileName":"y.lua","fileContents":"cHJpbnQoMSk="})");
        try {
            vorna().importRestScript(params);
            ADD_FAILURE() << "accepted";
        } catch (const UtilsCpp::RestException& e) {
            EXPECT_EQ(c.message, std::string(e.GetMessage()));
            EXPECT_EQ(c.httpStatus, e.GetHttpStatus());
        }
    }
    EXPECT_TRUE(installedNames().empty());
}

TEST_F(ScriptSync, WebAndRestImportsRefuseBadRequestsAndNeverReplace) {
    registry().add("x.lua", true);
    start();
    struct Case {
        const char* json; // the parameters; null: none
        const char* text;
        int httpStatus;
        std::vector<std::string> attributes;
    };
    const std::string content = UtilsCpp::base64_encode("print('y')");
    const Case cases[] = {
        {nullptr, "No parameters", 400, {}},
        {"[1]", "No parameters", 400, {}},
        {R"({"fileContents":"cHJpbnQoMSk="})", "No file name", 400, {"fileName"}},
        {R"({"fileName":"y.lua","fileContents":""})", "No file content", 400, {"fileContents"}},
        {R"({"fileName":"y.lua","fileContents":"!!!"})", "No file content", 400, {"fileContents"}},
        {R"({"fileName":"y.txt","fileContents":"cHJpbnQoMSk="})",
         "Unsupported script file suffix: only .lua, .luax and .luaw are accepted",
         400,
         {"fileName"}},
        {R"({"fileName":"y","fileContents":"cHJpbnQoMSk="})",
         "Unsupported script file suffix: only .lua, .luax and .luaw are accepted",
         400,
         {"fileName"}},
        {R"({"fileName":"../y.lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":"d/y.lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":" .lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":"e v.lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":"a:b.lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":"%2e%2e%2fx.lua","fileContents":"cHJpbnQoMSk="})", "Invalid script file name", 400, {"fileName"}},
        {R"({"fileName":"x.lua","fileContents":"cHJpbnQoMSk="})", "Scripts already exists", 409, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "no parameters");
        auto params = [&]() -> std::shared_ptr<UtilsCpp::JsonVal> {
            if (!c.json)
                return nullptr;
            auto value = std::make_shared<UtilsCpp::JsonVal>();
            value->parse(c.json);
            return value;
        };
        auto result = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(c.text, vorna().importScriptFromWeb(params(), result));
        if (std::string(c.text) != "Scripts already exists") {
            EXPECT_EQ(UtilsCpp::JsonVal::TYPE_STRING, result->m_type);
            EXPECT_EQ(c.text, result->m_text);
        }
        try {
            vorna().importRestScript(params());
            ADD_FAILURE() << "accepted";
        } catch (const UtilsCpp::RestException& e) {
            EXPECT_EQ(c.text, std::string(e.GetMessage()));
            EXPECT_EQ(c.httpStatus, e.GetHttpStatus());
            EXPECT_EQ(c.attributes, e.GetAttributes());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"x"}), installedNames());
    EXPECT_EQ("", registry().imported("x.lua")) << "an installed script is never replaced";

    auto web = std::make_shared<UtilsCpp::JsonVal>();
    web->parse(R"({"fileName":"y.lua","fileContents":")" + content + R"("})");
    EXPECT_EQ("", vorna().importScriptFromWeb(web, std::make_shared<UtilsCpp::JsonVal>()));
    EXPECT_EQ("print('y')", registry().imported("y.lua"));
    auto rest = std::make_shared<UtilsCpp::JsonVal>();
    rest->parse(R"({"fileName":"z.luax","fileContents":")" + content + R"("})");
    EXPECT_NO_THROW(vorna().importRestScript(rest));
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), installedNames());
}

} // namespace

} // namespace vorna_v1_scripts_test
