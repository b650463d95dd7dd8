#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Cancel.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "gateway/TraceSandbox.h"
#include "platform/Vorna.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FakeCommandServices.h"
#include "support/FtpServer.h"
#include "support/RecordingHttpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"
#include "support/Thrown.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorna_v1_commands_test {

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The names of the directory's entries that contain the text.
std::set<std::string> NamesWith(const std::string& dir, const std::string& text) {
    std::set<std::string> names;
    if (!fs::exists(dir))
        return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.find(text) != std::string::npos)
            names.insert(name);
    }
    return names;
}

// The entries of an acknowledgement file, each object's compact text.
std::vector<std::string> Entries(const std::string& ackFileContent) {
    std::vector<std::string> entries;
    size_t begin = 0;
    for (size_t end; (end = ackFileContent.find(",\n", begin)) != std::string::npos; begin = end + 2)
        entries.push_back(ackFileContent.substr(begin, end - begin));
    return entries;
}

// The running module, a real FTP server with the V1 command directory, and a connection of
// server 0 to it as the remote link's V1 strategy holds one.
class VornaV1Commands : public tolmtest::VornaBoard {
protected:
    static constexpr const char* kAckFile = "data/ack1/ACK.json";
    static constexpr const char* kOutDir = "data/ftp1";

    // `rights` narrow what the server lets the logger do in its folders.
    explicit VornaV1Commands(std::vector<tolmtest::FtpServer::FolderRights> rights = {})
        : server(0, 0, std::move(rights)) {
        fs::create_directories(server.file("CMD"));
        EXPECT_EQ(0, U_FtpClientLibInit());
        EXPECT_EQ(0, U_HttpClientLibInit());
    }
    ~VornaV1Commands() override {
        stopVorna(); // its command executor must be done before the fake services it was given go
        connection.reset();
        // The goodbye is not what is tested; a server that already closed the line fails it.
        try {
            if (ftp)
                ftp->Disconnect();
        } catch (const std::exception&) {
        }
        ftp.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }

    void connect() {
        serverConfig->m_serverType = "ftp";
        ftp = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                    tolmtest::FtpServer::kPassword, 0);
        ftp->SetOpTimeout(10);
        ftp->Connect();
        connection =
            std::make_shared<platform::ConcreteFtpConnection>(0, status, ftp.get(), &cancel.GetEvent(), serverConfig);
    }
    // The identifier is set after init, which loads the settings afresh.
    void start() {
        startVorna();
        id.emplace("C42");
        connect();
    }

    // Leaves the command file in the server's command directory.
    void serverSends(const std::string& content) const { WriteFile(server.file("CMD/C42_cmd.json"), content); }
    bool commandFileOnServer() const { return fs::exists(server.file("CMD/C42_cmd.json")); }

    // Waits until the acknowledgement file holds that many entries (10 s at most) and returns them.
    std::vector<std::string> awaitEntries(size_t count) const {
        for (int i = 0; i < 1000; ++i) {
            std::vector<std::string> entries = Entries(ReadFile(kAckFile));
            if (entries.size() >= count)
                return entries;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return Entries(ReadFile(kAckFile));
    }

    // The acknowledgement files on the server, by name, with their content.
    std::vector<std::pair<std::string, std::string>> serverAcks() const {
        std::vector<std::pair<std::string, std::string>> files;
        for (const std::string& name : NamesWith(server.file("CMD"), "_ACK_"))
            files.emplace_back(name, ReadFile(server.file("CMD/" + name)));
        return files;
    }

    std::optional<tolmtest::ScopedConcentratorId> id;
    tolmtest::FtpServer server;
    UtilsCpp::Cancel cancel{"Connection canceled"};
    std::shared_ptr<tolmtest::RecordingStatusLog> status = std::make_shared<tolmtest::RecordingStatusLog>();
    std::shared_ptr<rsi::ServerConfig> serverConfig = std::make_shared<rsi::ServerConfig>(0);
    std::unique_ptr<UtilsCpp::FtpClient> ftp;
    std::shared_ptr<platform::FtpConnection> connection;
    tolmtest::FakeCommandServices services;
};

// The entries gathered in the acknowledgement file become one JSON array file on the server,
// one object per line, and leave the local file; a file an earlier connection could not send
// goes along; with no entry no new file is made.
TEST_F(VornaV1Commands, AcksTurnTheGatheredEntriesIntoOneArrayFileOnTheServer) {
    const std::string first = R"({"callerId":"1","result":"OK"})";
    const std::string second = R"({"callerId":"2","error":"nosuch is absent"})";
    WriteFile(kAckFile, first + ",\n" + second + ",\n");
    WriteFile(std::string(kOutDir) + "/C42_ACK_260101_000000.json", "[\n{\"callerId\":\"0\",\"result\":null}\n]\n");
    WriteFile(std::string(kOutDir) + "/C42_AL_260101_000000.csv.gz", "alarm");
    start();

    vorna().ftpV1Acks(connection, cancel);

    const auto files = serverAcks();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("C42_ACK_260101_000000.json", files[0].first);
    // The module's clock is 2026-03-10 12:34:00 UTC.
    EXPECT_EQ("C42_ACK_260310_123400.json", files[1].first);
    EXPECT_EQ("[\n" + first + ",\n" + second + "\n]\n", files[1].second);
    EXPECT_FALSE(fs::exists(kAckFile));
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
    EXPECT_EQ(std::set<std::string>{"C42_AL_260101_000000.csv.gz"}, NamesWith(kOutDir, "C42"));
    EXPECT_TRUE(NamesWith(server.root() + "/CMD", "_AL_").empty());

    // Nothing gathered since: nothing made, nothing sent.
    fs::remove_all(server.file("CMD"));
    fs::create_directories(server.file("CMD"));
    vorna().ftpV1Acks(connection, cancel);
    EXPECT_TRUE(serverAcks().empty());
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
}

// A server that refuses the file keeps nothing from being lost: the entries wait in the outbound
// directory as the array file and are sent by the next exchange, beside the newer ones; a cancel
// after the file is made sends nothing.
TEST_F(VornaV1Commands, AcksNotSentWaitInTheOutboundDirectoryForTheNextExchange) {
    const std::string first = R"({"callerId":"1","result":["a","b"]})";
    WriteFile(kAckFile, first + ",\n");
    start();
    fs::remove_all(server.file("CMD"));

    const auto refused = tolmtest::Thrown<UtilsCpp::IOException>([&] { vorna().ftpV1Acks(connection, cancel); });
    EXPECT_NE(std::string::npos, std::string(refused.what()).find("Error sending file C42_ACK_260310_123400.json"))
        << refused.what();
    EXPECT_EQ(std::set<std::string>{"C42_ACK_260310_123400.json"}, NamesWith(kOutDir, "_ACK_"));
    EXPECT_EQ("[\n" + first + "\n]\n", ReadFile(std::string(kOutDir) + "/C42_ACK_260310_123400.json"));
    EXPECT_FALSE(fs::exists(kAckFile));

    // A newer entry in the same second gets a name of its own, and a cancel sends neither.
    const std::string second = R"({"callerId":"2","result":null})";
    WriteFile(kAckFile, second + ",\n");
    cancel.GetEvent().SignalAll();
    EXPECT_THROW(vorna().ftpV1Acks(connection, cancel), UtilsCpp::CanceledException);
    EXPECT_EQ((std::set<std::string>{"C42_ACK_260310_123400.json", "C42_ACK_260310_123401.json"}),
              NamesWith(kOutDir, "_ACK_"));
    EXPECT_EQ("[\n" + second + "\n]\n", ReadFile(std::string(kOutDir) + "/C42_ACK_260310_123401.json"));

    cancel.GetEvent().Reset();
    fs::create_directories(server.file("CMD"));
    vorna().ftpV1Acks(connection, cancel);
    const auto files = serverAcks();
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("[\n" + first + "\n]\n", files[0].second);
    EXPECT_EQ("[\n" + second + "\n]\n", files[1].second);
    EXPECT_TRUE(NamesWith(kOutDir, "_ACK_").empty());
}

// A command file runs its requests and is gone from the server; its outcomes reach the server
// as one acknowledgement array at the next acknowledgement exchange, and the web-services page
// hears of the file.
TEST_F(VornaV1Commands, CommandFileRequestsAreRunAndAcknowledgedOnTheServer) {
    tolmtest::RecordingHttpServer page;
    serverConfig->m_ftp.m_web_services_enable = true;
    serverConfig->m_ftp.m_web_services_url = page.url();
    start();
    serverSends(R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"1"},)"
                R"({"rpcName":"nosuch.f","callerId":"2"}])");

    vorna().ftpV1Commands(connection, cancel);

    EXPECT_FALSE(commandFileOnServer());
    EXPECT_TRUE(status->contains("Command file found"));
    ASSERT_EQ(1u, page.requests().size());
    EXPECT_EQ("NSITE=C42&ACTION=CMD&RC=0&RC-COMP=", page.requests()[0].body);
    const auto entries = awaitEntries(2);
    EXPECT_EQ(
        (std::set<std::string>{R"({"callerId":"1","result":["x"]})", R"({"callerId":"2","error":"nosuch is absent"})"}),
        std::set<std::string>(entries.begin(), entries.end()));

    vorna().ftpV1Acks(connection, cancel);
    const auto files = serverAcks();
    ASSERT_EQ(1u, files.size());
    UtilsCpp::JsonVal acks;
    acks.parse(files[0].second);
    ASSERT_EQ(UtilsCpp::JsonVal::TYPE_ARRAY, acks.m_type);
    std::set<std::string> received;
    for (const auto& item : acks.m_items)
        received.insert(item->toJson(0));
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), received);
    EXPECT_FALSE(fs::exists(kAckFile));
}

// A server that lets the logger fetch its command file but not delete it.
class VornaV1CommandsUndeletable : public VornaV1Commands {
protected:
    VornaV1CommandsUndeletable() : VornaV1Commands({{"CMD", "elrafmwMT"}}) {}
};

// The server keeps a command file it was asked to remove: the failure is said at the highest
// level, the requests still run, and the next exchange fetches and runs the same file again.
TEST_F(VornaV1CommandsUndeletable, ACommandFileTheServerKeepsRunsAndIsFetchedAgain) {
    start();
    serverSends(R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"1"}])");

    vorna().ftpV1Commands(connection, cancel);

    EXPECT_TRUE(commandFileOnServer());
    std::vector<int> levels;
    for (const auto& line : status->lines()) {
        if (line.text == "Removing command file failed -> could be downloaded again !")
            levels.push_back(line.level);
    }
    EXPECT_EQ(levels, std::vector<int>{7});
    EXPECT_EQ(awaitEntries(1), std::vector<std::string>{R"({"callerId":"1","result":["x"]})"});

    vorna().ftpV1Commands(connection, cancel);
    EXPECT_EQ(awaitEntries(2),
              (std::vector<std::string>{R"({"callerId":"1","result":["x"]})", R"({"callerId":"1","result":["x"]})"}));
    EXPECT_EQ(status->count("Removing command file failed"), 2u);
}

// No command file: said so, nothing reported, nothing run; a server on the SD card is not even
// asked; a cancel found after the download leaves the file on the server for the next exchange.
TEST_F(VornaV1Commands, NoCommandFileSdCardOrCancelRunNothing) {
    tolmtest::RecordingHttpServer page;
    serverConfig->m_ftp.m_web_services_enable = true;
    serverConfig->m_ftp.m_web_services_url = page.url();
    start();

    vorna().ftpV1Commands(connection, cancel);
    EXPECT_TRUE(status->contains("No command file found"));
    EXPECT_FALSE(status->contains("Command file found"));
    EXPECT_TRUE(page.requests().empty());

    serverSends(R"([{"rpcName":"vorna.ok","callerId":"1"}])");
    cancel.GetEvent().SignalAll();
    EXPECT_THROW(vorna().ftpV1Commands(connection, cancel), UtilsCpp::CanceledException);
    EXPECT_TRUE(commandFileOnServer());
    cancel.GetEvent().Reset();

    serverConfig->m_interface = rsi::SERVER_CONFIG_INTERFACE_SDCARD;
    const size_t retrievals = server.log().size();
    vorna().ftpV1Commands(connection, cancel);
    EXPECT_TRUE(status->contains("No CMD management on SD card"));
    EXPECT_EQ(std::string::npos, server.log().find("RETR", retrievals));
    EXPECT_TRUE(commandFileOnServer());

    EXPECT_EQ(0u, services.commands.runs.size());
    EXPECT_FALSE(fs::exists(kAckFile));
}

// A file that is not a list of well-formed requests is refused whole: none of its requests runs,
// none is acknowledged, and it is gone from the server so that it is not fetched for ever.
TEST_F(VornaV1Commands, MalformedCommandFilesRunNoneOfTheirRequests) {
    start();
    const std::string good = R"({"rpcName":"vorna.ok","callerId":"1"})";
    const struct {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"no full stop", "[" + good + R"(,{"rpcName":"vornaok","callerId":"2"}])", "invalid rpcName vornaok"},
        {"three parts", "[" + good + R"(,{"rpcName":"vorna.ok.x","callerId":"2"}])", "invalid rpcName vorna.ok.x"},
        {"empty method", "[" + good + R"(,{"rpcName":"vorna.","callerId":"2"}])", "invalid rpcName vorna."},
        {"empty script", "[" + good + R"(,{"rpcName":".ok","callerId":"2"}])", "invalid rpcName .ok"},
        {"not JSON", "[" + good + ",", "invalid json file ("},
        {"too large", "[" + good + "," + std::string(1100000, ' ') + good + "]", "command file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serverSends(c.content);
        const auto e =
            tolmtest::Thrown<UtilsCpp::MalformedDataException>([&] { vorna().ftpV1Commands(connection, cancel); });
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Received message malformed : " + c.message))
            << e.what();
        EXPECT_FALSE(commandFileOnServer());
    }
    EXPECT_EQ(0u, services.commands.runs.size());
    EXPECT_FALSE(fs::exists(kAckFile));
}

// A huge command file is never fetched whole: the download stops at the command file's limit,
// nothing of it stays in the temporary area, none of its requests runs, and it is taken from the
// server so that the next connection does not fetch it again.
TEST_F(VornaV1Commands, AHugeCommandFileIsNeverDownloadedWhole) {
    start();
    constexpr size_t kHuge = 50u * 1024 * 1024;
    {
        std::ofstream file(server.file("CMD/C42_cmd.json"), std::ios::binary);
        const std::string request = R"([{"rpcName":"vorna.ok","callerId":"1"})";
        file << request;
        file << std::string(kHuge - request.size() - 1, ' ') << "]";
    }
    const auto e =
        tolmtest::Thrown<UtilsCpp::MalformedDataException>([&] { vorna().ftpV1Commands(connection, cancel); });
    EXPECT_NE(std::string::npos, std::string(e.what()).find("command file too large")) << e.what();
    EXPECT_FALSE(commandFileOnServer());
    const std::string in = connection->getTmpInDir();
    EXPECT_TRUE(NamesWith(in, "C42_cmd").empty());
    // The server's own account: the size was asked first, and the file never sent whole.
    const std::string log = server.log();
    EXPECT_NE(std::string::npos, log.find("<- SIZE CMD/C42_cmd.json")) << log;
    EXPECT_EQ(std::string::npos, log.find("RETR /CMD/C42_cmd.json completed=1")) << log;
    EXPECT_EQ(0u, services.commands.runs.size());
}

// Every request gets exactly one entry whatever its end, except the reboot, which is acted on
// later and leaves no one to acknowledge it; a single object in place of an array runs too.
TEST_F(VornaV1Commands, EachRequestIsAcknowledgedByItsOutcome) {
    auto script = services.scripts->add("calc", true);
    services.scripts->add("sleepy", false);
    start();

    serverSends(R"({"rpcName":"vorna.list","callerId":"solo"})");
    vorna().ftpV1Commands(connection, cancel);
    EXPECT_EQ(std::vector<std::string>{R"({"callerId":"solo","result":["one","two"]})"}, awaitEntries(1));
    vorna().ftpV1Acks(connection, cancel);

    serverSends(R"([{"rpcName":"vorna.reboot","callerId":"r"},)"
                R"({"rpcName":"vorna.silent","callerId":"s"},)"
                R"({"rpcName":"vorna.fail","callerId":"f"},)"
                R"({"rpcName":"vorna.nosuch","callerId":"u"},)"
                R"({"rpcName":"sleepy.go","callerId":"d"},)"
                R"({"rpcName":"calc.first","parameters":1,"callerId":"c1"},)"
                R"({"rpcName":"calc.second","parameters":{"k":2},"callerId":"c2"}])");
    vorna().ftpV1Commands(connection, cancel);
    ASSERT_TRUE(script->scheduled.waitFor(2));
    // The second call replaced the first before it began: the first ends as superseded.
    ASSERT_TRUE(script->runPending("webService", R"({"sum":3})"));

    const auto entries = awaitEntries(6);
    EXPECT_EQ((std::set<std::string>{
                  R"({"callerId":"s","result":null})",
                  R"({"callerId":"f","error":"planted failure"})",
                  R"({"callerId":"u","error":"Unknown command : nosuch"})",
                  R"({"callerId":"d","error":"Script is disabled"})",
                  R"({"callerId":"c1","error":"Error: superseded"})",
                  R"({"callerId":"c2","result":{"sum":3}})",
              }),
              std::set<std::string>(entries.begin(), entries.end()));
    EXPECT_EQ(6u, entries.size());
    EXPECT_EQ(std::vector<std::string>{"reboot 30000 requested by command reboot"}, services.boardActions.entries());
}

// What a command file says reaches the trace as text of one line: a caller id, a command name or
// an answer holding a line break or an escape can neither start a line of its own, with no
// header, that reads as the system's, nor drive the terminal that shows the trace; the
// acknowledgement still carries the caller id as the server wrote it.
TEST_F(VornaV1Commands, TextsOfACommandFileNeverBreakALineOfTheTrace) {
    start();
    tolmtest::TraceSandbox trace(board);
    serverSends(R"([{"rpcName":"vorna.ok","callerId":"1\r\n[2026-12-28 18:00:00.000000][5][Platform] forged"},)"
                R"({"rpcName":"vorna.no\nsuch","callerId":"2\n"},)"
                R"({"rpcName":"vorna.fail","callerId":"3\u001b[2J\r"}])");

    vorna().ftpV1Commands(connection, cancel);

    const auto entries = awaitEntries(3);
    EXPECT_EQ((std::set<std::string>{
                  R"({"callerId":"1\r\n[2026-12-28 18:00:00.000000][5][Platform] forged","result":"OK"})",
                  R"({"callerId":"2\n","error":"Unknown command : no\nsuch"})",
                  R"({"callerId":"3\u001b[2J\r","error":"planted failure"})",
              }),
              std::set<std::string>(entries.begin(), entries.end()));
    const std::regex header(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\]\[\d\]\[.{8}\] .*)");
    const auto lines = trace.currentLines();
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, header)) << "a line without header: " << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
    const auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("Response ready -> callerId : 1??[2026-12-28 18:00:00.000000][5][Platform] forged / result : "
                       "<0> \"OK\""));
    EXPECT_TRUE(logged("Response ready -> callerId : 2? / result : <-1> Unknown command : no?such"));
    EXPECT_TRUE(logged("Response ready -> callerId : 3?[2J? / result : <-1> planted failure"));
}

// Acknowledgements completing while the exchange copies the file are neither lost nor sent twice:
// whatever the copy missed is sent by the next exchange.
TEST_F(VornaV1Commands, EntriesArrivingDuringTheExchangeAreSentOnceEach) {
    start();
    std::string file = "[";
    std::set<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string id = "id" + std::to_string(i);
        file += std::string(i ? "," : "") + R"({"rpcName":"vorna.ok","callerId":")" + id + R"("})";
        expected.insert(R"({"callerId":")" + id + R"(","result":"OK"})");
    }
    serverSends(file + "]");

    // Each exchange one second after the previous one, as the files are named to the second.
    auto exchange = [&] {
        clock.nowMs += 1000;
        vorna().ftpV1Acks(connection, cancel);
    };
    vorna().ftpV1Commands(connection, cancel);
    exchange();
    awaitEntries(1);
    exchange();
    ASSERT_TRUE(services.commands.runs.waitFor(12));
    // Drains whatever the exchanges did not take yet, until every request has been sent.
    std::multiset<std::string> received;
    for (int round = 0; round < 100; ++round) {
        exchange();
        received.clear();
        for (const auto& [name, content] : serverAcks()) {
            UtilsCpp::JsonVal acks;
            acks.parse(content);
            for (const auto& item : acks.m_items)
                received.insert(item->toJson(0));
        }
        if (received.size() >= expected.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(std::multiset<std::string>(expected.begin(), expected.end()), received);
    EXPECT_FALSE(fs::exists(kAckFile));
}

} // namespace

} // namespace vorna_v1_commands_test
