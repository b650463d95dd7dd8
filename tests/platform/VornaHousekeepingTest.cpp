#include "foundation/base/Log.h"
#include "foundation/base/SystemClock.h"
#include "foundation/base/Time.h"
#include "platform/Vorna.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/ClockRestore.h"
#include "support/LogCapture.h"
#include "support/RecordingPermanentRoutes.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorna_housekeeping_test {

namespace {

namespace fs = std::filesystem;
using tolmtest::TempDir;

constexpr int kLogModule = 12;
const char* const kDirs[] = {"ftp1", "log1", "acq1", "ack1", "ftp2", "log2", "acq2", "ack2"};

// Sets the modification time of the entry itself (a link keeps the date of its own).
void SetMtime(const std::string& path, time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path << ": " << strerror(errno);
}

// Puts the wall clock at noon of the current local day, so that the local midnight the age limit
// counts from cannot pass between the test's reading of the clock and the housekeeping's own.
bool ClockAtLocalNoon() {
    const struct timespec noon = {U_GetMidnight(U_Time()) + 12 * 3600, 0};
    return U_SetSystemClock(&noon) == 0;
}

// A configuration manager working in a folder of its own, whose two servers the test sets, and
// the servers' working directories under "./data". The zone is fixed away from UTC so that the
// age limit is a local midnight.
class Housekeeping : public testing::Test {
protected:
    Housekeeping() {
        EXPECT_TRUE(atNoon);
        fs::create_directories(dir.file("data/config"));
        manager->init(23, true);
        manager->setPermanentRoutes(routes);
        testing::internal::CaptureStdout();
        manager->loadConfig();
        testing::internal::GetCapturedStdout();
    }

    enum Kind { FTP, DISABLED, MQTT };
    void setServer(int number, Kind kind) {
        auto server = std::make_shared<rsi::ServerConfig>(number);
        server->m_serverType = kind == MQTT ? "mqtt" : "ftp";
        if (kind == FTP)
            server->m_ftp.m_address = "files.example";
        if (kind == MQTT)
            server->m_mqtt.m_address = "broker.example";
        testing::internal::CaptureStdout();
        manager->setServerConfig(number, server);
        testing::internal::GetCapturedStdout();
    }
    // "old" one second before the limit and "edge" exactly at it, in every working directory.
    void layOutFiles() {
        for (const char* d : kDirs) {
            for (const char* name : {"old", "edge"}) {
                const std::string path = dir.write(std::string("data/") + d + "/" + name, "x");
                SetMtime(path, std::string(name) == "old" ? limit - 1 : limit);
            }
        }
    }
    // Every file left under "./data" but the configuration's, as "<dir>/<name>".
    std::set<std::string> remaining() const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.file("data"))) {
            const std::string relative = fs::relative(entry.path(), dir.file("data")).string();
            if (!entry.is_directory() && relative.rfind("config/", 0) != 0)
                files.insert(relative);
        }
        return files;
    }
    static std::set<std::string> everyFile() {
        std::set<std::string> files;
        for (const char* d : kDirs) {
            files.insert(std::string(d) + "/old");
            files.insert(std::string(d) + "/edge");
        }
        return files;
    }
    void clean(const std::atomic<uint8_t>* terminate = nullptr) {
        platform::Vorna::cleanLocalWorkingDirs(manager.get(), terminate, kLogModule);
    }

    tolmtest::ScopedTz tz{"XYZ-5"};
    TempDir dir;
    tolmtest::WorkingDirectory cwd{dir.path()};
    std::shared_ptr<tolmtest::RecordingPermanentRoutes> routes = std::make_shared<tolmtest::RecordingPermanentRoutes>();
    std::unique_ptr<platform::ConfigManager> manager = std::make_unique<platform::ConfigManager>();
    tolmtest::ClockRestore clock;
    const bool atNoon = ClockAtLocalNoon();
    const time_t limit = U_GetMidnight(U_Time()) - 2678400;
};

TEST_F(Housekeeping, OldFilesGoFromTheDirectoriesNoServerConsumes) {
    struct Case {
        const char* name;
        Kind server0;
        Kind server1;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases{
        {"both servers collect logs", FTP, FTP, {}},
        {"server 1 disabled", FTP, DISABLED, {"ftp2/old", "log2/old", "acq2/old", "ack2/old"}},
        {"server 0 without logs", MQTT, FTP, {"log1/old"}},
        {"server 0 disabled, server 1 without logs",
         DISABLED,
         MQTT,
         {"ftp1/old", "log1/old", "acq1/old", "ack1/old", "log2/old"}},
    };
    // Midnight in this zone is not midnight in UTC: the limit is a local one.
    ASSERT_NE(0, limit % 86400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setServer(0, c.server0);
        setServer(1, c.server1);
        layOutFiles();
        tolmtest::LogCapture log(kLogModule);

        clean();

        std::set<std::string> expected = everyFile();
        for (const auto& file : c.removed) {
            expected.erase(file);
            EXPECT_TRUE(log.contains("Remove too old file : ./data/" + file)) << file;
        }
        EXPECT_EQ(remaining(), expected);
    }
}

TEST_F(Housekeeping, MissingDirectoriesAreSkipped) {
    setServer(0, MQTT);
    setServer(1, DISABLED);
    layOutFiles();
    fs::remove_all(dir.file("data/log1"));
    fs::remove_all(dir.file("data/acq2"));

    clean();

    std::set<std::string> expected = everyFile();
    for (const char* gone : {"log1/old", "log1/edge", "acq2/old", "acq2/edge", "ftp2/old", "log2/old", "ack2/old"})
        expected.erase(gone);
    EXPECT_EQ(remaining(), expected);
}

TEST_F(Housekeeping, OnlyRegularFilesGoAndNoLinkIsFollowed) {
    setServer(0, FTP);
    setServer(1, DISABLED);
    // Outside the working directories, all old.
    const std::string outside = dir.write("outside/target", "keep");
    dir.write("outside/old", "keep");
    SetMtime(outside, limit - 100);
    SetMtime(dir.file("outside/old"), limit - 100);
    // A link to a file, itself old; a sub-directory with an old file; the whole "acq2" a link.
    fs::create_directories(dir.file("data/ftp2/sub"));
    dir.write("data/ftp2/sub/old", "x");
    SetMtime(dir.file("data/ftp2/sub/old"), limit - 100);
    SetMtime(dir.file("data/ftp2/sub"), limit - 100);
    fs::create_symlink(outside, dir.file("data/ftp2/link"));
    SetMtime(dir.file("data/ftp2/link"), limit - 100);
    fs::create_directory_symlink(dir.file("outside"), dir.file("data/acq2"));
    fs::create_directories(dir.file("data/log2"));
    ASSERT_EQ(0, mkfifo(dir.file("data/log2/fifo").c_str(), 0600));
    SetMtime(dir.file("data/log2/fifo"), limit - 100);

    clean();

    EXPECT_TRUE(fs::is_symlink(dir.file("data/ftp2/link")));
    EXPECT_EQ("keep", TempDir::read(outside));
    EXPECT_EQ("keep", TempDir::read(dir.file("outside/old")));
    EXPECT_TRUE(fs::exists(dir.file("data/ftp2/sub/old")));
    EXPECT_TRUE(fs::exists(dir.file("data/log2/fifo")));
}

// Raises the stop flag as soon as the first file has been removed, as a SIGTERM during the walk.
std::atomic<uint8_t> g_stop{0};
void StopOnFirstRemoval(unsigned, int, unsigned, const char* format, va_list) {
    if (std::strstr(format, "Remove too old file") != nullptr)
        g_stop = 1;
}

TEST_F(Housekeeping, StopFlagEndsTheWalkAfterTheCurrentEntry) {
    setServer(0, DISABLED);
    setServer(1, DISABLED);
    layOutFiles();
    g_stop = 0;
    {
        // Puts the module's sink and mask back when it ends.
        tolmtest::LogCapture restore(kLogModule);
        ASSERT_EQ(0, U_LogSetFunction2(kLogModule, StopOnFirstRemoval));
        clean(&g_stop);
    }

    EXPECT_EQ(1, g_stop.load());
    // One old file of the first directory went; every other file stayed.
    const std::set<std::string> all = everyFile();
    const std::set<std::string> left = remaining();
    std::set<std::string> removed;
    std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::inserter(removed, removed.end()));
    EXPECT_EQ(removed, (std::set<std::string>{"ftp1/old"}));
}

} // namespace

} // namespace vorna_housekeeping_test
