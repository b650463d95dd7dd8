#include "remote/Tolm1CompliantConnectionStrategy.h"

#include "data/AlarmsManager.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/base/SystemClock.h"
#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/HttpClient.h"
#include "gateway/WebService.h"
#include "remote/InterfaceTexts.h"
#include "remote/RSI2.h"
#include "remote/RemoteLinkServices.h"
#include "remote/Tolm2ConnectionFactory.h"
#include "settings/SDCardConnection.h"
#include "settings/ServerConfig.h"
#include "settings/StatusManager.h"
#include "support/ClientProgram.h"
#include "support/FakeCommandServices.h"
#include "support/FtpOrSftpServer.h"
#include "support/FtpServer.h"
#include "support/HostFiles.h"
#include "support/LogCapture.h"
#include "support/LoopbackRouteStrategy.h"
#include "support/RecordingHttpServer.h"
#include "support/ScopedConcentratorId.h"
#include "support/SftpServer.h"
#include "support/TestCa.h"
#include "support/TextLines.h"
#include "support/ToolStub.h"
#include "support/VornaBoard.h"
#include "support/WebDavServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolm1_compliant_connection_strategy_test {

namespace {

namespace fs = std::filesystem;
using RSI2Mod::ExecutionMode;
using Strategy = Tolm2_RSI2Mod::Tolm1CompliantConnectionStrategy;
using StrategyBackup = Tolm2_RSI2Mod::Tolm1CompliantConnectionStrategyBackup;

constexpr const char* kId = "C42";
constexpr const char* kPassword = "p";

using tolmtest::ReadFile;
using tolmtest::WriteFile;

// The names in a folder that contain the text ("" for all); none for a missing folder.
std::set<std::string> NamesWith(const std::string& dir, const std::string& text = "") {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(text) != std::string::npos)
            names.insert(name);
    }
    return names;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string Zcat(const std::string& path) {
    auto run = tolmtest::RunClientProgram("/usr/bin/zcat", {path}, "gzip", 10000);
    EXPECT_EQ(0, run.exitStatus) << run.output;
    return run.output;
}

std::string TarList(const std::string& path) {
    auto run = tolmtest::RunClientProgram("/usr/bin/tar", {"-tzf", path}, "tar", 10000);
    EXPECT_EQ(0, run.exitStatus) << run.output;
    return run.output;
}

// A connection's web log as the web server keeps it: dated lines, interface texts in English.
class ListWebLog : public Http::WebService {
public:
    using Http::WebService::logWeb;
    using Http::WebService::setResult;

    void logWeb(i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) override {
        add(Render(tag, arguments));
    }
    void setResult(bool, i18n::langTags tag, std::shared_ptr<UtilsCpp::JsonVal> arguments) override {
        add(Render(tag, arguments));
    }
    void logWeb(const std::string& text) override { add(text); }
    void getWebLog(std::list<std::pair<std::string, std::string>>& lines) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_lines.size(); ++i)
            lines.emplace_back("10/03/2026 12:34:" + std::to_string(10 + i % 50), m_lines[i]);
    }
    void clearWebLog() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& text) const {
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // The number of lines that begin with the text.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : lines())
            n += line.rfind(text, 0) == 0 ? 1 : 0;
        return n;
    }
    // The position of the first line that begins with the text; the count of lines when none does.
    size_t firstLine(const std::string& text) const {
        const std::vector<std::string> all = lines();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].rfind(text, 0) == 0)
                return i;
        }
        return all.size();
    }

private:
    static std::string Render(i18n::langTags tag, const std::shared_ptr<UtilsCpp::JsonVal>& arguments) {
        std::vector<std::string> args;
        for (const char* name : {"a1", "a2", "a3"})
            args.push_back(arguments ? arguments->getString(name) : std::string());
        return Tolm2_RSI2Mod::InterfaceTexts::getInstance()->getTextForLog(tag, args);
    }
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The strategy on the sandbox board: the route and the clock of the board are not touched (the
// server is on loopback already), and a WebDAV client may trust the test's authority.
template <class Base>
class BoardStrategy : public tolmtest::TrustedCaHttpStrategy<tolmtest::LoopbackRouteStrategy<Base>> {
public:
    BoardStrategy(std::shared_ptr<rsi::ServerConfig> config, std::shared_ptr<Http::WebService> webLog,
                  std::string trustedCa = "")
        : tolmtest::TrustedCaHttpStrategy<tolmtest::LoopbackRouteStrategy<Base>>(std::move(trustedCa), 6, kId,
                                                                                 std::move(config), std::move(webLog)) {
        // An alarm run waits for further alarms only briefly: no test sends any.
        Tolm2_RSI2Mod::EngineTiming timing;
        timing.alarmGapMs = 50;
        timing.alarmGroupingMs = 100;
        this->SetTiming(timing);
    }

    using Base::SaveWebLog;
};

// The central module on a sandbox board with gzip and tar, the concentrator "C42", the log
// directory of the system holding one file, and the fakes of the command set.
class Tolm1StrategyTest : public tolmtest::VornaBoard {
protected:
    static constexpr const char* kDataFile = "C42_MODBUS_260310_120000.csv.gz";
    static constexpr const char* kIoFile = "C42_IO_260310_120000.csv.gz";

    void SetUp() override {
        ASSERT_EQ(0, U_HttpClientLibInit());
        ASSERT_EQ(0, U_FtpClientLibInit());
        board.layOutGzip();
        tolmtest::LinkIntoSandbox(board, "/bin/tar", "/usr/bin/tar");
        WriteFile(board.host("/APP/data/log/app.log"), "a line of the system log\n");
        for (const char* dir : {"data/log1", "data/log2"})
            fs::create_directories(dir);
        startVorna();
        id.emplace(kId);
        Tolm2_RSI2Mod::webServiceActionVersionSent = false;
    }
    void TearDown() override {
        stopVorna(); // its command executor must be done before the fake services go
        id.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }

    static std::shared_ptr<rsi::ServerConfig> Config(int index, const std::string& type, uint16_t port) {
        auto config = std::make_shared<rsi::ServerConfig>(index);
        config->m_serverType = type;
        config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
        config->m_ftp.m_address = "127.0.0.1";
        config->m_ftp.m_port = port;
        config->m_ftp.m_login = "u";
        config->m_ftp.m_password = kPassword;
        return config;
    }
    static void MakeV1Tree(const std::string& root) {
        for (const char* dir : {"CONFIG", "DATA", "ALARM", "CMD", "LOG", "DEF", "BIN", "SCRIPT", "CERT"})
            fs::create_directories(root + "/" + dir);
    }
    // What waits to be sent: two data files and an alarm.
    static void Pending() {
        WriteFile(std::string("data/ftp1/") + kDataFile, "modbus data");
        WriteFile(std::string("data/ftp1/") + kIoFile, "io data");
        sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm("TEST", "door open", true);
    }

    // One run of connection `connectionId`.
    template <class S> RSI2Mod::ConnectionResult Run(S& strategy, ExecutionMode mode, unsigned connectionId = 1) {
        RSI2Mod::PendingRequestQueue queue(16);
        strategy.Init(connectionId);
        return strategy.Execute(cancel, queue, mode);
    }

    std::optional<tolmtest::ScopedConcentratorId> id;
    tolmtest::FakeCommandServices services;
    UtilsCpp::Event cancel;
};

// The steps of every reason, for both servers; the log archive of a scheduled run only when the
// server asks for it, of a run on request always; a reason outside the known ones runs as on
// schedule.
TEST(Tolm1StrategySteps, EachReasonRunsItsSteps) {
    // clock, data, alarms, commands, configuration, scripts, logs, web log
    struct Case {
        int mode;
        bool backup;
        bool dumpLogs;
        const char* steps;
    };
    const std::vector<Case> cases{
        {2, false, true, "-da----w"},  {2, true, false, "-da--s-w"},   {4, false, false, "c------w"},
        {5, true, false, "c----s-w"},  {6, false, true, "c------w"},   {3, false, false, "cdacms-w"},
        {3, false, true, "cdacmslw"},  {11, false, false, "cdacms-w"}, {11, true, true, "cda-mslw"},
        {7, false, false, "cdacmslw"}, {8, true, false, "cda-mslw"},   {9, false, false, "cdacmslw"},
        {10, true, false, "cda-mslw"}, {0, false, false, "cdacms-w"},  {12, false, true, "cdacmslw"},
        {99, true, false, "cda-ms-w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.mode) + (c.backup ? " backup" : " first") +
                     (c.dumpLogs ? " dump_logs" : ""));
        auto config = std::make_shared<rsi::ServerConfig>(c.backup ? 1 : 0);
        config->m_ftp.m_address = "127.0.0.1";
        config->m_ftp.m_dump_logs = c.dumpLogs;
        std::unique_ptr<Strategy> strategy;
        if (c.backup)
            strategy = std::make_unique<StrategyBackup>(6, kId, config, nullptr);
        else
            strategy = std::make_unique<Strategy>(6, kId, config, nullptr);
        const Strategy::ExecuteSteps s = strategy->_GetExecuteSteps(static_cast<ExecutionMode>(c.mode));
        const std::string got{s.syncClock ? 'c' : '-',
                              s.sendData ? 'd' : '-',
                              s.sendAlarms ? 'a' : '-',
                              s.manageCommands ? 'c' : '-',
                              s.manageConfiguration ? 'm' : '-',
                              s.manageScripts ? 's' : '-',
                              s.sendLogs ? 'l' : '-',
                              s.sendWebLog ? 'w' : '-'};
        EXPECT_EQ(got, c.steps);
        EXPECT_TRUE(s.IsAnyStepEnabled());
    }
}

// The factory builds the file-exchange strategy of each server by its exact name, and refuses
// every other name without building anything.
TEST(Tolm1StrategyFactory, BuildsTheTwoFileExchangeStrategiesByName) {
    Tolm2_RSI2Mod::Tolm2ConnectionFactory factory(6);
    auto config = std::make_shared<rsi::ServerConfig>(1);
    config->m_ftp.m_address = "127.0.0.1";
    config->m_ftp.m_dump_logs = false;
    auto first = factory.CreateConnectionStrategy("strategy_tolm1_compliant", kId, config, nullptr);
    auto second = factory.CreateConnectionStrategy("strategy_tolm1_compliant_backup", kId, config, nullptr);
    ASSERT_NE(dynamic_cast<Strategy*>(first.get()), nullptr);
    EXPECT_EQ(dynamic_cast<StrategyBackup*>(first.get()), nullptr);
    ASSERT_NE(dynamic_cast<StrategyBackup*>(second.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<Strategy*>(first.get())->_GetExecuteSteps(RSI2Mod::ON_SCHEDULE).manageCommands);
    EXPECT_FALSE(dynamic_cast<Strategy*>(second.get())->_GetExecuteSteps(RSI2Mod::ON_SCHEDULE).manageCommands);
    for (const char* name : {"Strategy_tolm1_compliant", "strategy_tolm1_compliant ", "", "strategy_mqtt_"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(factory.CreateConnectionStrategy(name, kId, config, nullptr), UtilsCpp::InvalidArgumentException);
    }
    // The engine refuses a run without a concentrator identifier.
    EXPECT_THROW(factory.CreateConnectionStrategy("strategy_tolm1_compliant", "", config, nullptr),
                 UtilsCpp::InvalidArgumentException);
}

// A taken archive name moves the time stamp on, one second at a time, to the first free one.
TEST(Tolm1StrategyLogArchive, ATakenNameTakesTheNextFreeSecond) {
    tolmtest::TempDir dir;
    const std::string prefix = std::string(kId) + "_SYSTEM_";
    auto nameAt = [&](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%y%m%d_%H%M%S", &local);
        return prefix + stamp + ".tar.gz";
    };
    const std::time_t now = U_Time();
    for (std::time_t t = now; t < now + 4; ++t)
        dir.write(nameAt(t), "taken");

    const std::string path = Tolm2_RSI2Mod::_MakeUniqueLogFilePath(dir.path() + "/", prefix);

    EXPECT_EQ(path.rfind(dir.path() + "/" + prefix, 0), 0u) << path;
    EXPECT_FALSE(fs::exists(path));
    // Seconds may have passed meanwhile: the name is the first free one from the current second.
    const std::string name = fs::path(path).filename().string();
    EXPECT_GE(name, nameAt(now + 4));
    EXPECT_LE(name, nameAt(U_Time() + 4));
}

// A run on request puts the alarm, acknowledgement, data, configuration, log archive and web log
// into their directories of the server, in the order of the exchange, and takes the command file
// from the server; over FTP, SFTP and WebDAV (HTTPS) alike. Every upload goes under a temporary
// name first, so no ".tmp" file is left, and the password is written nowhere.
TEST_F(Tolm1StrategyTest, ARunOnRequestExchangesEveryFileInTheStepOrder) {
    tolmtest::TestCa ca;
    for (const std::string type : {"ftp", "sftp", "webdav"}) {
        SCOPED_TRACE(type);
        std::unique_ptr<tolmtest::FtpOrSftpServer> fileServer;
        std::unique_ptr<tolmtest::WebDavServer> webdav;
        // The WebDAV server takes any password: one that no line could hold by chance.
        const std::string password = type == "webdav" ? "w3bdav-S3cret" : kPassword;
        if (type == "webdav")
            webdav = std::make_unique<tolmtest::WebDavServer>(&ca, "u", password);
        else
            fileServer = std::make_unique<tolmtest::FtpOrSftpServer>(type == "sftp");
        const std::string root = webdav ? webdav->root() : fileServer->root();
        MakeV1Tree(root);
        WriteFile(root + "/CMD/C42_cmd.json", R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"7"}])");
        // The acknowledgements an earlier connection could not send; the local acknowledgement
        // file belongs to the module, which writes the command's outcome into it meanwhile.
        const std::string earlierAcks = "C42_ACK_260101_000000.json";
        WriteFile("data/ftp1/" + earlierAcks, "[\n{\"callerId\":\"6\",\"result\":\"OK\"}\n]\n");
        const size_t commandsBefore = services.commands.runs.size();
        Pending();
        tolmtest::LogCapture log(6);
        auto webLog = std::make_shared<ListWebLog>();
        auto config = Config(0, type, webdav ? webdav->port() : fileServer->port());
        config->m_ftp.m_password = password;
        BoardStrategy<Strategy> strategy(config, webLog, ca.caFile());

        const RSI2Mod::ConnectionResult result = Run(strategy, RSI2Mod::ON_REQUEST_WEB);

        EXPECT_EQ(result, RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));
        EXPECT_EQ(strategy.syncs, 1u);
        EXPECT_FALSE(strategy.InProgress());
        // On the server, each in its directory.
        EXPECT_EQ(NamesWith(root + "/DATA"), (std::set<std::string>{kDataFile, kIoFile}));
        EXPECT_EQ(ReadFile(root + "/DATA/" + kDataFile), "modbus data");
        ASSERT_EQ(NamesWith(root + "/ALARM").size(), 1u);
        EXPECT_NE(Zcat(root + "/ALARM/" + *NamesWith(root + "/ALARM").begin()).find("door open"), std::string::npos);
        EXPECT_NE(ReadFile(root + "/CMD/" + earlierAcks).find(R"("callerId":"6")"), std::string::npos);
        EXPECT_FALSE(fs::exists(root + "/CMD/C42_cmd.json")) << "the command file is taken from the server";
        EXPECT_TRUE(services.commands.runs.waitFor(commandsBefore + 1));
        EXPECT_FALSE(NamesWith(root + "/CONFIG").empty());
        const std::set<std::string> archives = NamesWith(root + "/LOG", "C42_SYSTEM_");
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_NE(TarList(root + "/LOG/" + *archives.begin()).find("app.log"), std::string::npos);
        const std::set<std::string> webLogs = NamesWith(root + "/LOG", "C42_LOG_");
        ASSERT_EQ(webLogs.size(), 1u);
        const std::string delivered = Zcat(root + "/LOG/" + *webLogs.begin());
        EXPECT_NE(delivered.find(":Connection reason : "), std::string::npos) << delivered;
        EXPECT_NE(delivered.find("\r\n"), std::string::npos);
        for (const char* dir : {"CONFIG", "DATA", "ALARM", "CMD", "LOG"})
            EXPECT_TRUE(tolmtest::TempDir::tmpFiles(root + "/" + dir).empty()) << dir;

        // The order of the exchange: alarms, commands and their acknowledgements, data,
        // configuration, scripts, log files, web log.
        const std::vector<std::string> order{"Sending C42_AL_",
                                             "Command file found",
                                             "Sending C42_ACK_",
                                             std::string("Sending ") + kDataFile,
                                             "Checking C42_config.ini",
                                             "Checking C42_scl.ini",
                                             "Configuration file summary:",
                                             "Sending C42_SYSTEM_",
                                             "Sending C42_LOG_"};
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_LT(webLog->firstLine(order[i]), webLog->lines().size()) << order[i];
            if (i > 0) {
                EXPECT_LT(webLog->firstLine(order[i - 1]), webLog->firstLine(order[i])) << order[i];
            }
        }
        EXPECT_TRUE(webLog->contains("Connection to " + type + " server 127.0.0.1:u in progress..."));

        // Nothing waits any more, and the temporary files of the run are gone.
        EXPECT_TRUE(NamesWith("data/ftp1", "C42_").empty());
        EXPECT_TRUE(NamesWith("data/log1").empty());
        EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut1"), "_SYSTEM_").empty());
        EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut1"), "_LOG_").empty());
        for (const std::string& line : webLog->lines())
            EXPECT_EQ(line.find(type == "webdav" ? password : "u:p"), std::string::npos) << line;
        for (const std::string& line : tolmtest::Lines(delivered))
            EXPECT_EQ(line.find(type == "webdav" ? password : "u:p"), std::string::npos) << line;
        for (const auto& line : log.lines())
            EXPECT_EQ(line.text.find(type == "webdav" ? password : "u:p"), std::string::npos) << line.text;
        EXPECT_TRUE(log.contains("login=u ..."));
    }
}

// A WebDAV server whose certificate comes from an authority the board does not know is never
// talked to: the attempts fail, nothing reaches it, and what was to be sent stays.
TEST_F(Tolm1StrategyTest, AWebDavServerWithAnUnknownCertificateFailsTheRun) {
    tolmtest::TestCa ca;
    tolmtest::WebDavServer webdav(&ca, "u", kPassword);
    MakeV1Tree(webdav.root());
    Pending();
    auto webLog = std::make_shared<ListWebLog>();
    BoardStrategy<Strategy> strategy(Config(0, "webdav", webdav.port()), webLog);

    const RSI2Mod::ConnectionResult result = Run(strategy, RSI2Mod::ON_REQUEST_WEB);

    EXPECT_EQ(result.first, RSI2Mod::FAILED) << result.second;
    EXPECT_TRUE(NamesWith(webdav.root() + "/DATA").empty());
    EXPECT_TRUE(NamesWith(webdav.root() + "/ALARM").empty());
    EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
    EXPECT_TRUE(webLog->contains("Sending data failed."));
}

// A run that cannot reach its server keeps its web log in "./data/log1"; so does a run whose
// server refuses the web log (the joined file it made is deleted). The next run that delivers
// sends every waiting web log as one gzip stream, oldest first, named after the newest, and the
// waiting files are gone.
TEST_F(Tolm1StrategyTest, UndeliveredWebLogsGoWithTheNextOne) {
    {
        // Nobody listens on the port the server had.
        tolmtest::FtpServer gone;
        const uint16_t closedPort = gone.port();
        gone.kill();
        auto webLog = std::make_shared<ListWebLog>();
        webLog->logWeb("first run marker");
        BoardStrategy<Strategy> strategy(Config(0, "ftp", closedPort), webLog);
        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB).first, RSI2Mod::FAILED);
    }
    const std::set<std::string> firstWaiting = NamesWith("data/log1");
    ASSERT_EQ(firstWaiting.size(), 1u);
    EXPECT_NE(firstWaiting.begin()->find("C42_LOG_"), std::string::npos);
    EXPECT_NE(Zcat("data/log1/" + *firstWaiting.begin()).find("first run marker"), std::string::npos);
    {
        tolmtest::FtpServer noLogDir;
        MakeV1Tree(noLogDir.root());
        fs::remove_all(noLogDir.file("LOG"));
        auto webLog = std::make_shared<ListWebLog>();
        webLog->logWeb("second run marker");
        BoardStrategy<Strategy> strategy(Config(0, "ftp", noLogDir.port()), webLog);
        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));
        EXPECT_TRUE(webLog->contains("Sending weblog failed."));
    }
    const std::set<std::string> waiting = NamesWith("data/log1");
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut1"), "_LOG_").empty());

    tolmtest::FtpServer server;
    MakeV1Tree(server.root());
    auto webLog = std::make_shared<ListWebLog>();
    webLog->logWeb("third run marker");
    BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);
    EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

    const std::set<std::string> delivered = NamesWith(server.root() + "/LOG", "C42_LOG_");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_GT(*delivered.begin(), *waiting.rbegin()) << "named after the newest web log";
    const std::string all = Zcat(server.file("LOG/" + *delivered.begin()));
    size_t previous = 0;
    for (const char* marker : {"first run marker", "second run marker", "third run marker"}) {
        const size_t at = all.find(marker);
        ASSERT_NE(at, std::string::npos) << marker << " in " << all;
        EXPECT_GE(at, previous) << marker;
        previous = at;
    }
    EXPECT_TRUE(NamesWith("data/log1").empty());
    EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut1"), "_LOG_").empty());
}

// The FTP server dies in the middle of a scheduled run's data transfer: the run fails, the
// scheduler's retry is armed, the server holds no partial file under a final name and every
// file stays for later. After the server is back, the next run delivers each file exactly once.
TEST_F(Tolm1StrategyTest, AServerKilledDuringTheTransferLosesNothing) {
    tolmtest::FtpServer server(4096);
    MakeV1Tree(server.root());
    const std::string big = tolmtest::RandomBytes(64 * 1024, 7);
    WriteFile(std::string("data/ftp1/") + kDataFile, big);
    WriteFile(std::string("data/ftp1/") + kIoFile, "io data");
    tolmtest::LogCapture schedulerLog(0);
    auto webLog = std::make_shared<ListWebLog>();
    BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);

    std::thread killer([&] {
        try {
            server.waitLog(std::string("<- STOR DATA/") + kDataFile, 15000);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        server.kill();
    });
    const RSI2Mod::ConnectionResult failed = Run(strategy, RSI2Mod::ON_SCHEDULE);
    killer.join();

    EXPECT_EQ(failed, RSI2Mod::ConnectionResult(RSI2Mod::FAILED, "Connection failed"));
    EXPECT_TRUE(webLog->contains("Sending data failed."));
    EXPECT_TRUE(schedulerLog.contains("Retry required for server 0"));
    for (const std::string& name : NamesWith(server.root() + "/DATA"))
        EXPECT_TRUE(name != kDataFile || ReadFile(server.file(std::string("DATA/") + name)) == big) << name;
    EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
    EXPECT_EQ(ReadFile(std::string("data/ftp1/") + kDataFile), big);

    server.restart();
    BoardStrategy<Strategy> next(Config(0, "ftp", server.port()), std::make_shared<ListWebLog>());
    EXPECT_EQ(Run(next, RSI2Mod::ON_SCHEDULE_RETRY), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

    std::set<std::string> onServer;
    for (const std::string& name : NamesWith(server.root() + "/DATA")) {
        if (name.find(".tmp") == std::string::npos)
            onServer.insert(name);
    }
    EXPECT_EQ(onServer, (std::set<std::string>{kDataFile, kIoFile}));
    EXPECT_EQ(ReadFile(server.file(std::string("DATA/") + kDataFile)), big);
    EXPECT_EQ(ReadFile(server.file(std::string("DATA/") + kIoFile)), "io data");
    // Exactly one upload of it reached its final name on the restarted server.
    size_t renames = 0;
    for (const std::string& line : tolmtest::Lines(server.log()))
        renames += line.find("<- RNTO") != std::string::npos && line.find(kDataFile) != std::string::npos ? 1 : 0;
    EXPECT_EQ(renames, 1u) << server.log();
    EXPECT_TRUE(NamesWith("data/ftp1", "C42_").empty());
}

// A data step whose files the server does not take fails the run, while the other steps still
// run: the alarm and the web log reach the server, the data files stay for later. The scheduler
// retries an alarm or scheduled run, not one asked for on request; an alarm run makes no clock
// synchronisation and runs neither commands nor configuration.
TEST_F(Tolm1StrategyTest, UndeliveredDataFailTheRunAndKeepTheFiles) {
    struct Case {
        ExecutionMode mode;
        bool retried;
        unsigned syncs;
        bool configuration;
    };
    const std::vector<Case> cases{
        {RSI2Mod::ON_REQUEST_WEB, false, 1, true},
        {RSI2Mod::ON_ALARM, true, 0, false},
        {RSI2Mod::ON_SCHEDULE, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reason " + std::to_string(c.mode));
        tolmtest::FtpServer server;
        MakeV1Tree(server.root());
        // Nowhere to put data files.
        fs::remove_all(server.file("DATA"));
        Pending();
        tolmtest::LogCapture schedulerLog(0);
        auto webLog = std::make_shared<ListWebLog>();
        BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);

        EXPECT_EQ(Run(strategy, c.mode), RSI2Mod::ConnectionResult(RSI2Mod::FAILED, "Connection failed"));

        EXPECT_EQ(strategy.syncs, c.syncs * 2) << "one per attempt";
        EXPECT_TRUE(webLog->contains("Sending data failed."));
        EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
        EXPECT_EQ(NamesWith(server.root() + "/ALARM").size(), 1u) << "the alarms still went";
        EXPECT_FALSE(NamesWith(server.root() + "/LOG", "C42_LOG_").empty()) << "the web log still went";
        EXPECT_EQ(webLog->contains("Configuration management..."), c.configuration);
        EXPECT_EQ(webLog->contains("Command management..."), c.configuration);
        // The first failure starts the series of retries, a later one counts one of them.
        EXPECT_EQ(schedulerLog.contains("Retry required for server 0") ||
                      schedulerLog.contains("Retry fails for server 0"),
                  c.retried);
        fs::remove_all("data/ftp1");
        fs::create_directories("data/ftp1");
    }
}

// A server that refuses the data files and takes everything else: the data step fails the first
// attempt and the second attempt sends the data files again, and only them. The command file is
// fetched and run once, the configuration and the scripts are followed once, the log archive and
// the web log go once; the web log, sent by the attempt that ends the run, holds the lines of
// both attempts. Also when the server cannot remove its command file, which a second command
// step would fetch and run again.
TEST_F(Tolm1StrategyTest, ASecondAttemptRepeatsOnlyTheUploadsThatFailed) {
    struct Case {
        const char* name;
        std::vector<tolmtest::FtpServer::FolderRights> rights;
        bool commandFileStays;
    };
    const std::vector<Case> cases{
        {"data refused", {{"DATA", "elradfmMT"}}, false},
        {"data refused, command file kept", {{"DATA", "elradfmMT"}, {"CMD", "elrafmwMT"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::FtpServer server(0, 0, c.rights);
        MakeV1Tree(server.root());
        WriteFile(server.file("CMD/C42_cmd.json"), R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"7"}])");
        Pending();
        const size_t commandsBefore = services.commands.flags.size();
        tolmtest::LogCapture runLog(6);
        auto webLog = std::make_shared<ListWebLog>();
        BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);

        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB),
                  RSI2Mod::ConnectionResult(RSI2Mod::FAILED, "Connection failed"));

        EXPECT_TRUE(runLog.contains("Connection 1 try 2/2")) << "a second attempt was made";
        EXPECT_EQ(webLog->count("Sending data failed."), 2u) << "both attempts sent the data files";
        EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
        // Each of the other steps once.
        EXPECT_EQ(services.commands.flags.size() - commandsBefore, 1u) << "the command ran once";
        for (const char* line : {"Alarms management...", "Command management...", "Command file found",
                                 "Command ack management...", "Configuration management...", "Script management..."})
            EXPECT_EQ(webLog->count(line), 1u) << line;
        EXPECT_EQ(webLog->count("Removing command file failed"), c.commandFileStays ? 1u : 0u);
        EXPECT_EQ(fs::exists(server.file("CMD/C42_cmd.json")), c.commandFileStays);
        EXPECT_EQ(NamesWith(server.root() + "/ALARM").size(), 1u);
        const std::string serverLog = server.log();
        EXPECT_EQ(tolmtest::Occurrences(serverLog, "<- RETR CMD/C42_cmd.json"), 1u) << serverLog;
        EXPECT_EQ(tolmtest::Occurrences(serverLog, "<- STOR LOG/C42_SYSTEM_"), 1u) << serverLog;
        EXPECT_EQ(tolmtest::Occurrences(serverLog, "<- STOR LOG/C42_LOG_"), 1u) << serverLog;
        // The one web log holds the whole run, each line once.
        const std::set<std::string> webLogs = NamesWith(server.root() + "/LOG", "C42_LOG_");
        ASSERT_EQ(webLogs.size(), 1u);
        const std::string delivered = Zcat(server.file("LOG/" + *webLogs.begin()));
        EXPECT_EQ(tolmtest::Occurrences(delivered, ":Connection reason : "), 1u) << delivered;
        EXPECT_EQ(tolmtest::Occurrences(delivered, ":Command management..."), 1u) << delivered;
        EXPECT_EQ(tolmtest::Occurrences(delivered, ":Sending data failed."), 2u) << delivered;
        EXPECT_TRUE(NamesWith("data/log1").empty()) << "nothing left for later";
        EXPECT_TRUE(runLog.contains("the steps done by the previous attempt are not repeated"));
        fs::remove_all("data/ftp1");
        fs::create_directories("data/ftp1");
    }
}

// A web log that kills the server when the run's first data step has failed.
class ServerKillingWebLog : public ListWebLog {
public:
    explicit ServerKillingWebLog(tolmtest::FtpServer& server) : m_server(server) {}
    using ListWebLog::logWeb;
    void logWeb(const std::string& text) override {
        ListWebLog::logWeb(text);
        if (text == "Sending data failed." && !m_killed.exchange(true))
            m_server.kill();
    }

private:
    tolmtest::FtpServer& m_server;
    std::atomic<bool> m_killed{false};
};

// The first attempt keeps the web log for the second, which cannot reach the server any more: the
// web log of the whole run, the lines of both attempts, waits for the next connection.
TEST_F(Tolm1StrategyTest, AWebLogKeptForASecondAttemptThatFailsWaitsWhole) {
    tolmtest::FtpServer server(0, 0, {{"DATA", "elradfmMT"}});
    MakeV1Tree(server.root());
    Pending();
    auto webLog = std::make_shared<ServerKillingWebLog>(server);
    BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);

    EXPECT_EQ(Run(strategy, RSI2Mod::ON_SCHEDULE), RSI2Mod::ConnectionResult(RSI2Mod::FAILED, "Connection failed"));

    EXPECT_EQ(strategy.routes.size(), 2u) << "two attempts";
    EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
    const std::set<std::string> waiting = NamesWith("data/log1", "C42_LOG_");
    ASSERT_EQ(waiting.size(), 1u);
    const std::string kept = Zcat("data/log1/" + *waiting.begin());
    EXPECT_EQ(tolmtest::Occurrences(kept, ":Connection reason : "), 1u) << kept;
    EXPECT_EQ(tolmtest::Occurrences(kept, ":Sending data failed."), 1u) << kept;
    EXPECT_EQ(tolmtest::Occurrences(kept, "server 127.0.0.1:u in progress..."), 2u) << "both attempts: " << kept;
}

// The second server never exchanges commands (its command file stays where it is) but follows
// the scripts even on an alarm run; its files and web logs are its own.
TEST_F(Tolm1StrategyTest, TheSecondServerTakesNoCommands) {
    tolmtest::FtpServer server;
    MakeV1Tree(server.root());
    WriteFile(server.file("CMD/C42_cmd.json"), R"([{"rpcName":"vorna.echo","callerId":"7"}])");
    WriteFile(std::string("data/ftp2/") + kDataFile, "second server data");
    WriteFile(std::string("data/ftp1/") + kIoFile, "first server data");
    auto webLog = std::make_shared<ListWebLog>();
    BoardStrategy<StrategyBackup> strategy(Config(1, "ftp", server.port()), webLog);

    EXPECT_EQ(Run(strategy, RSI2Mod::ON_ALARM, 2), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

    EXPECT_TRUE(fs::exists(server.file("CMD/C42_cmd.json")));
    EXPECT_FALSE(webLog->contains("Command management..."));
    EXPECT_TRUE(webLog->contains("Script management..."));
    EXPECT_EQ(NamesWith(server.root() + "/DATA"), std::set<std::string>{kDataFile});
    EXPECT_EQ(NamesWith("data/ftp1", "C42_"), std::set<std::string>{kIoFile});
    EXPECT_EQ(NamesWith(server.root() + "/LOG", "C42_LOG_").size(), 1u);
    EXPECT_TRUE(NamesWith("data/log2").empty());
    EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut2"), "_LOG_").empty());
}

// A web log that cancels the run when the transport announces the file.
class CancelingWebLog : public ListWebLog {
public:
    CancelingWebLog(UtilsCpp::Event& cancel, std::string file) : m_cancel(cancel), m_line("Sending " + file) {}
    using ListWebLog::logWeb;
    void logWeb(const std::string& text) override {
        ListWebLog::logWeb(text);
        if (text.rfind(m_line, 0) == 0)
            m_cancel.SignalAll();
    }

private:
    UtilsCpp::Event& m_cancel;
    std::string m_line;
};

// A run cancelled in the middle of its data step is aborted there: the step says so, nothing
// after it runs, the data files stay, no retry is armed, and the run's web log waits for the
// next connection.
TEST_F(Tolm1StrategyTest, ACancelDuringTheDataStepAbortsTheRun) {
    tolmtest::FtpServer server;
    MakeV1Tree(server.root());
    Pending();
    tolmtest::LogCapture schedulerLog(0);
    tolmtest::LogCapture runLog(6);
    auto webLog = std::make_shared<CancelingWebLog>(cancel, kDataFile);
    BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), webLog);

    EXPECT_EQ(Run(strategy, RSI2Mod::ON_SCHEDULE), RSI2Mod::ConnectionResult(RSI2Mod::ABORTED, "Connection aborted"));

    EXPECT_TRUE(webLog->contains("Sending data interrupted."));
    EXPECT_FALSE(webLog->contains("Configuration management..."));
    EXPECT_TRUE(runLog.contains("Connection 1 try 1/2"));
    EXPECT_FALSE(runLog.contains("Connection 1 try 2/2")) << "no second attempt";
    EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
    EXPECT_FALSE(schedulerLog.contains("Retry required"));
    EXPECT_TRUE(NamesWith(server.root() + "/LOG").empty());
    const std::set<std::string> waiting = NamesWith("data/log1", "C42_LOG_");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(Zcat("data/log1/" + *waiting.begin()).find("Sending data interrupted."), std::string::npos);
    // The cancel closed the session: the run's end logs in no second time to say goodbye.
    EXPECT_EQ(1u, Occurrences(server.log(), "<- USER u")) << server.log();
    EXPECT_EQ(std::string::npos, server.log().find("<- QUIT")) << server.log();
}

// A whole run is one session: one login over FTP (ended by one goodbye) and one over SFTP, for
// every exchange of the run.
TEST_F(Tolm1StrategyTest, ARunLogsInOnce) {
    for (const bool sftp : {false, true}) {
        SCOPED_TRACE(sftp ? "sftp" : "ftp");
        tolmtest::FtpOrSftpServer server(sftp);
        MakeV1Tree(server.root());
        WriteFile(server.root() + "/CMD/C42_cmd.json",
                  R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"7"}])");
        Pending();
        BoardStrategy<Strategy> strategy(Config(0, sftp ? "sftp" : "ftp", server.port()), nullptr);

        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

        EXPECT_EQ(NamesWith(server.root() + "/DATA"), (std::set<std::string>{kDataFile, kIoFile}));
        const std::string log = server.log();
        EXPECT_EQ(1u, Occurrences(log, sftp ? "Password login" : "<- USER u")) << log;
        if (!sftp) {
            EXPECT_EQ(1u, Occurrences(log, "<- QUIT")) << log;
        }
    }
}

// The status file over real runs, through the remote link's own record of statuses: each step a
// run passes through is told and shown while it lasts, but the file is replaced only for the route's
// closing and the outcome, and a board that stops in the middle of a run (the file read afresh,
// as the next start does) shows how the run before ended, not a step it would never leave.
TEST_F(Tolm1StrategyTest, ARunShowsEachStepAndSavesTheStatusFileForItsEndAlone) {
    platform::StatusManager::getConcreteInstance()->loadConfig();
    RSI2Mod::installRemoteLinkServices();
    RSI2Mod::RSI2* rsi2 = RSI2Mod::RSI2::getConcreteInstance();
    // The listener below holds this test's locals: it goes with them, whatever ends the test.
    struct Uninstall {
        ~Uninstall() {
            RSI2Mod::uninstallRemoteLinkServices();
            RSI2Mod::RSI2::releaseInstance();
        }
    } uninstall;
    auto saves = [] {
        auto file = std::make_shared<UtilsCpp::JsonVal>();
        file->parse(ReadFile(platform::StatusManager::LOCAL_STATUS_FILE));
        return file->getNumber("cptModified", -1);
    };
    struct Told {
        RSI2Mod::RSI2_Status status;
        RSI2Mod::RSI2_Status shown;
        int64_t afterARestart;
    };
    std::vector<Told> told;
    rsi2->m_statusListeners.push_back([&](unsigned id, RSI2Mod::RSI2_Status status) {
        platform::StatusManager restarted;
        restarted.loadConfig();
        told.push_back({status, rsi2->GetConnectionStatus(id).status, restarted.getConnectionStatus(id - 1)->m_code});
    });

    tolmtest::FtpServer server;
    MakeV1Tree(server.root());
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Pending();
        told.clear();
        const int64_t savesBefore = fs::exists(platform::StatusManager::LOCAL_STATUS_FILE) ? saves() : 0;
        BoardStrategy<Strategy> strategy(Config(0, "ftp", server.port()), nullptr);

        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_WEB), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

        ASSERT_FALSE(told.empty());
        EXPECT_EQ(RSI2Mod::SUCCESS, told.back().status);
        size_t sinceConnected = told.size();
        for (size_t i = 0; i < told.size(); ++i) {
            SCOPED_TRACE(static_cast<int>(told[i].status));
            EXPECT_EQ(told[i].status, told[i].shown);
            if (told[i].status == RSI2Mod::CONNECTED) {
                sinceConnected = told.size() - i - 1;
                // The first run has no run before it: the file holds nothing yet.
                EXPECT_EQ(run == 1 ? RSI2Mod::IDLE : RSI2Mod::SUCCESS, told[i].afterARestart);
            }
        }
        ASSERT_LT(sinceConnected, told.size()) << "the exchange never ran";
        // Only what came after the exchange: the route closed, if one was opened, and the outcome.
        EXPECT_EQ(static_cast<int64_t>(sinceConnected), saves() - savesBefore);
        EXPECT_LE(sinceConnected, 2u);
        platform::StatusManager restarted;
        restarted.loadConfig();
        EXPECT_EQ(RSI2Mod::SUCCESS, restarted.getConnectionStatus(0)->m_code);
        EXPECT_EQ("success", restarted.getConnectionStatus(0)->m_message);
    }
}

// A server given by its IPv6 address, bare or between brackets, is reached like any other.
TEST_F(Tolm1StrategyTest, AServerAtAnIpv6AddressIsReached) {
    for (const char* address : {"::1", "[::1]"}) {
        SCOPED_TRACE(address);
        tolmtest::FtpServer server(0, 0, {}, "::1");
        MakeV1Tree(server.root());
        Pending();
        auto config = Config(0, "ftp", server.port());
        config->m_ftp.m_address = address;
        BoardStrategy<Strategy> strategy(config, nullptr);

        EXPECT_EQ(Run(strategy, RSI2Mod::ON_SCHEDULE), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

        EXPECT_EQ(NamesWith(server.root() + "/DATA"), (std::set<std::string>{kDataFile, kIoFile}));
        ASSERT_EQ(strategy.routes.size(), 1u);
        EXPECT_EQ(strategy.routes[0].back(), address) << "the route is asked for the address as it is";
    }
}

int CardStatistics(const char*, struct statvfs* out) {
    *out = {};
    out->f_bsize = out->f_frsize = 4096;
    out->f_blocks = 1000;
    out->f_bfree = out->f_bavail = 250;
    return 0;
}

// The server's web-services page hears of the firmware version once in the process's life,
// whichever server delivers it, and of the configuration files each run sent, listed by kind; the
// summary of those files is in the web log.
TEST_F(Tolm1StrategyTest, TheWebServicesHearOfTheVersionOnceAndOfTheConfigurationFilesSent) {
    tolmtest::RecordingHttpServer page;
    auto actions = [&] {
        std::vector<std::string> found;
        for (const auto& request : page.requests()) {
            const size_t at = request.body.find("ACTION=");
            found.push_back(request.body.substr(at + 7, request.body.find('&', at) - at - 7));
        }
        return found;
    };
    for (const int index : {0, 1, 0}) {
        SCOPED_TRACE("server index " + std::to_string(index));
        tolmtest::FtpServer server;
        MakeV1Tree(server.root());
        auto config = Config(index, "ftp", server.port());
        config->m_ftp.m_web_services_enable = true;
        config->m_ftp.m_web_services_url = page.url();
        auto webLog = std::make_shared<ListWebLog>();
        const size_t before = page.requests().size();
        std::unique_ptr<Strategy> strategy;
        if (index == 0)
            strategy = std::make_unique<BoardStrategy<Strategy>>(config, webLog);
        else
            strategy = std::make_unique<BoardStrategy<StrategyBackup>>(config, webLog);
        RSI2Mod::PendingRequestQueue queue(16);
        strategy->Init(static_cast<unsigned>(index + 1));
        EXPECT_EQ(strategy->Execute(cancel, queue, RSI2Mod::ON_REQUEST_WEB),
                  RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

        const std::vector<std::string> all = actions();
        const std::vector<std::string> run(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(std::count(all.begin(), all.end(), "VERSION"), 1);
        EXPECT_EQ(std::count(run.begin(), run.end(), "UPLOADGLOBAL"), 1);
        EXPECT_TRUE(webLog->contains("Configuration file summary:"));
        EXPECT_TRUE(webLog->contains("C42_config.ini: Action=Send local file. Result=Success"));
        EXPECT_EQ(Tolm2_RSI2Mod::webServiceActionVersionSent, true);
    }
    ASSERT_FALSE(page.requests().empty());
    EXPECT_NE(page.requests()[0].body.find("ACTION=VERSION"), std::string::npos) << "the first report of all";
}

// Settings that cannot lead to a server: a port out of range is refused when the client is made;
// a server without address is disabled: nothing is sent and no web log is kept.
TEST_F(Tolm1StrategyTest, SettingsThatLeadNowhereLoseNothing) {
    struct Case {
        const char* name;
        std::string address;
        int64_t port;
        bool initRefused;
        RSI2Mod::ConnectionResult result;
        size_t keptWebLogs;
    };
    const std::vector<Case> cases{
        {"port out of range", "127.0.0.1", 70000, true, {}, 0},
        {"negative port", "127.0.0.1", -1, true, {}, 0},
        {"no address", "", 21, false, {RSI2Mod::FAILED, "Unkonwn state"}, 0},
    };
    Pending();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = Config(0, "ftp", 0);
        config->m_ftp.m_address = c.address;
        config->m_ftp.m_port = c.port;
        BoardStrategy<Strategy> strategy(config, std::make_shared<ListWebLog>());
        if (c.initRefused) {
            try {
                strategy.Init(1);
                ADD_FAILURE() << "the client was made";
            } catch (const UtilsCpp::IOException& e) {
                EXPECT_STREQ(e.GetMessage(), "Client init failed");
            }
            continue;
        }
        RSI2Mod::PendingRequestQueue queue(16);
        strategy.Init(1);
        EXPECT_EQ(strategy.Execute(cancel, queue, RSI2Mod::ON_REQUEST_WEB), c.result);
        EXPECT_FALSE(queue.IsOpened());
        EXPECT_EQ(NamesWith("data/ftp1", "C42_"), (std::set<std::string>{kDataFile, kIoFile}));
        EXPECT_EQ(NamesWith("data/log1", "C42_LOG_").size(), c.keptWebLogs);
        fs::remove_all("data/log1");
        fs::create_directories("data/log1");
    }
}

// A server on the SD card: the card is mounted for the attempt and unmounted after it, the files
// go onto it in the server's layout, and there is no route, no clock, no session to open or
// close, no command exchange and no second attempt.
TEST_F(Tolm1StrategyTest, AnSdCardServerGetsTheFilesOnTheCard) {
    tolmtest::ToolStub mount{board, "/bin/mount"};
    tolmtest::ToolStub umount{board, "/bin/umount"};
    auto previous = platform::SDCardConnection::setStatvfsFunction(&CardStatistics);
    Pending();
    tolmtest::LogCapture runLog(6);
    auto webLog = std::make_shared<ListWebLog>();
    auto config = Config(0, "ftp", 0);
    config->m_interface = rsi::SERVER_CONFIG_INTERFACE_SDCARD;
    BoardStrategy<Strategy> strategy(config, webLog);

    const RSI2Mod::ConnectionResult result = Run(strategy, RSI2Mod::ON_REQUEST_WEB);
    platform::SDCardConnection::setStatvfsFunction(previous);

    EXPECT_EQ(result, RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, "")) << result.second;
    EXPECT_EQ(mount.Calls().size(), 1u);
    EXPECT_EQ(umount.Calls().size(), 1u);
    const std::string card = board.host("/tmp/sdcard");
    EXPECT_EQ(NamesWith(card + "/DATA"), (std::set<std::string>{kDataFile, kIoFile}));
    EXPECT_EQ(NamesWith(card + "/ALARM").size(), 1u);
    EXPECT_EQ(NamesWith(card + "/LOG", "C42_LOG_").size(), 1u);
    EXPECT_EQ(strategy.syncs, 0u);
    EXPECT_FALSE(webLog->contains("in progress..."));
    EXPECT_FALSE(runLog.contains("FTP disconnect"));
    EXPECT_FALSE(runLog.contains("try 2/2"));
    EXPECT_TRUE(runLog.contains("Client init id=1, sdcard"));
}

// Uploads go under a temporary name that is renamed once complete, unless the server's settings
// disable the two steps; a board without tar sends no log archive and exchanges no settings (they
// could not be backed up first), and the run goes on.
TEST_F(Tolm1StrategyTest, UploadsFollowTheTwoStepSettingAndAMissingTarOnlySkipsTheArchive) {
    for (const bool twoStepsDisabled : {false, true}) {
        SCOPED_TRACE(twoStepsDisabled ? "two steps disabled" : "two steps");
        tolmtest::FtpServer server;
        MakeV1Tree(server.root());
        WriteFile(std::string("data/ftp1/") + kDataFile, "modbus data");
        if (twoStepsDisabled)
            fs::remove(board.host("/bin/tar"));
        auto config = Config(0, "ftp", server.port());
        config->m_ftp.m_two_steps_disabled = twoStepsDisabled;
        tolmtest::LogCapture runLog(6);
        auto webLog = std::make_shared<ListWebLog>();
        BoardStrategy<Strategy> strategy(config, webLog);

        EXPECT_EQ(Run(strategy, RSI2Mod::ON_REQUEST_COMMAND), RSI2Mod::ConnectionResult(RSI2Mod::SUCCESS, ""));

        EXPECT_EQ(ReadFile(server.file(std::string("DATA/") + kDataFile)), "modbus data");
        const std::string log = server.log();
        EXPECT_EQ(log.find(std::string("<- STOR DATA/") + kDataFile + ".tmp") != std::string::npos, !twoStepsDisabled);
        EXPECT_EQ(log.find("<- RNTO") != std::string::npos, !twoStepsDisabled);
        EXPECT_EQ(NamesWith(server.root() + "/LOG", "_SYSTEM_").size(), twoStepsDisabled ? 0u : 1u);
        EXPECT_EQ(webLog->contains("Sending log failed."), twoStepsDisabled);
        // Without tar the settings cannot be backed up: none is exchanged, none could be rolled back.
        EXPECT_EQ(webLog->contains("Checking C42_config.ini"), !twoStepsDisabled);
        EXPECT_EQ(runLog.contains("Configuration backup failed"), twoStepsDisabled);
        EXPECT_TRUE(NamesWith(U_BoardPath("/tmp/tmpFtpOut1"), "_SYSTEM_").empty());
        EXPECT_EQ(NamesWith(server.root() + "/LOG", "C42_LOG_").size(), 1u);
    }
}

} // namespace

} // namespace tolm1_compliant_connection_strategy_test
