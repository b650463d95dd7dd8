#include "data/AlarmsManager.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataOutAlarms.h"
#include "data/DatasetCommit.h"
#include "devices/config/DaqFileConfig.h"
#include "foundation/base/BoardRoot.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/transfer/HttpClient.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/FtpClient.h"
#include "platform/Vorna.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/ClientProgram.h"
#include "support/FakeDeviceModel.h"
#include "support/FtpServer.h"
#include "support/ImmutableFile.h"
#include "support/LogCapture.h"
#include "support/RecordingHttpServer.h"
#include "support/RecordingStatusLog.h"
#include "support/ScopedConcentratorId.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorna_v1_exchange_test {

namespace {

namespace fs = std::filesystem;

// The log module of the connections the exchanges serve (the remote link's), apart from the
// central module's own (12).
constexpr int kConnectionLogModule = 6;

std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    // Hidden entries are the data store's work folders, not files to send.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name[0] != '.')
            names.insert(name);
    }
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A status log that cancels the connection when the transport announces a file whose name holds
// the marker: a cancel that falls in the middle of an exchange, at a known file.
class CancelingStatusLog : public tolmtest::RecordingStatusLog {
public:
    CancelingStatusLog(UtilsCpp::Event& cancel, std::string marker)
        : RecordingStatusLog(kConnectionLogModule), m_cancel(cancel), m_marker(std::move(marker)) {}
    void log(const std::string& text, int level) override {
        RecordingStatusLog::log(text, level);
        if (text.rfind("Sending ", 0) == 0 && text.find(m_marker) != std::string::npos)
            m_cancel.SignalAll();
    }
    using RecordingStatusLog::log;

private:
    UtilsCpp::Event& m_cancel;
    std::string m_marker;
};

// The running module exchanging the out files of server 0 with a real FTP server, whose
// web-services page is a recording HTTP server. The concentrator is "ABC".
class VornaV1ExchangeTest : public tolmtest::VornaBoard {
protected:
    void SetUp() override {
        ASSERT_EQ(0, U_HttpClientLibInit());
        ASSERT_EQ(0, U_FtpClientLibInit());
        board.layOutGzip();
        startVorna();
        id = std::make_unique<tolmtest::ScopedConcentratorId>("ABC");
    }
    void TearDown() override {
        connections.clear();
        // The servers of the test are gone by now: a session that cannot say goodbye is fine.
        for (auto& client : clients) {
            try {
                client->Disconnect();
            } catch (const std::exception&) {
            }
        }
        clients.clear();
        id.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
        EXPECT_EQ(0, U_HttpClientLibUnInit());
    }

    // A connected session of the server for that server number, cancelled by `cancel`.
    std::shared_ptr<platform::FtpConnection> connect(tolmtest::FtpServer& server, int serverIndex,
                                                     std::shared_ptr<tolmtest::RecordingStatusLog> log) {
        for (const char* dir : {"DATA", "LOG", "ALARM"})
            fs::create_directories(server.file(dir));
        auto config = std::make_shared<rsi::ServerConfig>(serverIndex);
        config->m_ftp.m_web_services_enable = true;
        config->m_ftp.m_web_services_url = page.url();
        clients.push_back(std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                                tolmtest::FtpServer::kPassword, 0));
        clients.back()->SetOpTimeout(5);
        clients.back()->Connect();
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(serverIndex, std::move(log),
                                                                            clients.back().get(), &cancel, config);
        connections.push_back(connection);
        return connection;
    }
    // An out file of server 0 waiting to be sent.
    static void pending(const std::string& name) { std::ofstream("data/ftp1/" + name) << "content of " << name; }
    std::vector<std::string> reports() const {
        std::vector<std::string> bodies;
        for (const auto& request : page.requests())
            bodies.push_back(request.body);
        return bodies;
    }

    tolmtest::RecordingHttpServer page;
    UtilsCpp::Event cancel;
    std::shared_ptr<tolmtest::RecordingStatusLog> status =
        std::make_shared<tolmtest::RecordingStatusLog>(kConnectionLogModule);
    std::unique_ptr<tolmtest::ScopedConcentratorId> id;
    std::vector<std::unique_ptr<UtilsCpp::FtpClient>> clients;
    std::vector<std::shared_ptr<platform::FtpConnection>> connections;
};

const std::string kUploadData = "NSITE=ABC&ACTION=UPLOADDATA&RC=0&RC-COMP=";
const std::string kUploadAlarm = "NSITE=ABC&ACTION=UPLOADALARM&RC=0&RC-COMP=";

// The server refuses the second of three Modbus files: the first and the third are on the server
// and gone locally, the second stays for the next connection, the I/O, TIC and log kinds are sent
// too, the exchange is not failed for it, and the page hears of the data once.
TEST_F(VornaV1ExchangeTest, ARefusedFileHoldsBackNoOtherFile) {
    tolmtest::FtpServer server(0, 2);
    tolmtest::LogCapture log(kConnectionLogModule);
    const std::vector<std::string> modbus{"ABC_MODBUS_260310_123401.csv.gz", "ABC_MODBUS_260310_123402.csv.gz",
                                          "ABC_MODBUS_260310_123403.csv.gz"};
    for (const auto& name : modbus)
        pending(name);
    pending("ABC_IO_260310_123400.csv.gz");
    pending("ABC_TIC_260310_123400.csv.gz");
    pending("ABC_SCRIPTS_260310_123400.log.gz");

    EXPECT_TRUE(vorna().ftpV1Data(connect(server, 0, status)));

    EXPECT_EQ(NamesIn(server.file("DATA")), (std::set<std::string>{modbus[0], modbus[2], "ABC_IO_260310_123400.csv.gz",
                                                                   "ABC_TIC_260310_123400.csv.gz"}));
    EXPECT_EQ(ReadFile(server.file("DATA/" + modbus[0])), "content of " + modbus[0]);
    EXPECT_EQ(NamesIn(server.file("LOG")), std::set<std::string>{"ABC_SCRIPTS_260310_123400.log.gz"});
    EXPECT_EQ(NamesIn("data/ftp1"), (std::set<std::string>{modbus[1]}));
    EXPECT_EQ(reports(), std::vector<std::string>{kUploadData});
    ASSERT_FALSE(status->texts().empty());
    EXPECT_EQ(status->texts().front(), "Data acquisition management...");
    EXPECT_TRUE(status->contains("Sending " + modbus[1] + " ..."));
    EXPECT_TRUE(status->contains("Sending " + modbus[2] + " ..."));
    EXPECT_TRUE(log.contains("Data acquisition management -> done"));

    // The next connection takes the one that stayed.
    tolmtest::FtpServer next;
    EXPECT_TRUE(vorna().ftpV1Data(connect(next, 0, std::make_shared<tolmtest::RecordingStatusLog>())));
    EXPECT_EQ(NamesIn(next.file("DATA")), (std::set<std::string>{modbus[1]}));
    EXPECT_TRUE(NamesIn("data/ftp1").empty());
    EXPECT_EQ(reports(), (std::vector<std::string>{kUploadData, kUploadData}));
}

// A file whose put fails at every exchange, refused by the server (a folder holds the name of its
// upload's temporary file) or unreadable here (a link to nothing): the later files of its kind
// reach the server in the same exchange, which is not failed for it; at the fifth exchange in a
// row it is set aside into "failed" beside its kind's folder, kept, with one warning, and from then
// on it is never tried again and every exchange counts it in the connection's status.
TEST_F(VornaV1ExchangeTest, AFileThatKeepsFailingHoldsBackNothingAndIsSetAsideAtItsBound) {
    struct Case {
        const char* name;
        bool refusedByServer;
    };
    const Case cases[] = {{"refused by the server", true}, {"unreadable here", false}};
    const std::string stuck = "ABC_MODBUS_260310_154101.csv.gz";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::FtpServer server;
        if (c.refusedByServer) {
            pending(stuck);
            fs::create_directories(server.file("DATA/" + stuck + ".tmp"));
        } else {
            fs::create_symlink("nowhere", "data/ftp1/" + stuck);
        }
        const std::string setAside = "./data/failed/ftp1/" + stuck;
        const std::string warning = "File ./data/ftp1/" + stuck + " failed at 5 exchanges in a row: set aside as " +
                                    setAside + ", kept there and no longer sent";
        const std::string counted = "1 file(s) set aside in ./data/failed/ftp1, not sent";
        size_t warnings = 0;
        std::set<std::string> sent;
        for (int exchange = 1; exchange <= 6; ++exchange) {
            SCOPED_TRACE("exchange " + std::to_string(exchange));
            // Each exchange has the files made since the last one: the later files of the kind.
            const std::string later = "ABC_MODBUS_260310_1542" + std::to_string(exchange) + "0.csv.gz";
            pending(later);
            sent.insert(later);
            auto log = std::make_shared<tolmtest::RecordingStatusLog>(kConnectionLogModule);
            const size_t reportsBefore = page.requests().size();

            EXPECT_TRUE(vorna().ftpV1Data(connect(server, 0, log))) << "not failed for one file";

            EXPECT_EQ(NamesIn(server.file("DATA")).count(stuck), 0u);
            for (const auto& name : sent)
                EXPECT_EQ(NamesIn(server.file("DATA")).count(name), 1u) << name;
            EXPECT_EQ(page.requests().size() - reportsBefore, 1u);
            EXPECT_EQ(log->contains("Sending " + stuck + " ..."), exchange <= 5);
            for (const auto& line : log->lines()) {
                if (line.text == warning) {
                    ++warnings;
                    EXPECT_EQ(line.level, 4);
                }
            }
            EXPECT_EQ(log->contains(counted), exchange >= 5) << testing::PrintToString(log->texts());
            if (exchange < 5) {
                EXPECT_EQ(NamesIn("data/ftp1"), (std::set<std::string>{stuck})) << "it waits in its place";
            } else {
                EXPECT_EQ(NamesIn("data/ftp1"), std::set<std::string>{});
                EXPECT_EQ(NamesIn("data/failed/ftp1"), (std::set<std::string>{stuck}));
                EXPECT_EQ(ReadFile(setAside), c.refusedByServer ? "content of " + stuck : std::string());
            }
        }
        EXPECT_EQ(warnings, 1u);
        fs::remove_all("data/failed");
    }
}

// What an earlier build set aside in "failed" inside the kind's folder is moved at the start to
// where files are set aside now, each kept (a name already there gets a number after it), said
// once; the exchange counts them there and sends none of them.
class VornaV1ExchangeEarlierSetAsideTest : public VornaV1ExchangeTest {
protected:
    static constexpr const char* kEarlier[] = {"ABC_MODBUS_260301_101000.csv.gz", "ABC_TIC_260301_101000.csv.gz",
                                               "ABC_IO_260301_101000.csv.gz"};
    void SetUp() override {
        fs::create_directories("data/ftp1/failed");
        for (const char* name : kEarlier)
            std::ofstream(std::string("data/ftp1/failed/") + name) << "earlier " << name;
        // One set aside by this build already, under the name of an earlier one.
        fs::create_directories("data/failed/ftp1");
        std::ofstream(std::string("data/failed/ftp1/") + kEarlier[0]) << "later";
        VornaV1ExchangeTest::SetUp();
    }
    tolmtest::LogCapture dataLog{sidata::DataManager::kLogModule};
};

TEST_F(VornaV1ExchangeEarlierSetAsideTest, TheStartMovesThemBesideTheKindsFolderAndTheExchangeCountsThem) {
    EXPECT_FALSE(fs::exists("data/ftp1/failed"));
    const std::string modbus = kEarlier[0];
    EXPECT_EQ(NamesIn("data/failed/ftp1"), (std::set<std::string>{modbus, modbus + ".1", kEarlier[1], kEarlier[2]}));
    EXPECT_EQ(ReadFile("data/failed/ftp1/" + modbus), "later");
    EXPECT_EQ(ReadFile("data/failed/ftp1/" + modbus + ".1"), "earlier " + modbus);
    for (const char* name : {kEarlier[1], kEarlier[2]})
        EXPECT_EQ(ReadFile(std::string("data/failed/ftp1/") + name), std::string("earlier ") + name);
    const std::string moved = "3 file(s) set aside in ./data/ftp1/failed moved to ./data/failed/ftp1";
    size_t said = 0;
    for (const auto& line : dataLog.lines())
        said += line.text.find(moved) != std::string::npos ? 1 : 0;
    EXPECT_EQ(said, 1u) << "said once";

    tolmtest::FtpServer server;
    pending("ABC_MODBUS_260310_123400.csv.gz");
    auto log = std::make_shared<tolmtest::RecordingStatusLog>(kConnectionLogModule);
    EXPECT_TRUE(vorna().ftpV1Data(connect(server, 0, log)));
    EXPECT_EQ(NamesIn(server.file("DATA")), (std::set<std::string>{"ABC_MODBUS_260310_123400.csv.gz"}));
    EXPECT_TRUE(log->contains("4 file(s) set aside in ./data/failed/ftp1, not sent"))
        << testing::PrintToString(log->texts());
    EXPECT_EQ(NamesIn("data/failed/ftp1").size(), 4u);
}

// Two different files failing one after the other say the link is gone: the kind ends there and
// its later files wait, the next kind is still tried, the exchange is failed, and neither file is
// held to account for it, however often it happens.
TEST_F(VornaV1ExchangeTest, TwoFilesFailingOneAfterTheOtherEndTheirKind) {
    const std::vector<std::string> modbus{"ABC_MODBUS_260310_123401.csv.gz", "ABC_MODBUS_260310_123402.csv.gz",
                                          "ABC_MODBUS_260310_123403.csv.gz"};
    const std::string io = "ABC_IO_260310_123400.csv.gz";
    tolmtest::FtpServer server;
    for (const auto& name : modbus)
        pending(name);
    for (int i = 0; i < 2; ++i)
        fs::create_directories(server.file("DATA/" + modbus[i] + ".tmp"));
    for (int exchange = 1; exchange <= 5; ++exchange) {
        SCOPED_TRACE("exchange " + std::to_string(exchange));
        pending(io);
        auto log = std::make_shared<tolmtest::RecordingStatusLog>(kConnectionLogModule);

        EXPECT_FALSE(vorna().ftpV1Data(connect(server, 0, log)));

        EXPECT_TRUE(log->contains("Sending " + modbus[1] + " ..."));
        EXPECT_FALSE(log->contains("Sending " + modbus[2])) << "the kind ended";
        EXPECT_EQ(NamesIn(server.file("DATA")), (std::set<std::string>{io, modbus[0] + ".tmp", modbus[1] + ".tmp"}))
            << "the next kind went";
        EXPECT_EQ(NamesIn("data/ftp1"), (std::set<std::string>(modbus.begin(), modbus.end())));
    }
}

// A sent file that cannot be removed is sent once: its failure is said once with the path and
// the reason, the files of its kind after it go in the same exchange and in the later ones, and
// it is never sent again; once it can be removed it goes quietly.
TEST_F(VornaV1ExchangeTest, ASentFileThatCannotBeRemovedIsSentOnceAndNeverHoldsBackTheFilesAfterIt) {
    tolmtest::FtpServer server;
    tolmtest::LogCapture log(kConnectionLogModule);
    const std::vector<std::string> modbus{"ABC_MODBUS_260310_123401.csv.gz", "ABC_MODBUS_260310_123402.csv.gz",
                                          "ABC_MODBUS_260310_123403.csv.gz"};
    pending(modbus[0]);
    pending(modbus[1]);
    pending("ABC_IO_260310_123400.csv.gz");
    pending("ABC_TIC_260310_123400.csv.gz");
    pending("ABC_SCRIPTS_260310_123400.log.gz");
    const std::string stuck = "./data/ftp1/" + modbus[0];
    const std::string said = "Sent file " + stuck + " cannot be removed (Operation not permitted, 1)";
    auto countOf = [](const std::vector<std::string>& texts, const std::string& start) {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    };
    {
        tolmtest::ImmutableFile immutable(stuck);
        ASSERT_EQ(immutable.error(), "");

        vorna().ftpV1Data(connect(server, 0, status));

        const std::vector<std::string> texts = status->texts();
        EXPECT_EQ(countOf(texts, "Sending " + modbus[0] + " ..."), 1) << testing::PrintToString(texts);
        EXPECT_EQ(NamesIn(server.file("DATA")),
                  (std::set<std::string>{modbus[0], modbus[1], "ABC_IO_260310_123400.csv.gz",
                                         "ABC_TIC_260310_123400.csv.gz"}));
        EXPECT_EQ(NamesIn(server.file("LOG")), std::set<std::string>{"ABC_SCRIPTS_260310_123400.log.gz"});
        EXPECT_EQ(NamesIn("data/ftp1"), std::set<std::string>{modbus[0]});
        EXPECT_EQ(countOf(texts, said), 1) << testing::PrintToString(texts);
        EXPECT_EQ(reports(), std::vector<std::string>{kUploadData});
        EXPECT_TRUE(log.contains("Data acquisition management -> done"));

        // The next exchanges: the newer file goes, the stuck one neither goes nor is said again.
        pending(modbus[2]);
        auto later = std::make_shared<tolmtest::RecordingStatusLog>();
        tolmtest::FtpServer next;
        vorna().ftpV1Data(connect(next, 0, later));
        EXPECT_EQ(NamesIn(next.file("DATA")), std::set<std::string>{modbus[2]});
        EXPECT_EQ(countOf(later->texts(), "Sending " + modbus[0]), 0) << testing::PrintToString(later->texts());
        EXPECT_EQ(countOf(later->texts(), said), 0) << testing::PrintToString(later->texts());
        EXPECT_EQ(NamesIn("data/ftp1"), std::set<std::string>{modbus[0]});
    }

    // Removable again: it goes without being sent a second time.
    tolmtest::FtpServer last;
    vorna().ftpV1Data(connect(last, 0, std::make_shared<tolmtest::RecordingStatusLog>()));
    EXPECT_TRUE(NamesIn(last.file("DATA")).empty());
    EXPECT_TRUE(NamesIn("data/ftp1").empty());
}

// The page hears of data only when a data file (Modbus, I/O or TIC) reached the server.
TEST_F(VornaV1ExchangeTest, DataIsReportedOnlyWhenADataFileWasSent) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        unsigned refused;
        bool reported;
    };
    const std::vector<Case> cases{
        {"nothing pending", {}, 0, false},
        {"only logs", {"ABC_SCRIPTS_260310_123400.log.gz", "ABC_TRACE_serial1_260310_123400.log.gz"}, 0, false},
        {"every data file refused", {"ABC_TIC_260310_123400.csv.gz"}, 1, false},
        {"one I/O file", {"ABC_IO_260310_123400.csv.gz"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tolmtest::FtpServer server(0, c.refused);
        for (const auto& name : c.files)
            pending(name);
        const size_t before = page.requests().size();
        auto log = std::make_shared<tolmtest::RecordingStatusLog>();
        vorna().ftpV1Data(connect(server, 0, log));
        EXPECT_EQ(page.requests().size() - before, c.reported ? 1u : 0u);
        if (c.files.empty()) {
            EXPECT_EQ(log->texts(), std::vector<std::string>{"Data acquisition management..."});
        }
        for (auto& f : fs::directory_iterator("data/ftp1"))
            fs::remove(f.path());
    }
}

// A cancel while the I/O file is sent: the Modbus files already sent are gone, the I/O file
// stays, TIC and logs are not tried, nothing is reported, and the caller gets the cancel.
TEST_F(VornaV1ExchangeTest, ACancelStopsTheWholeExchange) {
    tolmtest::FtpServer server;
    tolmtest::LogCapture log(kConnectionLogModule);
    pending("ABC_MODBUS_260310_123401.csv.gz");
    pending("ABC_IO_260310_123400.csv.gz");
    pending("ABC_TIC_260310_123400.csv.gz");
    pending("ABC_SCRIPTS_260310_123400.log.gz");
    auto canceling = std::make_shared<CancelingStatusLog>(cancel, "_IO_");

    try {
        vorna().ftpV1Data(connect(server, 0, canceling));
        ADD_FAILURE() << "no cancel";
    } catch (const UtilsCpp::CanceledException& e) {
        EXPECT_EQ(UtilsCpp::GetError(e, 0), 30025);
        EXPECT_NE(std::string(e.what()).find("ftpV1Data"), std::string::npos) << e.what();
    }
    EXPECT_EQ(NamesIn(server.file("DATA")), std::set<std::string>{"ABC_MODBUS_260310_123401.csv.gz"});
    EXPECT_EQ(NamesIn("data/ftp1"),
              (std::set<std::string>{"ABC_IO_260310_123400.csv.gz", "ABC_TIC_260310_123400.csv.gz",
                                     "ABC_SCRIPTS_260310_123400.log.gz"}));
    EXPECT_FALSE(canceling->contains("Sending ABC_TIC"));
    EXPECT_FALSE(canceling->contains("Sending ABC_SCRIPTS"));
    EXPECT_TRUE(page.requests().empty());
    EXPECT_FALSE(log.contains("Data acquisition management -> done"));
}

// An alarm file accepted by server 0 marks its alarms for server 0 only; a refused one marks
// nothing and its alarms go, with newer ones, in the next exchange's file; one file per exchange.
TEST_F(VornaV1ExchangeTest, AlarmFilesMarkOnlyTheServerThatTookThem) {
    sidata::AlarmsManager& alarms = *sidata::AlarmsManager::getConcreteInstance();
    tolmtest::LogCapture log(kConnectionLogModule);
    // Whether server `index` still has alarms to receive, without marking any.
    auto hasUnsent = [&](int index, const std::string& text) {
        const std::string dir = U_BoardPath(index == 0 ? "/tmp/tmpFtpOut1" : "/tmp/tmpFtpOut2");
        auto out = alarms.getAlarmsOut(index, sidata::AlarmsManager::OutFormat::MQTT, false, dir, "");
        if (!out)
            return false;
        const bool found = ReadFile(out->getFullLocalName()).find(text) != std::string::npos;
        (void)alarms.alarmsTransferred(false, index, out);
        return found;
    };

    tolmtest::FtpServer refusing(0, 1);
    alarms.addSystemAlarm("TEST", "first alarm", true);
    vorna().ftpV1Alarms(connect(refusing, 0, status));
    EXPECT_TRUE(NamesIn(refusing.file("ALARM")).empty());
    EXPECT_TRUE(NamesIn(U_BoardPath("/tmp/tmpFtpOut1")).empty()) << "a refused alarm file is not kept";
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(hasUnsent(0, "first alarm"));
    EXPECT_EQ(status->texts().front(), "Alarms management...");
    EXPECT_TRUE(log.contains("Alarms management -> done"));

    alarms.addSystemAlarm("TEST", "second alarm", true);
    tolmtest::FtpServer accepting;
    vorna().ftpV1Alarms(connect(accepting, 0, std::make_shared<tolmtest::RecordingStatusLog>()));
    auto sent = NamesIn(accepting.file("ALARM"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.begin()->rfind("ABC_AL_", 0), 0u) << *sent.begin();
    EXPECT_TRUE(NamesIn(U_BoardPath("/tmp/tmpFtpOut1")).empty());
    EXPECT_EQ(reports(), std::vector<std::string>{kUploadAlarm});
    EXPECT_FALSE(hasUnsent(0, "alarm"));
    EXPECT_TRUE(hasUnsent(1, "first alarm"));
    EXPECT_TRUE(hasUnsent(1, "second alarm"));

    // Nothing left for server 0: no file, no report.
    vorna().ftpV1Alarms(connect(accepting, 0, std::make_shared<tolmtest::RecordingStatusLog>()));
    EXPECT_EQ(NamesIn(accepting.file("ALARM")).size(), 1u);
    EXPECT_EQ(reports().size(), 1u);
}

// The end lines of both exchanges are the connection's: they go under its log module, with the
// rest of its lines, and never under the central module's.
TEST_F(VornaV1ExchangeTest, TheDoneLinesGoUnderTheConnectionsLogModule) {
    struct Case {
        const char* done;
        std::function<void(platform::Vorna&, std::shared_ptr<platform::FtpConnection>)> exchange;
    };
    const Case cases[] = {{"Data acquisition management -> done",
                           [](platform::Vorna& v, std::shared_ptr<platform::FtpConnection> c) { v.ftpV1Data(c); }},
                          {"Alarms management -> done",
                           [](platform::Vorna& v, std::shared_ptr<platform::FtpConnection> c) { v.ftpV1Alarms(c); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        tolmtest::FtpServer server;
        // One capture holds the lines of both modules, each with its module.
        tolmtest::LogCapture connectionLog(kConnectionLogModule);
        tolmtest::LogCapture centralLog(12);
        c.exchange(vorna(), connect(server, 0, status));
        std::vector<unsigned> modules;
        for (const auto& line : centralLog.lines()) {
            if (line.text.find(c.done) != std::string::npos)
                modules.push_back(line.module);
        }
        EXPECT_EQ(modules, std::vector<unsigned>{kConnectionLogModule});
    }
}

// The transfer files are built for the server from its datasets; with none there is nothing to
// send and nothing is left behind.
TEST_F(VornaV1ExchangeTest, CreateDataFilesWithoutDatasetsLeavesNothing) {
    vorna().ftpV1CreateDataFiles(std::make_shared<rsi::ServerConfig>(0));
    for (const auto& name : NamesIn("data/ftp1"))
        ADD_FAILURE() << name;
}

// A dataset line of a configured device, made into a transfer file before the connection and sent
// once it is up: the server gets the device's block and the board keeps neither file.
TEST_F(VornaV1ExchangeTest, ADatasetLineReachesTheServerAsATransferFile) {
    sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
    std::shared_ptr<void> restore(nullptr, [](void*) { sidata::DataDevice::setServerEnabledSource(nullptr); });
    sidata::DataManager& data = *sidata::DataManager::getConcreteInstance();
    auto header = std::make_shared<tolmtest::FakeVariableHeader>("a", Common::VAR2_UINT16);
    auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
    modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
    modelTemplate->headers.push_back(header);
    auto inv = std::make_shared<tolmtest::FakeConfiguredDevice>("inv", 3, modelTemplate);
    auto daq = std::make_shared<platform::DaqFileConfig>();
    daq->m_devices.push_back(inv);
    data.updateDevices(daq);
    auto reading = std::make_shared<tolmtest::FakeReading>(header);
    reading->stringValue = reading->rawValue = "230.000000";
    reading->doubleValue = reading->rawDouble = 230;
    reading->timestamp = clock.nowMs.load();
    reading->bytes = {0, 230};
    data.recordDataSet(inv, {reading}, false, nullptr);
    data.getRealDataDevice("inv")->updateDataset(sidata::DataManager::kLogModule);

    tolmtest::FtpServer server;
    auto connection = connect(server, 0, status);
    vorna().ftpV1CreateDataFiles(connection->m_serverConfig);
    const std::set<std::string> made = NamesIn("data/ftp1");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.begin()->rfind("ABC_MODBUS_", 0), 0u) << *made.begin();
    vorna().ftpV1Data(connection);

    EXPECT_EQ(NamesIn(server.file("DATA")), made);
    tolmtest::ClientRun text =
        tolmtest::RunClientProgram("/bin/gzip", {"-dc", server.file("DATA/" + *made.begin())}, "gzip", 10000);
    EXPECT_NE(text.output.find("DEVICEINDEX;3"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(";230"), std::string::npos) << text.output;
    EXPECT_TRUE(NamesIn("data/ftp1").empty());
    EXPECT_TRUE(NamesIn("data/acq1").empty());
    EXPECT_EQ(reports(), std::vector<std::string>{kUploadData});
}

// The device blocks of a transfer file, in their order: the device index of each and its text.
std::vector<std::pair<std::string, std::string>> DeviceBlocks(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> blocks;
    const std::string mark = "DEVICEINDEX;";
    for (size_t at = text.find(mark); at != std::string::npos;) {
        const size_t next = text.find(mark, at + mark.size());
        const std::string block = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        blocks.emplace_back(block.substr(mark.size(), block.find_first_of(";\r\n", mark.size()) - mark.size()), block);
        at = next;
    }
    return blocks;
}

// Device "meter", with a parameter, and device "P_meter", whose standard dataset would bear the
// file name of meter's parameters beside it; only server 1 is enabled.
class VornaV1ExchangeMetersTest : public VornaV1ExchangeTest {
protected:
    void SetUp() override {
        VornaV1ExchangeTest::SetUp();
        sidata::DataDevice::setServerEnabledSource([](int server) { return server == 0; });
        parameter->parameter = true;
        parameter->dataIndex = 1;
        measure->dataIndex = 2;
        auto modelTemplate = std::make_shared<tolmtest::FakeTemplate>();
        modelTemplate->categoryWebIndex = manager().getOrCreateCategory("Meter");
        modelTemplate->headers = {parameter, measure};
        meter = std::make_shared<tolmtest::FakeConfiguredDevice>("meter", 3, modelTemplate);
        pMeter = std::make_shared<tolmtest::FakeConfiguredDevice>("P_meter", 4, modelTemplate);
        daq->m_devices.push_back(meter);
        daq->m_devices.push_back(pMeter);
        data().updateDevices(daq);
    }
    void TearDown() override {
        sidata::DataDevice::setServerEnabledSource(nullptr);
        VornaV1ExchangeTest::TearDown();
    }
    static sidata::DataManager& data() { return *sidata::DataManager::getConcreteInstance(); }
    void record(const std::shared_ptr<tolmtest::FakeConfiguredDevice>& device,
                const std::shared_ptr<tolmtest::FakeVariableHeader>& header, int value) {
        auto reading = std::make_shared<tolmtest::FakeReading>(header);
        reading->stringValue = reading->rawValue = std::to_string(static_cast<double>(value));
        reading->doubleValue = reading->rawDouble = value;
        reading->timestamp = clock.nowMs.load();
        reading->bytes = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        data().recordDataSet(device, {reading}, false, nullptr);
    }
    // A standard line of P_meter, where the last release kept it: the name of meter's parameters,
    // closed as a finished file.
    void lineOfPMeterAsTheLastReleaseKeptIt(int value) {
        record(pMeter, measure, value);
        data().getRealDataDevice("P_meter")->updateDataset(sidata::DataManager::kLogModule);
        fs::rename(sidata::DataDevice::getDatasetFilePath(0, sidata::STANDARD, "P_meter"), kShared + ".1");
    }
    // The dataset files left in the server's dataset folder, wherever they are in it.
    static std::set<std::string> datasetsLeft() {
        std::set<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator("data/acq1"))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("dataset_", 0) == 0)
                left.insert(entry.path().string());
        return left;
    }

    const std::string kShared = "data/acq1/dataset_P_meter_v2.json";
    std::shared_ptr<tolmtest::FakeVariableHeader> parameter =
        std::make_shared<tolmtest::FakeVariableHeader>("p", Common::VAR2_UINT16);
    std::shared_ptr<tolmtest::FakeVariableHeader> measure =
        std::make_shared<tolmtest::FakeVariableHeader>("a", Common::VAR2_UINT16);
    std::shared_ptr<tolmtest::FakeConfiguredDevice> meter, pMeter;
    std::shared_ptr<platform::DaqFileConfig> daq = std::make_shared<platform::DaqFileConfig>();
};

// Each keeps its own datasets. A board of the last release kept P_meter's lines under the name of
// meter's parameters, a file closed when meter's parameters were written there; at the start
// they move to P_meter's own dataset, said once, and the exchange sends every line once, under
// its own device.
TEST_F(VornaV1ExchangeMetersTest, ADeviceNamedLikeAnotherDevicesParametersKeepsItsOwnLines) {
    const int log = sidata::DataManager::kLogModule;

    // The last release's files: P_meter's line, then meter's parameters in the file of that name.
    lineOfPMeterAsTheLastReleaseKeptIt(444);
    ASSERT_EQ(data().getRealDataDevice("meter")->requestParameterCollect(log), 1u);
    record(meter, parameter, 777);
    ASSERT_TRUE(data().getRealDataDevice("meter")->isParameterCollectReady());
    data().getRealDataDevice("meter")->updateParameterDataset(log);
    ASSERT_TRUE(fs::exists(kShared));
    record(meter, measure, 333);
    data().getRealDataDevice("meter")->updateDataset(log);

    // The start, then a later one.
    {
        tolmtest::LogCapture said(log);
        data().updateDevices(daq);
        data().updateDevices(daq);
        size_t times = 0;
        for (const auto& line : said.lines())
            times += line.text.find("Device P_meter keeps its dataset lines apart") != std::string::npos ? 1 : 0;
        EXPECT_EQ(times, 1u);
    }
    EXPECT_TRUE(fs::exists(kShared)) << "meter's parameters stay";
    EXPECT_FALSE(fs::exists(kShared + ".1"));
    record(pMeter, measure, 555);
    data().getRealDataDevice("P_meter")->updateDataset(log);

    tolmtest::FtpServer server;
    auto connection = connect(server, 0, status);
    vorna().ftpV1CreateDataFiles(connection->m_serverConfig);
    vorna().ftpV1Data(connection);
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sent;
    for (const std::string& name : NamesIn(server.file("DATA"))) {
        const std::string kind = name.find("_MODBUS_P_") != std::string::npos ? "parameters" : "data";
        tolmtest::ClientRun text =
            tolmtest::RunClientProgram("/bin/gzip", {"-dc", server.file("DATA/" + name)}, "gzip", 10000);
        for (auto& block : DeviceBlocks(text.output))
            sent[kind].push_back(std::move(block));
    }
    // Each line once in all the server took, in its kind's file and under its own device (a
    // finished file is a block of its own).
    struct Line {
        const char* kind;
        const char* deviceIndex;
        const char* value;
    };
    const Line lines[] = {
        {"data", "4", ";444\n"}, {"data", "4", ";555\n"}, {"data", "3", ";333\n"}, {"parameters", "3", ";777\n"}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.value);
        size_t anywhere = 0, where = 0;
        for (const auto& [kind, blocks] : sent)
            for (const auto& [index, block] : blocks)
                for (size_t at = block.find(line.value); at != std::string::npos; at = block.find(line.value, at + 1)) {
                    ++anywhere;
                    where += kind == line.kind && index == line.deviceIndex ? 1 : 0;
                }
        EXPECT_EQ(anywhere, 1u) << testing::PrintToString(sent);
        EXPECT_EQ(where, 1u) << testing::PrintToString(sent);
    }
    EXPECT_EQ(datasetsLeft(), std::set<std::string>{}) << "all sent";
}

// The last release stopped in the middle of an export of P_meter's line, after its commit point:
// the out file holding the line is in place, and the commit's marker still names the dataset to
// remove. The start finishes that export before it moves anything, so the line is not sent again.
TEST_F(VornaV1ExchangeMetersTest, AnExportTheLastReleaseLeftHalfDoneIsFinishedBeforeItsLinesMove) {
    lineOfPMeterAsTheLastReleaseKeptIt(444);
    const std::string out = "ABC_MODBUS_260310_123300.csv.gz";
    pending(out);
    const std::string marker = sidata::DatasetCommit::markerPath(0);
    std::ofstream(marker) << "out;./data/ftp1/.work/" << out << ";./data/ftp1/" << out << ";\n"
                          << "dataset;./" << kShared << ".1;\n"
                          << "end;\n";

    data().updateDevices(daq);

    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(datasetsLeft(), std::set<std::string>{}) << "the line is in the out file alone";
    EXPECT_EQ(NamesIn("data/ftp1"), std::set<std::string>{out});
}

} // namespace

} // namespace vorna_v1_exchange_test
