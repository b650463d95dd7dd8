#include "settings/ConfigManager.h"

#include "foundation/base/File.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/FirmwareUpdateConfig.h"
#include "settings/FtpConnection.h"
#include "settings/ServerConfig.h"
#include "settings/WebServices.h"
#include "support/CaptureStderr.h"
#include "support/FtpConnectionPeer.h"
#include "support/HostFiles.h"
#include "support/LogCapture.h"
#include "support/RecordingStatusLog.h"
#include "support/SandboxRoot.h"
#include "support/TempDir.h"
#include "support/ToolStub.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace config_backup_test {

namespace {

namespace fs = std::filesystem;
using platform::ConfigManager;
using tolmtest::TempDir;

const std::vector<std::string> kConfigFiles{"config.json",    "devices.json",  "io.json",     "pulses.json",
                                            "schedules.json", "vorna_io.json", "scripts.json"};

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir))
        return names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A board with real tar and gzip, and a working directory holding the seven configuration files
// (each holding its own name) and an empty backup folder.
class Board {
public:
    Board() : work(sandbox.host("/work")) {
        tolmtest::LinkIntoSandbox(sandbox, "/bin/tar", "/usr/bin/tar");
        tolmtest::LinkIntoSandbox(sandbox, "/bin/gzip", "/usr/bin/gzip");
        fs::create_directories(sandbox.host("/tmp"));
        fs::create_directories("data/config.backup");
        for (const std::string& name : kConfigFiles)
            writeConfig(name, name);
    }
    static void writeConfig(const std::string& name, const std::string& content) {
        fs::create_directories("data/config");
        std::ofstream("data/config/" + name, std::ios::trunc) << content;
    }
    static std::vector<std::string> missingConfigs() {
        std::vector<std::string> missing;
        for (const std::string& name : kConfigFiles) {
            if (!fs::exists("data/config/" + name))
                missing.push_back(name);
        }
        return missing;
    }
    // An archive of the current configuration under the given name.
    void archive(const std::string& name) const {
        std::string cmd = "tar czf data/config.backup/" + name + " ./data/config";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    std::string counter() const { return TempDir::read(sandbox.host("/tmp/bootSequence.tmp")); }
    static std::vector<std::string> backups() { return Names("data/config.backup"); }

    tolmtest::SandboxRoot sandbox;
    tolmtest::WorkingDirectory work;
};

// One start of the process up to its crash, in a child: the settings load as the process makes
// it (the backup folder already there from the first start on), `inChild` (when given) looks at
// the manager, then a death before the deletion could run: an exit, or `signal` when given. Its
// standard output and error are returned.
std::string CrashingStart(const Board& board, int signal = 0,
                          const std::function<void(ConfigManager&)>& inChild = nullptr) {
    std::string out = board.sandbox.host("/start.out");
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(3);
        ConfigManager manager;
        manager.init(23, false);
        manager.loadConfig();
        if (inChild)
            inChild(manager);
        fflush(stdout);
        if (signal != 0)
            (void)raise(signal);
        _exit(0); // no orderly stop: what a crash leaves behind
    }
    int status = -1;
    waitpid(pid, &status, 0);
    if (signal == 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    return TempDir::read(out);
}

TEST(CrashDetection, SuccessiveCrashingStartsRemoveOneFileEachThenAll) {
    Board board;
    for (unsigned start = 1; start <= 13; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        std::string out = CrashingStart(board);
        unsigned count = start - 1;
        EXPECT_NE(std::string::npos, out.find("CrashValue=" + std::to_string(count) + "\n")) << out;
        EXPECT_EQ(std::to_string(start), board.counter());
        std::vector<std::string> expected;
        if (count >= 4 && count <= 10)
            expected = {kConfigFiles[count - 4]};
        else if (count >= 11)
            expected = kConfigFiles;
        std::vector<std::string> missing = Board::missingConfigs();
        EXPECT_EQ(expected, missing);
        // From the fifth start on, each start leaves the archive the next one restores.
        EXPECT_EQ(count >= 4 ? 1u : 0u, Board::backups().size());
        if (count >= 4 && count <= 10) {
            EXPECT_NE(std::string::npos, out.find("Trying to determine the faulty file...")) << out;
        }
        if (count >= 11) {
            EXPECT_NE(std::string::npos, out.find("Unable to determine the faulty file.")) << out;
        }
        // Each file given up is said to be set aside, as it is, never removed.
        for (const std::string& name : expected) {
            const std::string file = "./data/config/" + name;
            EXPECT_NE(std::string::npos, out.find("Setting " + file + " aside\n")) << out;
            EXPECT_NE(std::string::npos, out.find("Kept " + file + " as " + file + ".crash")) << out;
        }
        EXPECT_EQ(std::string::npos, out.find("Removing ")) << out;
        EXPECT_EQ(std::string::npos, out.find("Deleting ")) << out;
        // The file removed by the start before is back whole.
        if (count >= 5 && count <= 10) {
            EXPECT_EQ("config.json", TempDir::read("data/config/config.json"));
            EXPECT_NE(std::string::npos, out.find("Restoring backup file: ")) << out;
        }
        EXPECT_EQ(std::string::npos, out.find("Backup files restoration failed")) << out;
    }
}

// The settings of a plant reached over Ethernet: its two servers and its identifier in
// "config.json", its interfaces and modem in "devices.json", each beside records that may be what
// brings the process down.
const char* const kPlantConfig =
    R"({"cptModified":41,"configs":{"concentrator":{"identifier":"PLANT42"},"ntp":{"ntp1":"10.9.9.9"},)"
    R"("server1":{"interface":"ethernet","serverType":"ftp","ftp":{"address":"127.0.0.1","port":2121,)"
    R"("login":"plant","password":"secret1"}},"server2":{"interface":"ethernet","serverType":"mqtt",)"
    R"("mqtt":{"address":"127.0.0.2","port":1883,"clientId":"plant42"}}}})";
const char* const kPlantDevices =
    R"({"cptModified":7,"configs":{"network1":{"ip":"10.1.2.3","netmask":"255.255.255.0","gateway":"10.1.2.1"},)"
    R"("network2":{"ip":"10.2.2.3","netmask":"255.255.0.0"},"modem":{"apn":"plant.apn","login":"m"},)"
    R"("modbus":{"devices":[{"daqId":"_1","name":"meter"}]}}})";

// What the manager of a start holds in force: both servers and the identifier.
void PrintInForce(ConfigManager& manager) {
    for (int server = 0; server < 2; ++server) {
        const auto config = manager.getServerConfig(server);
        printf("in force: server%d %s %s\n", server + 1, config->isEnabled() ? "enabled" : "disabled",
               config->isMqttBasedType() ? config->m_mqtt.m_address.c_str() : config->m_ftp.m_address.c_str());
    }
    printf("in force: identifier %s\n", manager.getConcentratorId().c_str());
}

std::shared_ptr<UtilsCpp::JsonVal> Records(const std::string& path) {
    const std::shared_ptr<UtilsCpp::JsonVal> file = UtilsCpp::loadJsonVal(path);
    return file ? file->getValue("configs") : nullptr;
}

std::vector<std::string> RecordNames(const std::string& path) {
    std::vector<std::string> names;
    if (const auto records = Records(path))
        for (const auto& [name, value] : records->m_attribs)
            names.push_back(std::string(name));
    return names;
}

// Starts that die within the minute, by a kill or by a fatal signal: the fifth gives up
// "config.json", the sixth "devices.json". Each is kept whole beside itself, and the fresh one
// holds what the board reaches its servers with: both servers (and the identifier that names its
// files there) stay in force, and so do the interfaces and the modem.
TEST(CrashDetection, FilesGivenUpAreKeptAsideAndTheLinksToTheServersStay) {
    Board board;
    Board::writeConfig("config.json", kPlantConfig);
    Board::writeConfig("devices.json", kPlantDevices);
    const int signals[] = {SIGKILL, SIGABRT, SIGKILL, SIGSEGV, SIGKILL, SIGABRT};
    for (unsigned start = 1; start <= 6; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string out = CrashingStart(board, signals[start - 1], PrintInForce);
        EXPECT_NE(out.find("in force: server1 enabled 127.0.0.1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("in force: server2 enabled 127.0.0.2\n"), std::string::npos) << out;
        EXPECT_NE(out.find("in force: identifier PLANT42\n"), std::string::npos) << out;
        if (start == 5) {
            EXPECT_EQ(kPlantConfig, TempDir::read("data/config/config.json.crash"));
            EXPECT_EQ((std::vector<std::string>{"concentrator", "server1", "server2"}),
                      RecordNames("data/config/config.json"));
            EXPECT_NE(out.find("Kept ./data/config/config.json as ./data/config/config.json.crash"), std::string::npos)
                << out;
        }
        if (start == 6) {
            // The start before is undone whole: the file it gave up is back as it was.
            EXPECT_EQ(kPlantConfig, TempDir::read("data/config/config.json"));
            EXPECT_EQ(kPlantDevices, TempDir::read("data/config/devices.json.crash"));
            EXPECT_EQ((std::vector<std::string>{"modem", "network1", "network2"}),
                      RecordNames("data/config/devices.json"));
            const auto kept = Records("data/config/devices.json");
            const auto given = Records("data/config/devices.json.crash");
            ASSERT_TRUE(kept && given);
            for (const char* name : {"network1", "network2", "modem"})
                EXPECT_EQ(given->getValue(name)->toJson(), kept->getValue(name)->toJson()) << name;
        }
    }
}

// A file given up again, now different from the one kept aside before (a restore that failed
// left the fresh one in its place): both are kept.
TEST(CrashDetection, AFileGivenUpTwiceKeepsBothCopies) {
    Board board;
    Board::writeConfig("config.json", kPlantConfig);
    Board::writeConfig("config.json.crash", "an earlier one");
    std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << "4";
    ConfigManager manager;
    manager.detectCrashReboot();
    EXPECT_EQ("an earlier one", TempDir::read("data/config/config.json.crash"));
    EXPECT_EQ(kPlantConfig, TempDir::read("data/config/config.json.crash.1"));
    // A settings file that does not read keeps nothing: it may be the fault itself.
    std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << "5";
    Board::writeConfig("devices.json", "{\"configs\":{\"network1\":");
    manager.detectCrashReboot();
    EXPECT_FALSE(fs::exists("data/config/devices.json"));
    EXPECT_EQ("{\"configs\":{\"network1\":", TempDir::read("data/config/devices.json.crash"));
}

TEST(CrashDetection, LastResortDeletesTheFilesPresentWhenSomeAreMissing) {
    Board board;
    fs::remove("data/config/io.json");
    fs::remove("data/config/pulses.json");
    std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << "11";
    ConfigManager manager;
    std::string err = tolmtest::CaptureStderr([&] { manager.detectCrashReboot(); });
    EXPECT_EQ(kConfigFiles.size(), Board::missingConfigs().size()) << err;
    EXPECT_EQ("12", board.counter());
}

TEST(CrashDetection, CounterThatIsNotANumberCountsAsTheFirstStart) {
    for (const char* text : {"", "abc", "-3", "4x", "99999999999999999999"}) {
        SCOPED_TRACE(text);
        Board board;
        std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << text;
        ConfigManager manager;
        manager.detectCrashReboot();
        EXPECT_EQ("1", board.counter());
        EXPECT_TRUE(Board::missingConfigs().empty());
        EXPECT_TRUE(Board::backups().empty());
    }
}

TEST(Backups, TheOldestOfThreeArchivesIsRestoredAndAllAreDeleted) {
    Board board;
    for (const char* name : {"1700000003", "1700000001", "1700000002"}) {
        Board::writeConfig("config.json", name);
        board.archive(std::string(name) + ".tar.gz");
    }
    Board::writeConfig("config.json", "current");
    Board::writeConfig("extra.json", "not in any archive");
    ConfigManager manager;
    manager.restoreBackupFiles();
    EXPECT_EQ("1700000001", TempDir::read("data/config/config.json"));
    EXPECT_EQ("not in any archive", TempDir::read("data/config/extra.json"));
    EXPECT_TRUE(Board::backups().empty());
}

TEST(Backups, ACorruptArchiveIsKeptAndReported) {
    Board board;
    std::ofstream("data/config.backup/1700000001.tar.gz") << "not an archive at all";
    Board::writeConfig("config.json", "current");
    ConfigManager manager;
    std::string err = tolmtest::CaptureStderr([&] { manager.restoreBackupFiles(); });
    EXPECT_NE(std::string::npos, err.find("Error when restoring backup files : ")) << err;
    EXPECT_EQ(std::vector<std::string>{"1700000001.tar.gz"}, Board::backups());
    EXPECT_EQ("current", TempDir::read("data/config/config.json"));
}

TEST(Backups, AHalfWrittenArchiveIsNeverRestored) {
    Board board;
    Board::writeConfig("config.json", "archived");
    board.archive(".1700000001.tar.gz.tmp");
    Board::writeConfig("config.json", "current");
    ConfigManager manager;
    manager.restoreBackupFiles();
    EXPECT_EQ("current", TempDir::read("data/config/config.json"));
    EXPECT_TRUE(Board::backups().empty());
}

TEST(Backups, BackupIsOneCompleteArchiveOrAReportedFailure) {
    Board board;
    ConfigManager manager;
    ASSERT_TRUE(manager.createBackupFiles());
    std::vector<std::string> names = Board::backups();
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(names[0].size() == 17 && names[0].substr(10) == ".tar.gz") << names[0];
    Board::writeConfig("config.json", "changed");
    manager.restoreBackupFiles();
    EXPECT_EQ("config.json", TempDir::read("data/config/config.json"));

    // The backup folder is gone: tar cannot write, and nothing is left behind.
    fs::remove_all("data/config.backup");
    bool created = true;
    std::string err = tolmtest::CaptureStderr([&] { created = manager.createBackupFiles(); });
    EXPECT_FALSE(created);
    EXPECT_NE(std::string::npos, err.find("Error when creating backup file")) << err;
    EXPECT_FALSE(fs::exists("data/config.backup"));
}

TEST(Backups, TheOrderlyStopDeletesBackupsAndCounterAtOnce) {
    Board board;
    ConfigManager manager;
    ASSERT_TRUE(manager.createBackupFiles());
    std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << "3";
    manager.delayDeleteBackupFiles();
    manager.delayDeleteBackupFiles(); // a later exchange deletes nothing by itself
    EXPECT_EQ(1u, Board::backups().size());
    manager.stopDeleteBackupFilesTask();
    EXPECT_TRUE(Board::backups().empty());
    EXPECT_FALSE(fs::exists(board.sandbox.host("/tmp/bootSequence.tmp")));

    // With no deletion waiting, the call deletes by itself.
    ASSERT_TRUE(manager.createBackupFiles());
    std::ofstream(board.sandbox.host("/tmp/bootSequence.tmp")) << "1";
    manager.stopDeleteBackupFilesTask();
    EXPECT_TRUE(Board::backups().empty());
    EXPECT_FALSE(fs::exists(board.sandbox.host("/tmp/bootSequence.tmp")));
}

TEST(Backups, RestartsOfTheDelayedDeletionFromTwoThreadsKeepOneDeletion) {
    Board board;
    ConfigManager manager;
    ASSERT_TRUE(manager.createBackupFiles());
    std::thread other([&] {
        for (int i = 0; i < 10; ++i)
            manager.delayDeleteBackupFiles();
    });
    for (int i = 0; i < 10; ++i)
        manager.delayDeleteBackupFiles();
    other.join();
    EXPECT_EQ(1u, Board::backups().size());
    manager.stopDeleteBackupFilesTask();
    EXPECT_TRUE(Board::backups().empty());
}

// Settings exchanges every few milliseconds: the crash counter still goes once the process has
// been up for the delay, and so does the archive of the first exchange, whatever the later ones
// do.
TEST(Backups, TheCrashCounterGoesAfterTheDelayUpWhateverTheExchangesRestart) {
    Board board;
    const std::string counter = board.sandbox.host("/tmp/bootSequence.tmp");
    std::ofstream(counter) << "2";
    ConfigManager manager;
    manager.init(23, false);
    manager.setDeleteBackupFilesDelay(std::chrono::milliseconds(1500));
    testing::internal::CaptureStdout();
    manager.loadConfig();
    EXPECT_EQ("3", board.counter());
    ASSERT_TRUE(manager.createBackupFiles());
    // An exchange every 20 ms, until the counter and the archive go (or a limit that only a
    // deletion that never comes reaches).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((fs::exists(counter) || !Board::backups().empty()) && std::chrono::steady_clock::now() < end) {
        manager.delayDeleteBackupFiles();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool counterGone = !fs::exists(counter);
    const size_t backups = Board::backups().size();
    manager.stopDeleteBackupFilesTask();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(counterGone) << out;
    EXPECT_EQ(0u, backups) << out;
}

// An exchange a little more often than the delay, each with its archive: every archive goes the
// delay after its own exchange ended, so that no more than the exchanges of one delay are ever
// kept, however long the exchanges go on.
TEST(Backups, EachArchiveGoesTheDelayAfterItsExchangeWhateverLaterExchangesDo) {
    Board board;
    ConfigManager manager;
    manager.setDeleteBackupFilesDelay(std::chrono::milliseconds(1500));
    testing::internal::CaptureStdout();
    std::vector<std::string> made;
    size_t most = 0;
    for (int exchange = 0; exchange < 6; ++exchange) {
        ASSERT_TRUE(manager.createBackupFiles());
        manager.delayDeleteBackupFiles();
        for (const std::string& name : Board::backups())
            if (std::find(made.begin(), made.end(), name) == made.end())
                made.push_back(name);
        most = std::max(most, Board::backups().size());
        // A new second, so that each exchange has an archive of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    }
    const std::vector<std::string> left = Board::backups();
    manager.stopDeleteBackupFilesTask();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(made.size(), 5u) << out;
    // The archives of the first exchanges are gone while the exchanges went on.
    for (size_t i = 0; i + 2 < made.size(); ++i)
        EXPECT_EQ(std::find(left.begin(), left.end(), made[i]), left.end()) << made[i] << "\n" << out;
    // Two exchanges fall within a delay; a third is the slack of a busy machine.
    EXPECT_LE(most, 3u) << out;
}

// A start, a settings exchange and its archive, then a change of the settings (a save from the
// web); exchanges go on every few hundred milliseconds and the process dies after the change has
// been in force for longer than the delay: the next start does not undo the change.
TEST(Backups, AChangeInForceForTheDelayStandsAfterACrashWhileExchangesGoOn) {
    Board board;
    Board::writeConfig("config.json", "before the change");
    const std::string out = board.sandbox.host("/start.out");
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
            _exit(3);
        {
            ConfigManager manager;
            manager.setDeleteBackupFilesDelay(std::chrono::milliseconds(600));
            if (!manager.createBackupFiles())
                _exit(4);
            manager.delayDeleteBackupFiles();
            Board::writeConfig("config.json", "changed");
            const auto changed = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() < changed + std::chrono::milliseconds(1500)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                manager.delayDeleteBackupFiles(); // an exchange that archived nothing new
            }
        } // released without its orderly stop: the files are what a crash leaves behind
        fflush(stdout);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << TempDir::read(out);
    EXPECT_TRUE(Board::backups().empty()) << TempDir::read(out);
    const std::string start = CrashingStart(board);
    EXPECT_EQ("changed", TempDir::read("data/config/config.json")) << TempDir::read(out) << start;
}

// A restore undoes what a server sent and nothing saved on the board meanwhile; the crash
// detection's archive gives back the file it removed whatever the start wrote in its place. The
// trace log says which archive, how old, and which files came back.
TEST(Backups, ARestoreUndoesWhatAServerSentAndKeepsWhatWasSavedLocally) {
    struct Case {
        const char* what;
        bool forServer;  // the archive is an exchange's
        bool fromServer; // the save applies a server's settings
        bool kept;
    } cases[] = {
        {"local save beside an exchange's archive", true, false, true},
        {"a server's settings applied", true, true, false},
        {"local save beside the crash detection's archive", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        ConfigManager manager;
        ASSERT_TRUE(manager.createBackupFiles(c.forServer));
        {
            std::optional<ConfigManager::ServerSettingsScope> received;
            if (c.fromServer)
                received.emplace();
            manager.saveConfig(true);
        }
        const std::string saved = TempDir::read("data/config/config.json");
        ASSERT_NE(saved, "config.json");
        tolmtest::LogCapture log(platform::CONFIG_LOG_MODULE);
        manager.restoreBackupFiles();
        EXPECT_EQ(c.kept ? saved : "config.json", TempDir::read("data/config/config.json"));
        EXPECT_TRUE(Board::backups().empty());
        EXPECT_EQ("devices.json", TempDir::read("data/config/devices.json"));
        std::string text;
        for (const auto& line : log.lines())
            text += line.text;
        EXPECT_TRUE(std::regex_search(text, std::regex("Settings restored from backup ./data/config.backup/[0-9]+"
                                                       "\\.tar\\.gz, made [0-9]+ s before this start: "
                                                       "config.json, devices.json, io.json, pulses.json, "
                                                       "schedules.json, scripts.json, vorna_io.json\n")))
            << text;
        EXPECT_EQ(c.kept, text.find("Settings saved locally after backup") != std::string::npos) << text;
        if (c.kept) {
            EXPECT_NE(text.find(" kept: config.json\n"), std::string::npos) << text;
        }
    }
}

// The status file (the start counter, each connection's last outcome) is run-time state, never a
// server's: no archive holds it, so that a restore of either kind leaves it as the board saved it
// last, and its saves while an archive waits make no copy beside it.
TEST(Backups, ARestoreLeavesTheStatusFileAsTheBoardSavedItLast) {
    for (const bool forServer : {true, false}) {
        SCOPED_TRACE(forServer ? "an exchange's archive" : "the crash detection's archive");
        Board board;
        ConfigManager manager;
        const std::string status = "data/config/status.json";
        ASSERT_EQ(0, U_FileReplaceAtomic(status.c_str(), "before", 6, 0600));
        ASSERT_TRUE(manager.createBackupFiles(forServer));
        // Saved as the status manager saves it: replaced whole, then offered to the archives.
        ASSERT_EQ(0, U_FileReplaceAtomic(status.c_str(), "after", 5, 0600));
        ConfigManager::keepLocalSave(status);
        std::vector<std::string> archives = Board::backups();
        archives.erase(std::remove_if(archives.begin(), archives.end(),
                                      [](const std::string& name) { return name.find(".local") != std::string::npos; }),
                       archives.end());
        ASSERT_EQ(1u, archives.size());
        const std::string list = board.sandbox.host("/list.txt");
        ASSERT_EQ(0, std::system(("tar tzf data/config.backup/" + archives.front() + " > " + list).c_str()));
        EXPECT_EQ(std::string::npos, TempDir::read(list).find("status.json")) << TempDir::read(list);
        EXPECT_FALSE(fs::exists("data/config.backup/" + archives.front() + ".local/status.json"));
        manager.restoreBackupFiles();
        EXPECT_EQ("after", TempDir::read(status));
        EXPECT_TRUE(Board::backups().empty());
    }
}

// A start killed while it restores, after the files saved locally are in place and before the
// archive is deleted: the next start restores again and the local save stands. The restore's tar
// fills the start's standard output, so that the start is held at its next line (the one before
// the deletion) until the test has killed it.
TEST(Backups, AStartKilledBeforeTheRestoreDeletedTheArchiveKeepsTheLocalSave) {
    Board board;
    ConfigManager manager;
    ASSERT_TRUE(manager.createBackupFiles(true));
    manager.saveConfig(true); // a save from the web while the exchange's archive stands
    const std::string saved = TempDir::read("data/config/config.json");
    ASSERT_NE(saved, "config.json");
    Board::writeConfig("config.json", "sent by a server"); // what the restore is there to undo
    // The link to the host's tar goes first: the stand-in is written in its place, never through it.
    fs::remove(board.sandbox.host("/bin/tar"));
    tolmtest::WriteFile(board.sandbox.host("/bin/tar"),
                        "#!/bin/sh\n/usr/bin/tar \"$@\" >/dev/null || exit $?\n"
                        "exec /usr/bin/python3 -c '\nimport os\nos.set_blocking(1, False)\n"
                        "for size in (65536, 1):\n    try:\n        while True: os.write(1, b\"x\" * size)\n"
                        "    except BlockingIOError: pass\nos.set_blocking(1, True)'\n");
    fs::permissions(board.sandbox.host("/bin/tar"), fs::perms::owner_all);
    int out[2];
    ASSERT_EQ(0, pipe(out));
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (dup2(out[1], 1) < 0)
            _exit(3);
        ConfigManager start;
        start.restoreBackupFiles();
        _exit(0);
    }
    close(out[1]);
    const bool inPlace = tolmtest::WaitFor([&] { return TempDir::read("data/config/config.json") == saved; }, 60000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    ASSERT_TRUE(inPlace);
    ASSERT_FALSE(Board::backups().empty()) << "killed after the deletion";

    tolmtest::LinkIntoSandbox(board.sandbox, "/bin/tar", "/usr/bin/tar");
    ConfigManager next;
    next.restoreBackupFiles();
    EXPECT_EQ(saved, TempDir::read("data/config/config.json"));
    EXPECT_EQ("devices.json", TempDir::read("data/config/devices.json"));
    EXPECT_TRUE(Board::backups().empty());
}

// A save cut short by a kill leaves a whole copy of a settings file under a temporary name: no
// archive takes it, and the next start removes it before anything is read.
TEST(Backups, LeftoversOfASaveAreNeitherArchivedNorKept) {
    Board board;
    Board::writeConfig(".tmpAb12Cd", "a copy with the web password");
    fs::create_directories("data/config/certificates");
    Board::writeConfig("certificates/.tmpEf34Gh", "a copy of a certificate's record");
    ASSERT_TRUE(ConfigManager().createBackupFiles());
    ASSERT_EQ(1u, Board::backups().size());
    const std::string listing = board.sandbox.host("/listing");
    const std::string cmd = "tar tzf data/config.backup/" + Board::backups()[0] + " > " + listing;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    EXPECT_NE(std::string::npos, TempDir::read(listing).find("data/config/config.json")) << TempDir::read(listing);
    EXPECT_EQ(std::string::npos, TempDir::read(listing).find(".tmp")) << TempDir::read(listing);

    // The crash that left it: the start restores the archive, then the leftover goes.
    (void)CrashingStart(board);
    EXPECT_FALSE(fs::exists("data/config/.tmpAb12Cd"));
    EXPECT_FALSE(fs::exists("data/config/certificates/.tmpEf34Gh"));
    EXPECT_TRUE(fs::is_directory("data/config/certificates"));
    EXPECT_EQ("config.json", TempDir::read("data/config/config.json"));
}

// A file of the folder replaced over and over while the settings are archived (a page's saves
// during an exchange): every archive is made, whole.
TEST(Backups, AnArchiveIsMadeWhileAFileOfTheFolderIsReplacedAgainAndAgain) {
    Board board;
    std::atomic<bool> done{false};
    std::thread saver([&] {
        std::string text(64 * 1024, 'x');
        while (!done) {
            text[0] = static_cast<char>('a' + (text[0] - 'a' + 1) % 26);
            (void)U_FileReplaceAtomic("data/config/schedules.json", text.data(), text.size(), 0644);
        }
    });
    ConfigManager manager;
    std::string err;
    int made = 0;
    // Each archive's tar meets a replace now and then; sixteen of them meet several.
    constexpr int kArchives = 16;
    for (int i = 0; i < kArchives; ++i)
        err += tolmtest::CaptureStderr([&] { made += manager.createBackupFiles() ? 1 : 0; });
    done = true;
    saver.join();
    EXPECT_EQ(kArchives, made) << err;
    EXPECT_EQ(std::string::npos, err.find("Error when creating backup file")) << err;
    const std::vector<std::string> names = Board::backups();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string cmd = "gzip -t data/config.backup/" + name;
        EXPECT_EQ(0, std::system(cmd.c_str())) << name;
    }
}

// A configuration exchange archives the settings while the deletion armed by the exchange before
// falls due: the deletion waits for the archive to be complete and leaves it (it protects the
// exchange in progress); the older archives go.
TEST(Backups, AnArchiveMadeWhileADeletionFallsDueIsWholeAndKept) {
    Board board;
    board.archive("1700000001.tar.gz");
    // tar that, once it has written an archive, waits for the test's word; it ends early when
    // what it wrote is taken away under it.
    const std::string written = board.sandbox.host("/tar-written");
    const std::string go = board.sandbox.host("/tar-go");
    const std::string tar = board.sandbox.host("/bin/tar");
    fs::remove(tar);
    std::ofstream(tar) << "#!/bin/sh\n"
                       << "/usr/bin/tar \"$@\" || exit $?\n"
                       << "case \"$1\" in c*) ;; *) exit 0 ;; esac\n"
                       << "touch '" << written << "'\n"
                       << "i=0\n"
                       << "while [ ! -e '" << go << "' ] && [ -e \"$2\" ] && [ $i -lt 1200 ]; do\n"
                       << "    sleep 0.05; i=$((i + 1))\n"
                       << "done\n";
    fs::permissions(tar, fs::perms::owner_all);

    ConfigManager manager;
    bool created = false;
    std::thread exchange([&] { created = manager.createBackupFiles(); });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(written); }, 60000));
    std::vector<std::string> names = Board::backups();
    ASSERT_EQ(2u, names.size());
    const std::string staged = "data/config.backup/" + names[0];
    // The deletion of the exchange before falls due now.
    manager.setDeleteBackupFilesDelay(std::chrono::milliseconds(0));
    testing::internal::CaptureStdout();
    manager.delayDeleteBackupFiles();
    // A deletion that does not wait for tar takes the archive at once.
    (void)tolmtest::WaitFor([&] { return !fs::exists(staged); }, 2000);
    std::ofstream(go).flush();
    exchange.join();
    EXPECT_TRUE(created);
    EXPECT_TRUE(tolmtest::WaitFor([&] { return !fs::exists("data/config.backup/1700000001.tar.gz"); }, 60000));
    (void)testing::internal::GetCapturedStdout();
    names = Board::backups();
    ASSERT_EQ(1u, names.size());
    EXPECT_TRUE(names[0].size() == 17 && names[0].substr(10) == ".tar.gz") << names[0];
    Board::writeConfig("config.json", "changed");
    manager.restoreBackupFiles();
    EXPECT_EQ("config.json", TempDir::read("data/config/config.json"));
}

TEST(Backups, AManagerReleasedDuringTheWaitLeavesTheBackups) {
    Board board;
    {
        ConfigManager manager;
        ASSERT_TRUE(manager.createBackupFiles());
        manager.delayDeleteBackupFiles();
    }
    EXPECT_EQ(1u, Board::backups().size());
}

// ---- firmware check against an FTP server ------------------------------------------------------

class RecordingWebServices : public platform::WebServices {
public:
    bool WebServicesSendUrl(e_webServicesAction action, std::shared_ptr<platform::FtpConnection>,
                            const std::string& data) override {
        calls.push_back(std::to_string(action) + ":" + data);
        return true;
    }
    std::vector<std::string> calls;
};

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::shared_ptr<platform::FirmwareUpdateConfig> Firmware(const std::string& fileName, const std::string& checkSum) {
    auto record = std::make_shared<platform::FirmwareUpdateConfig>();
    record->m_fileName = fileName;
    record->m_checkSum = checkSum;
    return record;
}

class FirmwareCheck : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(peer.sandbox.host("/INBOX"));
        fs::create_directories(peer.server.file("BIN"));
        std::ofstream(peer.server.file("BIN/fw 1.vrn"), std::ios::binary) << package;
        manager.setWebServices(webServices);
    }

    tolmtest::FtpConnectionPeer peer;
    tolmtest::SandboxRoot& sandbox = peer.sandbox;
    std::shared_ptr<platform::FtpConnection>& connection = peer.connection;
    std::shared_ptr<tolmtest::RecordingStatusLog>& status = peer.status;
    std::string package = "firmware package \x01\x02\x03 bytes";
    std::shared_ptr<RecordingWebServices> webServices = std::make_shared<RecordingWebServices>();
    ConfigManager manager;
};

std::string PackageMd5(const std::string& data) {
    TempDir dir;
    // Computed by the system's own tool, apart from the code under test.
    std::string path = dir.write("p", data);
    std::string digest;
    char buf[64] = {};
    FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
    if (pipe != nullptr) {
        if (fgets(buf, sizeof buf, pipe) != nullptr)
            digest.assign(buf, 32);
        pclose(pipe);
    }
    return digest;
}

TEST_F(FirmwareCheck, AMatchingChecksumInCapitalsPutsThePackageInTheInbox) {
    auto received = Firmware("fw 1.vrn", Upper(PackageMd5(package)));
    manager.checkUpgrade(connection, *received, *Firmware("", ""), false);
    EXPECT_EQ(package, TempDir::read(sandbox.host("/INBOX/fw 1.vrn")));
    EXPECT_EQ(std::vector<std::string>{"fw 1.vrn"}, Names(sandbox.host("/INBOX")));
    EXPECT_EQ((std::vector<int>{211, 212, 213, 210, 216}), status->textIds());
    EXPECT_EQ(std::vector<std::string>{"7:"}, webServices->calls);
}

TEST_F(FirmwareCheck, AMismatchIsReportedAndNothingReachesTheInbox) {
    auto received = Firmware("fw 1.vrn", "0123456789abcdef0123456789abcdef");
    try {
        manager.checkUpgrade(connection, *received, *Firmware("", ""), false);
        ADD_FAILURE() << "no exception";
    } catch (const UtilsCpp::InvalidStateException& e) {
        EXPECT_EQ(30020, e.GetCode());
        EXPECT_STREQ("Firmware MD5 is not matching", e.GetMessage());
    }
    EXPECT_EQ((std::vector<int>{211, 212, 213, 214}), status->textIds());
    EXPECT_TRUE(Names(sandbox.host("/INBOX")).empty());
    EXPECT_TRUE(webServices->calls.empty());
}

TEST_F(FirmwareCheck, WhatIsFetchedDependsOnTheRecordsAndTheForce) {
    std::string sum = PackageMd5(package);
    struct Case {
        const char* what;
        std::string fileName, checkSum, currentName, currentSum;
        bool force;
        bool fetched;
    } cases[] = {
        {"no checksum", "fw 1.vrn", "", "", "", false, false},
        {"no name", "", sum, "", "", false, false},
        {"as in force", "fw 1.vrn", sum, "fw 1.vrn", sum, false, false},
        {"as in force, forced", "fw 1.vrn", sum, "fw 1.vrn", sum, true, true},
        {"new checksum", "fw 1.vrn", sum, "fw 1.vrn", Upper(sum), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(sandbox.host("/INBOX/fw 1.vrn"));
        manager.checkUpgrade(connection, *Firmware(c.fileName, c.checkSum), *Firmware(c.currentName, c.currentSum),
                             c.force);
        EXPECT_EQ(c.fetched, fs::exists(sandbox.host("/INBOX/fw 1.vrn")));
    }
}

TEST_F(FirmwareCheck, ANameThatIsNotPlainIsRefusedBeforeAnyTransfer) {
    for (const char* name : {"../x", "BIN/fw.vrn", ".hidden", "-rf"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(manager.checkUpgrade(connection, *Firmware(name, "00"), *Firmware("", ""), true),
                     UtilsCpp::InvalidArgumentException);
    }
    EXPECT_TRUE(status->textIds().empty());
    EXPECT_EQ(std::string::npos, peer.server.log().find("RETR"));
}

} // namespace

} // namespace config_backup_test
