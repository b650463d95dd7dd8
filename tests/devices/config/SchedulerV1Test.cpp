/*
 * Checks the V1 text form of the schedule lists, where an entry is a line such as
 * SCHEDULE_Params[0]=1|everyday|00:00:00|1440|1, at three levels: a list by itself, a manager
 * writing and reading the exchanged file, and a full exchange with an FTP server. Text becomes a
 * JsonVal tree, loadV1Config lays that tree over the list in force, and saveV1Config fills a tree
 * for writing. A bad or absent item thus falls back on the entry already at its position. Lists
 * read from a fetched file wait in the connection as future lists, and the current ones change
 * only when setRemoteSchedulerConfig is called with them.
 */
#include "devices/config/SchedulerConfig.h"
#include "devices/config/SchedulerManager.h"

#include "foundation/json/JsonVal.h"
#include "foundation/transfer/FtpClient.h"
#include "foundation/utils/FtpClient.h"
#include "settings/ConfigCheckResult.h"
#include "settings/ConfigFile.h"
#include "settings/ConfigHeader.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "support/FtpServer.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/ScopedConcentratorId.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace scheduler_v1_test {

namespace {

namespace fs = std::filesystem;
using platform::ConfigCheckResult;
using platform::ConfigFile;
using platform::SchedulerConfig;
using platform::SchedulerManager;
using tolmtest::RecordingStatusLog;
using tolmtest::TempDir;

// The fields are number|type|start|interval|count: every day at midnight, one connection, with an
// interval of 1440 minutes, which is a whole day.
const std::string kDefaultLine = "1|everyday|00:00:00|1440|1";

// Uses ConfigFile's own converter instead of a hand-built tree, so that gaps in the indexes,
// repeated lines and bytes that are not UTF-8 reach loadV1Config in the shape that converter gives
// them.
std::shared_ptr<UtilsCpp::JsonVal> Tree(const std::string& ini) {
    std::istringstream in(ini);
    return ConfigFile::convertV1IniStreamToJsonVal(nullptr, in);
}

// The start times of a list, in order.
std::vector<std::string> Starts(const SchedulerConfig& list) {
    std::vector<std::string> starts;
    for (const auto& entry : list.m_schedules)
        starts.push_back(entry->m_startTime);
    return starts;
}

// The connection reports into the same status object that the tests read, which is how the
// messages of a refused item are checked without any server.
class ScheduleLines : public testing::Test {
protected:
    // Clears the log first, so texts() belongs to the latest read alone. The result is false as
    // soon as one item is refused, even though the good items are taken.
    bool read(SchedulerConfig& list, const std::string& ini) {
        status->clear();
        return list.loadV1Config(connection, Tree(ini));
    }

    // Must stay above connection, whose initializer uses it; members are built in the order of
    // declaration.
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    std::shared_ptr<platform::FtpConnection> connection = std::make_shared<tolmtest::OfflineConnection>(status);
};

TEST_F(ScheduleLines, DefaultEntryTextAndSections) {
    SchedulerConfig first(0, true);
    SchedulerConfig second(1, true);
    EXPECT_EQ(kDefaultLine, first.m_schedules[0]->toV1String());
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    // Both lists write into one tree without disturbing each other: server 0 under SCHEDULE,
    // server 1 under SCHEDULE2.
    first.saveV1Config(nullptr, tree);
    second.saveV1Config(nullptr, tree);
    EXPECT_EQ(
        R"({"SCHEDULE":[{"Params":"1|everyday|00:00:00|1440|1"}],"SCHEDULE2":[{"Params":"1|everyday|00:00:00|1440|1"}]})",
        tree->toJson());

    // The tree must stay null and not gain an empty SCHEDULE2 section.
    auto untouched = std::make_shared<UtilsCpp::JsonVal>();
    SchedulerConfig(1, false).saveV1Config(nullptr, untouched);
    EXPECT_EQ("null", untouched->toJson()) << "an empty list writes no section";
}

TEST_F(ScheduleLines, LineBreakersNeverReachAParamsLine) {
    SchedulerConfig list(0, false);
    auto entry = std::make_shared<platform::SchedulerFields>();
    // A "|" would add a field and a line end would cut the line in two, so both are dropped on
    // writing: "every|day\r\n" becomes "everyday" and "08:00:00|x" becomes "08:00:00x". The count
    // was never set and is written as 0.
    entry->m_type = "every|day\r\n";
    entry->m_startTime = "08:00:00|x";
    entry->m_interval = 5;
    list.addSchedule(entry);
    EXPECT_EQ("1|everyday|08:00:00x|5|0", entry->toV1String());
}

TEST_F(ScheduleLines, ItemsThatRead) {
    SchedulerConfig list(0, false);
    // Six lines give four entries: SCHEDULE_Other is not a Params line, and the SCHEDULE2 line
    // belongs to the other server. A one-digit hour is accepted and kept as written, as 9:05:09
    // shows.
    EXPECT_TRUE(read(list, "SCHEDULE_Params[0]=x|monday|08:30:00|0|3\n"
                           "SCHEDULE_Params[1]=x|last|9:05:09|15|1440\n"
                           "SCHEDULE_Params[2]=1|sunday|23:59:59|0x10|010\n"
                           "SCHEDULE_Other[3]=no params: skipped\n"
                           "SCHEDULE_Params[3]=1|everyday|10:00:00|5000|99999\n"
                           "SCHEDULE2_Params[0]=1|everyday|01:00:00|60|1\n"));
    ASSERT_EQ(4u, list.m_schedules.size());
    EXPECT_EQ((std::vector<std::string>{"08:30:00", "9:05:09", "23:59:59", "10:00:00"}), Starts(list));
    EXPECT_EQ(UtilsCpp::JsonIndex::NEW_ID, list.m_schedules[0]->m_index.getId()) << "the number field is not read";
    EXPECT_EQ(0, list.m_schedules[0]->m_interval);
    EXPECT_EQ(1440, list.m_schedules[1]->m_count);
    // Numbers follow the C prefixes: 0x10 is hexadecimal and gives 16, and 010 is octal and gives
    // 8.
    EXPECT_EQ(16, list.m_schedules[2]->m_interval);
    EXPECT_EQ(8, list.m_schedules[2]->m_count);
    // Past a day an interval or a count works as a day, as it did before the bounds: a server
    // that sends one is taken at the day.
    EXPECT_EQ(1440, list.m_schedules[3]->m_interval);
    EXPECT_EQ(1440, list.m_schedules[3]->m_count);
    EXPECT_TRUE(status->texts().empty());

    SchedulerConfig none(1, false);
    // For server 1 the first line is in the wrong section and the second has no index. Neither is
    // an error, so the read succeeds and the list stays empty.
    EXPECT_TRUE(read(none, "SCHEDULE_Params[0]=1|everyday|01:00:00|60|1\nSCHEDULE2_Params=1|everyday|01:00:00|60|1\n"));
    EXPECT_TRUE(none.m_schedules.empty()) << "lines without an index give no entry";
}

// A refused item costs itself alone: it keeps the entry in force at its position, or is left out
// when the list in force has none there; the items around it are taken.
TEST_F(ScheduleLines, BadItemsTable) {
    struct Case {
        std::string params;
        std::string rule; // as the status log says it, the value shown as it reads
    };
    const std::string kFields = "5 fields number|type|start|interval|count required, ";
    const std::string kStart = "StartTime HH:MM:SS expected";
    // The upper bound in these two texts is not a reason for refusal: 5000 is taken as 1440, as
    // the test of readable items shows. The cases below therefore use negative, empty or
    // non-numeric values.
    const std::string kInterval = "Interval from 0 to 1440 expected";
    const std::string kCount = "Count from 0 to 1440 expected";
    // Type names must match exactly, so "Monday" with a capital or "everyday" with a trailing tab
    // is refused.
    const std::string kType = "Type one of everyday, monday, tuesday, wednesday, thursday, friday, saturday, sunday, "
                              "first, middle, last expected";
    // Fields are counted before their content is looked at. An empty last field still counts, so
    // "1|everyday|08:00:00|60|" has five and fails on its count value, while the same text without
    // the last bar has four.
    const std::vector<Case> cases = {
        {"1|everyday|08:00:00|60", kFields + "4 found"},
        {"1|everyday|08:00:00|60|1|x", kFields + "6 found"},
        {"", kFields + "0 found"},
        {"1|everyday|24:00:00|60|1", kStart},
        {"1|everyday|12:60:00|60|1", kStart},
        {"1|everyday|12:00|60|1", kStart},
        {"1|everyday|12:00:00:00|60|1", kStart},
        {"1|everyday|8:5|60|1", kStart},
        {"1|everyday|25:00:00|60|1", kStart},
        {"1|everyday||60|1", kStart},
        {"1|everyday|08:00:00|-5|1", kInterval},
        {"1|everyday|08:00:00|1h|1", kInterval},
        {"1|everyday|08:00:00|60|-1", kCount},
        {"1|everyday|08:00:00|60|", kCount},
        {"1|Monday|08:00:00|60|1", kType},
        {"1||08:00:00|60|1", kType},
        {"1|everyday\t|08:00:00|60|1", kType},
    };
    // Good items stand on both sides of the bad one at position 2, so damage to a neighbour or a
    // shift in position would show in the start times.
    const std::string lines = "SCHEDULE_Params[0]=1|everyday|01:00:00|60|0\n"
                              "SCHEDULE_Params[1]=1|everyday|02:00:00|60|0\n"
                              "SCHEDULE_Params[2]=";
    const std::string after = "\nSCHEDULE_Params[3]=1|everyday|04:00:00|60|0\n";
    for (const Case& c : cases) {
        SchedulerConfig inForce(0, false);
        ASSERT_TRUE(read(inForce,
                         "SCHEDULE_Params[0]=1|monday|11:00:00|60|0\nSCHEDULE_Params[1]=1|monday|12:00:00|60|0\n"
                         "SCHEDULE_Params[2]=1|monday|13:00:00|60|0\n"));
        EXPECT_FALSE(read(inForce, lines + c.params + after)) << c.params;
        // Positions 0 and 1 take the new times, position 2 keeps its old 13:00:00, and 04:00:00 is
        // added as a fourth entry that the list in force did not have.
        EXPECT_EQ((std::vector<std::string>{"01:00:00", "02:00:00", "13:00:00", "04:00:00"}), Starts(inForce))
            << c.params;
        // The log shows a control character as "?", so the tab in the last case has to be replaced
        // before the texts are compared.
        std::string shown = c.params;
        std::replace(shown.begin(), shown.end(), '\t', '?');
        EXPECT_EQ(std::vector<std::string>{"Invalid value for SCHEDULE_Params[2] (" + shown + "): " + c.rule +
                                           "; the value in force is kept"},
                  status->texts())
            << c.params;

        // With no entry in force at position 2 there is nothing to fall back on, so 04:00:00 moves
        // up to third place.
        SchedulerConfig none(0, false);
        EXPECT_FALSE(read(none, lines + c.params + after)) << c.params;
        EXPECT_EQ((std::vector<std::string>{"01:00:00", "02:00:00", "04:00:00"}), Starts(none))
            << "a new item refused is left out: " << c.params;
    }
}

// What the file leaves out keeps what is in force: a whole section, an empty one, and a position
// without its line; the list ends with the file's last item.
TEST_F(ScheduleLines, LeftOutKeepsWhatIsInForce) {
    SchedulerConfig list(0, false);
    ASSERT_TRUE(read(list, "SCHEDULE_Params[0]=1|monday|11:00:00|60|0\nSCHEDULE_Params[1]=1|monday|12:00:00|60|0\n"
                           "SCHEDULE_Params[2]=1|monday|13:00:00|60|0\nSCHEDULE_Params[3]=1|monday|14:00:00|60|0\n"));
    // The file has lines, but none for this server's section, so all four entries stay.
    EXPECT_TRUE(read(list, "SCHEDULE2_Params[0]=1|everyday|01:00:00|60|0\nLOG_Level=3\n"));
    EXPECT_EQ(4u, list.m_schedules.size()) << "no SCHEDULE line";
    EXPECT_TRUE(
        read(list, "SCHEDULE_Params[0]=1|everyday|01:00:00|60|0\nSCHEDULE_Params[2]=1|everyday|03:00:00|60|0\n"));
    // Position 1 has no line and keeps 12:00:00. The last index given is 2, so the old entry at
    // position 3, 14:00:00, is dropped.
    EXPECT_EQ((std::vector<std::string>{"01:00:00", "12:00:00", "03:00:00"}), Starts(list));
    EXPECT_TRUE(status->texts().empty());
    // A lone 0xE9 byte is not valid UTF-8, so the item is refused and its text is left out of the
    // message. Position 0 keeps the 01:00:00 of the read before, and the other two entries go
    // because the file ends at index 0.
    EXPECT_FALSE(read(list, "SCHEDULE_Params[0]=1|everyday|01:00:00|60|0\xe9\n"));
    EXPECT_EQ((std::vector<std::string>{"01:00:00"}), Starts(list));
    EXPECT_EQ(std::vector<std::string>{"Invalid value for SCHEDULE_Params[0]: a UTF-8 text expected; the value in "
                                       "force is kept"},
              status->texts());
}

TEST_F(ScheduleLines, WrittenListsReadBack) {
    SchedulerConfig list(1, false);
    // Both lines carry the number 7, which reading ignores; the first entry is written back with 1
    // below.
    ASSERT_TRUE(read(list, "SCHEDULE2_Params[0]=7|friday|07:15:00|30|4\nSCHEDULE2_Params[1]=7|middle|22:00:00|0|0\n"));
    auto tree = std::make_shared<UtilsCpp::JsonVal>();
    // Called on both lists before their JSON is compared, so that the two are in the same prepared
    // form.
    list.preSaveToJson();
    list.saveV1Config(nullptr, tree);
    SchedulerConfig again(1, false);
    ASSERT_TRUE(again.loadV1Config(connection, tree));
    again.preSaveToJson();
    EXPECT_EQ(list.toJson(), again.toJson());
    EXPECT_EQ("1|friday|07:15:00|30|4", list.m_schedules[0]->toV1String());
}

// The manager's exchange operations over a connection that transfers nothing.
class ScheduleFile : public ScheduleLines {
protected:
    // The exchange folders and data/config must exist before loadConfig. No schedule file is
    // there, so the manager starts with the default entry for each server.
    ScheduleFile() : work(dir.path()) {
        sandbox.layOutFileExchange();
        fs::create_directories("data/config");
        testing::internal::CaptureStdout();
        manager.loadConfig();
        (void)testing::internal::GetCapturedStdout();
    }
    // Where the manager looks for a fetched file: the connection's incoming folder, under a name
    // made of the concentrator id and "_var.ini". Tests write here in place of a download.
    std::string fetched() const { return connection->getTmpInDir() + "/ZVN7_var.ini"; }

    tolmtest::SandboxRoot sandbox;
    tolmtest::ScopedConcentratorId id{"ZVN7"};
    TempDir dir;
    tolmtest::WorkingDirectory work;
    SchedulerManager manager;
};

TEST_F(ScheduleFile, DefaultListsAreSentAsOneLineEach) {
    EXPECT_EQ("ZVN7_var.ini", manager.getV1FtpFileName(connection));
    auto out = manager.createV1FtpOutFile(connection);
    ASSERT_TRUE(out);
    EXPECT_EQ(connection->getTmpOutDir(), out->m_dir);
    EXPECT_EQ("ZVN7_var.ini", out->m_fileName);
    // The outgoing file carries the change counter of the lists it was made from: 0 for untouched
    // defaults, 1 after the local change below.
    EXPECT_EQ(0, out->cptModified);
    EXPECT_EQ("SCHEDULE_Params[0]=" + kDefaultLine + "\nSCHEDULE2_Params[0]=" + kDefaultLine + "\n",
              TempDir::read(out->m_dir + "/" + out->m_fileName));

    manager.setSchedulerConfig(1, std::make_shared<SchedulerConfig>(1, false));
    out = manager.createV1FtpOutFile(connection);
    EXPECT_EQ(1, out->cptModified);
    const std::string sent = TempDir::read(out->m_dir + "/" + out->m_fileName);
    EXPECT_EQ("SCHEDULE_Params[0]=" + kDefaultLine + "\n", sent);

    std::ofstream(fetched()) << sent;
    // The file just sent has no SCHEDULE2 lines, so server 2's pending list is taken from the one
    // in force. That one is empty now, and so the file reads back as it was meant.
    EXPECT_TRUE(manager.getFutureConfigFromV1File(connection, 0));
    EXPECT_EQ(1u, connection->m_futureSchedulerConfigs[0]->m_schedules.size());
    EXPECT_TRUE(connection->m_futureSchedulerConfigs[1]->m_schedules.empty());
}

TEST_F(ScheduleFile, PendingListsFromTheFetchedFile) {
    struct Case {
        std::string ini;
        std::vector<std::string> first;
        std::vector<std::string> second;
    };
    // Read over the lists in force (the default one entry each): a server's section left out
    // keeps its list, a refused item its position's entry, a new one refused is left out.
    const std::vector<std::string> inForce = {"00:00:00"};
    // In the fifth case "01:00" lacks seconds, so position 0 stays at 00:00:00 while 02:00:00 is
    // added; the count of -1 is at a new position and is left out. In the last case index 0
    // appears twice and the later line counts, so the bad type "a" before it does no harm.
    const std::vector<Case> cases = {
        {"", inForce, inForce},
        {"LOG_Level=3\n", inForce, inForce},
        {"SCHEDULE_Params[0]=1|everyday|01:00:00|60|0\nSCHEDULE2_Params[0]=1|monday|8:00:00|1|1\n",
         {"01:00:00"},
         {"8:00:00"}},
        {"SCHEDULE_Params[0]=1|everyday|01:00:00|60|0\nSCHEDULE2_Params[0]=1|Monday|08:00:00|1|1\n",
         {"01:00:00"},
         inForce},
        {"SCHEDULE_Params[0]=1|everyday|01:00|60|0\nSCHEDULE_Params[1]=1|everyday|02:00:00|60|0\n"
         "SCHEDULE2_Params[0]=1|monday|08:00:00|1|1\nSCHEDULE2_Params[1]=1|monday|09:00:00|1|-1\n",
         {"00:00:00", "02:00:00"},
         {"08:00:00"}},
        {"SCHEDULE_Params[0]=1|a|01:00:00|60|0\nSCHEDULE_Params[0]=1|everyday|01:00:00|60|0\n", {"01:00:00"}, inForce},
    };
    for (const Case& c : cases) {
        std::ofstream(fetched(), std::ios::trunc) << c.ini;
        // True even where items are refused: unlike loadV1Config, this call fails only when the
        // file itself cannot be read.
        EXPECT_TRUE(manager.getFutureConfigFromV1File(connection, 0)) << c.ini;
        EXPECT_EQ(c.first, Starts(*connection->m_futureSchedulerConfigs[0])) << c.ini;
        EXPECT_EQ(c.second, Starts(*connection->m_futureSchedulerConfigs[1])) << c.ini;
        // Were the pending list the same object as the current one, reading a file would change
        // the schedules in force before the exchange had accepted it.
        EXPECT_NE(manager.getSchedulerConfig(0), connection->m_futureSchedulerConfigs[0]) << "a list of its own";
    }
    EXPECT_EQ(inForce, Starts(*manager.getSchedulerConfig(0))) << "the current lists are not touched";
    EXPECT_EQ(inForce, Starts(*manager.getSchedulerConfig(1)));

    manager.getFutureConfigFromLocal(connection);
    // Here the pending lists are the current objects themselves, not copies.
    EXPECT_EQ(manager.getSchedulerConfig(0), connection->m_futureSchedulerConfigs[0]);
    EXPECT_EQ(manager.getSchedulerConfig(1), connection->m_futureSchedulerConfigs[1]);
}

TEST_F(ScheduleFile, UnreadableFetchedFileIsAnErrorNotAnEmptyFile) {
    // An empty file is a valid one that keeps all lists, so a missing file has to be told apart by
    // the result and the log. Removing a path that does not exist is no error.
    fs::remove(fetched());
    status->clear();
    EXPECT_FALSE(manager.getFutureConfigFromV1File(connection, 0));
    EXPECT_TRUE(status->contains("Cannot open input file"));
    // A directory under that name can be opened on Linux and fails only when it is read, so this
    // covers a failure later than the open.
    fs::create_directory(fetched());
    EXPECT_FALSE(manager.getFutureConfigFromV1File(connection, 0));
}

// The whole exchange against an FTP server, as the remote link and the platform core run it.
class ScheduleExchange : public testing::Test {
protected:
    ScheduleExchange() : work(dir.path()) {
        sandbox.layOutFileExchange();
        fs::create_directories("data/config");
        // The FTP library has to be initialised before the first client is created; the destructor
        // holds the matching call.
        EXPECT_EQ(0, U_FtpClientLibInit());
        // The schedules file is exchanged in this folder of the server, as remote() shows.
        fs::create_directories(server.file("CONFIG"));
        client = std::make_unique<UtilsCpp::FtpClient>(server.url(), tolmtest::FtpServer::kUser,
                                                       tolmtest::FtpServer::kPassword, 0);
        client->SetOpTimeout(3);
        client->Connect();
        testing::internal::CaptureStdout();
        manager.loadConfig();
        (void)testing::internal::GetCapturedStdout();
    }
    ~ScheduleExchange() override {
        client->Disconnect();
        // Members are destroyed only after this body, so without the reset the client would
        // outlive the library it uses.
        client.reset();
        EXPECT_EQ(0, U_FtpClientLibUnInit());
    }

    // One exchange from start to end. ftpSynchroV1 compares the two sides and transfers, the
    // pending lists become current only if the server's file was taken successfully, and
    // finalizeFtpSynchroV1 closes with the same result object. Each run uses a new connection, so
    // no pending list carries over, while the FTP client stays with the fixture and is only lent.
    std::shared_ptr<ConfigCheckResult> run() {
        status->clear();
        auto connection = std::make_shared<platform::ConcreteFtpConnection>(0, status, client.get(), nullptr,
                                                                            std::make_shared<rsi::ServerConfig>(0));
        auto result = manager.ftpSynchroV1(connection, true);
        if (result->action == ConfigCheckResult::GET_REMOTE && result->success) {
            manager.setRemoteSchedulerConfig(0, connection->m_futureSchedulerConfigs[0]);
            manager.setRemoteSchedulerConfig(1, connection->m_futureSchedulerConfigs[1]);
        }
        manager.finalizeFtpSynchroV1(connection, result);
        return result;
    }
    std::string remote() const { return server.file("CONFIG/ZVN8_var.ini"); }
    // Acts as someone editing the file on the server. The file must already be there, so a run()
    // has to come first.
    void changeRemote(const std::string& content) {
        struct stat st {};
        // Read before the write, which would set the time to now.
        ASSERT_EQ(0, stat(remote().c_str(), &st));
        std::ofstream(remote(), std::ios::trunc) << content;
        // File times are set here in whole seconds, and the test may get this far within the
        // second of the upload. Adding 100 to the old time makes the change visible without
        // waiting.
        utimbuf times{st.st_mtime + 100, st.st_mtime + 100};
        ASSERT_EQ(0, utime(remote().c_str(), &times));
    }

    tolmtest::SandboxRoot sandbox;
    tolmtest::ScopedConcentratorId id{"ZVN8"};
    TempDir dir;
    tolmtest::WorkingDirectory work;
    tolmtest::FtpServer server;
    std::unique_ptr<UtilsCpp::FtpClient> client;
    std::shared_ptr<RecordingStatusLog> status = std::make_shared<RecordingStatusLog>();
    SchedulerManager manager;
};

TEST_F(ScheduleExchange, SentWhenTheServerLacksItTakenWhenItChangedThere) {
    auto sent = run();
    EXPECT_EQ(ConfigCheckResult::SEND_LOCAL, sent->action);
    EXPECT_TRUE(status->contains("Sending local changes"));
    EXPECT_EQ("SCHEDULE_Params[0]=" + kDefaultLine + "\nSCHEDULE2_Params[0]=" + kDefaultLine + "\n",
              TempDir::read(remote()));
    // Sending must also record the state of both sides; otherwise the second run would transfer
    // the same file again.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, run()->action);

    changeRemote("SCHEDULE_Params[0]=1|everyday|06:00:00|60|2\nSCHEDULE_Params[1]=2|sunday|20:00:00|0|0\n");
    auto taken = run();
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, taken->action);
    EXPECT_TRUE(taken->success);
    EXPECT_EQ((std::vector<std::string>{"06:00:00", "20:00:00"}), Starts(*manager.getSchedulerConfig(0)));
    EXPECT_EQ((std::vector<std::string>{"00:00:00"}), Starts(*manager.getSchedulerConfig(1)))
        << "no SCHEDULE2 lines: server 2 keeps its schedules";

    // Stored as the server gave it and numbered; the next exchange finds nothing to do.
    SchedulerManager stored;
    testing::internal::CaptureStdout();
    stored.loadConfig();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ((std::vector<std::string>{"06:00:00", "20:00:00"}), Starts(*stored.getSchedulerConfig(0)));
    EXPECT_EQ(2u, stored.getSchedulerConfig(0)->m_schedules[1]->m_index.getId());
    // Taking the server's list must not count as a local change, or this run would send it
    // straight back.
    EXPECT_EQ(ConfigCheckResult::NO_ACTION, run()->action);
}

// The count on the wire is the number of connections: 08:00 to 10:00 every hour is 3, in both
// directions, and a server's entry fires exactly that many times.
TEST_F(ScheduleExchange, TheCountSentAndTakenIsTheNumberOfConnections) {
    // With true the list already holds the default midnight entry, so the one added here is second
    // and goes out as SCHEDULE_Params[1] with number 2.
    auto list = std::make_shared<platform::SchedulerConfig>(0, true);
    auto entry = std::make_shared<platform::SchedulerFields>();
    entry->m_type = "everyday";
    entry->setStartTime("08:00");
    entry->m_interval = 60;
    // Set last, because the count follows from start, interval and end: 08:00 to 10:00 is 120
    // minutes, 120 / 60 = 2 steps, and the first connection makes it 3.
    entry->setEndTime("10:00");
    list->addSchedule(entry);
    manager.setSchedulerConfig(0, list);
    run();
    EXPECT_NE(std::string::npos, TempDir::read(remote()).find("SCHEDULE_Params[1]=2|everyday|08:00:00|60|3\n"))
        << TempDir::read(remote());

    changeRemote("SCHEDULE_Params[0]=1|everyday|06:00:00|30|4\n");
    ASSERT_TRUE(run()->success);
    const auto taken = manager.getSchedulerConfig(0)->getSchedule(0);
    ASSERT_TRUE(taken);
    // The way back: 06:00 plus 3 steps of 30 minutes is 07:30, since the first of the four
    // connections is at the start itself.
    EXPECT_EQ("07:30", taken->getEndTime());
    std::vector<int> fired;
    // Asks for each minute of one day, so an extra connection at 08:00 (minute 480) or a missing
    // one would show. Minutes 360 to 450 are 06:00 to 07:30.
    for (int minute = 0; minute < 24 * 60; ++minute) {
        tm now{};
        now.tm_wday = 2;
        now.tm_mday = 10;
        now.tm_hour = minute / 60;
        now.tm_min = minute % 60;
        if (taken->isNow(0, now))
            fired.push_back(minute);
    }
    EXPECT_EQ((std::vector<int>{360, 390, 420, 450}), fired) << "four connections, the last at the end";
}

// One bad item in the server's file costs that item alone: the rest of both servers' schedules
// is taken, the refused item keeps the entry in force at its position (or is left out when new),
// each named in the connection's log.
TEST_F(ScheduleExchange, ABadItemCostsItselfAlone) {
    // Puts the file on the server; changeRemote needs it there.
    run();
    // Both servers hold one default entry. The interval of -5 is at position 1 of server 1, where
    // nothing is in force, so it is left out. The start "6:0" is at position 0 of server 2, which
    // keeps its 00:00:00.
    changeRemote("SCHEDULE_Params[0]=1|everyday|06:00:00|60|2\nSCHEDULE_Params[1]=2|everyday|07:00:00|-5|1\n"
                 "SCHEDULE_Params[2]=3|sunday|20:00:00|0|0\n"
                 "SCHEDULE2_Params[0]=1|everyday|6:0|60|2\nSCHEDULE2_Params[1]=2|monday|08:00:00|30|3\n");
    auto result = run();
    EXPECT_EQ(ConfigCheckResult::GET_REMOTE, result->action);
    // Refused items do not make the exchange fail; if they did, run() would not set the pending
    // lists and the good items would be lost with the bad.
    EXPECT_TRUE(result->success);
    EXPECT_FALSE(status->contains("Errors in remote file, keep local"));
    EXPECT_TRUE(status->contains("Invalid value for SCHEDULE_Params[1] (2|everyday|07:00:00|-5|1): Interval from 0 "
                                 "to 1440 expected; the value in force is kept"));
    EXPECT_TRUE(status->contains("Invalid value for SCHEDULE2_Params[0] (1|everyday|6:0|60|2): StartTime HH:MM:SS "
                                 "expected; the value in force is kept"));
    EXPECT_EQ((std::vector<std::string>{"06:00:00", "20:00:00"}), Starts(*manager.getSchedulerConfig(0)));
    EXPECT_EQ((std::vector<std::string>{"00:00:00", "08:00:00"}), Starts(*manager.getSchedulerConfig(1)));
    // Position 1 of server 2 is the good item that follows the refused one; its interval shows
    // that the whole entry was taken, not just its start time.
    const auto taken = manager.getSchedulerConfig(1)->getSchedule(1);
    ASSERT_TRUE(taken);
    EXPECT_EQ(30, taken->m_interval);
}

} // namespace

} // namespace scheduler_v1_test
