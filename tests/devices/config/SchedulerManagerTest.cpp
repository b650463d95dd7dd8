/*
 * Feeds made-up clock times to a SchedulerManager and checks which connections it requests, how
 * failed ones are retried, and how schedule lists are loaded, saved and passed to listeners. The
 * fixture supplies a temporary working directory, a remote link that records requests and a log
 * capture, and tick() joins them: one time goes in, the requests of that minute come out. List
 * calls number the servers 0 and 1, while requests, RetryScheduler and SuccessScheduler number the
 * connections 1 and 2. A manager has no lists until loadConfig has run, so load() comes before any
 * tick that should request something.
 */
#include "devices/config/SchedulerManager.h"

#include "devices/config/RemoteLinkService.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigHeader.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/RecordingRemoteLink.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace scheduler_manager_test {

namespace {

namespace fs = std::filesystem;
using platform::SchedulerConfig;
using platform::SchedulerFields;
using platform::SchedulerManager;
using Requests = std::vector<tolmtest::RecordingRemoteLink::Request>;

// Given to both the manager and the log capture; the two must agree for contains() to find the
// manager's messages.
constexpr unsigned kLog = 22;
// Relative on purpose: it resolves under the temporary directory that the fixture makes current.
constexpr const char* kPath = "data/config/schedules.json";
constexpr int kOnSchedule = platform::kExecutionModeOnSchedule;
constexpr int kRetry = platform::kExecutionModeScheduleRetry;

// Weekday 2 is a Tuesday and the day of the month is 10. Month and year stay zero and the value
// never passes through mktime, so it names no real date; "everyday" entries need only the hour and
// minute.
tm At(int hour, int minute) {
    tm now{};
    now.tm_wday = 2;
    now.tm_mday = 10;
    now.tm_hour = hour;
    now.tm_min = minute;
    return now;
}

// The entries get no index here; numbering is left to the manager, as the stored "index" checked
// further down shows.
std::shared_ptr<SchedulerConfig> List(int server, std::vector<std::string> starts, int64_t interval = 60,
                                      int64_t count = 0) {
    // With false the list starts empty; true would put the default midnight entry in front of
    // those added here.
    auto list = std::make_shared<SchedulerConfig>(server, false);
    for (const std::string& start : starts) {
        auto entry = std::make_shared<SchedulerFields>();
        entry->m_type = "everyday";
        entry->m_startTime = start;
        entry->m_interval = interval;
        entry->m_count = count;
        list->addSchedule(entry);
    }
    return list;
}

class RecordingListener : public platform::ConfigListener<SchedulerConfig> {
public:
    explicit RecordingListener(bool refuse = false) : m_refuse(refuse) {}
    void apply(std::shared_ptr<SchedulerConfig> config) override {
        // Recorded before the throw, so a refusing listener still shows that it was called.
        received.push_back(config);
        if (m_refuse)
            throw std::runtime_error("schedules refused");
    }
    std::vector<std::shared_ptr<SchedulerConfig>> received;

private:
    bool m_refuse;
};

// A working directory of its own, a recording remote link and the manager's log captured.
class Scheduler : public testing::Test {
protected:
    Scheduler() : work(dir.path()) {
        // The path is relative, so this must come after the work member has changed the directory;
        // members are built before this body runs.
        fs::create_directories("data/config");
        manager.setLogModule(static_cast<int>(kLog));
    }

    void load() {
        testing::internal::CaptureStdout();
        manager.loadConfig();
        (void)testing::internal::GetCapturedStdout(); // "readConfig failed" of a missing file
    }
    // take() also empties the record, so a result holds the requests of this one minute and none
    // from an earlier tick.
    Requests tick(int hour, int minute) {
        tm now = At(hour, minute);
        manager.minuteTick(now);
        return remote.link->take();
    }
    // Parses the file anew at each call, so it shows what has reached the disk and not what the
    // manager holds in memory.
    static std::shared_ptr<UtilsCpp::JsonVal> file() {
        auto value = std::make_shared<UtilsCpp::JsonVal>();
        value->parse(tolmtest::TempDir::read(kPath));
        return value;
    }

    // Declared before work, which needs its path. Destruction runs in reverse, so the working
    // directory is given up before the temporary one goes.
    tolmtest::TempDir dir;
    tolmtest::WorkingDirectory work;
    tolmtest::ScopedRemoteLink remote;
    tolmtest::LogCapture log{kLog};
    SchedulerManager manager;
};

TEST_F(Scheduler, WithoutFileBothServersConnectOnceADayAtMidnight) {
    EXPECT_EQ(nullptr, manager.getSchedulerConfig(0)) << "nothing before loading";
    // A tick at midnight, when the default entries would be due, requests nothing as long as no
    // list is loaded.
    tm now = At(0, 0);
    manager.minuteTick(now);
    EXPECT_TRUE(remote.link->take().empty());

    load();
    EXPECT_EQ((Requests{{1, kOnSchedule}, {2, kOnSchedule}}), tick(0, 0));
    EXPECT_TRUE(log.contains("SchedulerManager Start server 1"));
    EXPECT_TRUE(log.contains("SchedulerManager Evaluated server 1/1"));
    EXPECT_TRUE(tick(0, 1).empty());
    EXPECT_TRUE(tick(12, 0).empty());
    EXPECT_FALSE(fs::exists(kPath)) << "loading writes nothing";
}

TEST_F(Scheduler, FileListsReplaceTheDefaultOnlyWhereTheyAreGiven) {
    // Only server 2 is given a list, so server 1 keeps the default entry and still connects at
    // midnight.
    std::ofstream(kPath) << R"({"configs":{"schedule2":{"schedules":[{"index":"_4","type":"everyday",)"
                            R"("start_time":"06:30:00","interval":0,"count":0}]}},"cptModified":5})";
    load();
    ASSERT_EQ(1u, manager.getSchedulerConfig(0)->m_schedules.size());
    EXPECT_EQ("00:00:00", manager.getSchedulerConfig(0)->m_schedules[0]->m_startTime);
    ASSERT_EQ(1u, manager.getSchedulerConfig(1)->m_schedules.size());
    // The stored "_4" is not kept: entries are renumbered by position from 1 on loading.
    EXPECT_EQ(1u, manager.getSchedulerConfig(1)->m_schedules[0]->m_index.getId());
    EXPECT_EQ((Requests{{1, kOnSchedule}}), tick(0, 0));
    EXPECT_EQ((Requests{{2, kOnSchedule}}), tick(6, 30));

    // A null "schedules" empties the list, while an object without that key leaves the default.
    // Server 2 therefore connects at 00:00 again, which also shows that the 06:30 entry of the
    // first load does not survive the second.
    std::ofstream(kPath, std::ios::trunc) << R"({"configs":{"schedule1":{"schedules":null},"schedule2":{}}})";
    load();
    EXPECT_TRUE(manager.getSchedulerConfig(0)->m_schedules.empty());
    EXPECT_EQ((Requests{{2, kOnSchedule}}), tick(0, 0));
}

TEST_F(Scheduler, FirstDueEntryStartsOneConnectionAndEndsTheEvaluation) {
    load();
    // Three entries due in the same minute must give one request, not three. The log shows where
    // the walk ends: server 1 stops at its first entry, and server 2 is still evaluated.
    manager.setRemoteSchedulerConfig(0, List(0, {"09:00:00", "09:00:00", "09:00:00"}));
    log.clear();
    EXPECT_EQ((Requests{{1, kOnSchedule}}), tick(9, 0));
    EXPECT_TRUE(log.contains("SchedulerManager Evaluate server 1/Scheduler 1"));
    EXPECT_FALSE(log.contains("SchedulerManager Evaluate server 1/Scheduler 2"));
    EXPECT_TRUE(log.contains("SchedulerManager Evaluate server 2/Scheduler 1"));
}

TEST_F(Scheduler, FailedConnectionIsRetriedThreeTimesOneAMinute) {
    load();
    // Reports a failure of connection 1, which the log names server 0. This arms the series; the
    // requests themselves come from the ticks that follow.
    manager.RetryScheduler(1);
    EXPECT_TRUE(log.contains("Retry required for server 0 => 3 retries every 1 minutes"));
    for (int minute = 1; minute <= 3; ++minute) {
        log.clear();
        EXPECT_EQ((Requests{{1, kRetry}}), tick(10, minute)) << minute;
        EXPECT_TRUE(log.contains("Retry connect id 1: " + std::to_string(minute) + "/3")) << minute;
        // Reporting the failure of a retry must not start a new series: the count goes on from 1/3
        // to 3/3.
        manager.RetryScheduler(1);
        EXPECT_TRUE(log.contains("Retry fails for server 0 => " + std::to_string(minute) + "/3")) << minute;
    }
    // After three retries the series is spent but its slot is still looked at, so each minute logs
    // the end of retries and requests nothing.
    for (int minute = 4; minute <= 5; ++minute) {
        log.clear();
        EXPECT_TRUE(tick(10, minute).empty()) << minute;
        EXPECT_TRUE(log.contains("SchedulerManager end of retries 1")) << minute;
    }
    // Success clears the slot, and the next tick no longer mentions retries.
    manager.SuccessScheduler(1);
    EXPECT_TRUE(log.contains("Scheduled connection successful on server 1"));
    log.clear();
    EXPECT_TRUE(tick(10, 6).empty());
    EXPECT_FALSE(log.contains("check retries"));
}

TEST_F(Scheduler, SuccessOrDueScheduleClearsTheSeries) {
    load();
    // List 1 belongs to connection 2. The entry falls in the second minute of the retry series, so
    // both would want the same tick.
    manager.setRemoteSchedulerConfig(1, List(1, {"10:02:00"}));
    manager.RetryScheduler(2);
    EXPECT_EQ((Requests{{2, kRetry}}), tick(10, 1));
    // The due schedule starts afresh in its own mode; its failure arms a new series of three.
    EXPECT_EQ((Requests{{2, kOnSchedule}}), tick(10, 2));
    manager.RetryScheduler(2);
    EXPECT_TRUE(log.contains("Retry required for server 1"));
    EXPECT_EQ((Requests{{2, kRetry}}), tick(10, 3));
    // No failure is reported between 10:03 and 10:04, yet the second retry goes out as 2/3: the
    // count advances with the requests, and only a success or a due schedule ends the series
    // early.
    EXPECT_EQ((Requests{{2, kRetry}}), tick(10, 4));
    EXPECT_TRUE(log.contains("Retry connect id 2: 2/3"));
    manager.SuccessScheduler(2);
    EXPECT_TRUE(tick(10, 5).empty());

    // Connection 1's series runs apart from connection 2's.
    manager.RetryScheduler(1);
    manager.RetryScheduler(2);
    manager.SuccessScheduler(2);
    EXPECT_EQ((Requests{{1, kRetry}}), tick(10, 6));
}

TEST_F(Scheduler, ConnectionNumbersOutsideOneAndTwoAreRefused) {
    load();
    tolmtest::AssertCapture asserts;
    // The values just below and just above the valid range, and the largest 32-bit number, which
    // an unchecked "id - 1" or "id + 1" could turn into something that looks usable.
    for (unsigned id : {0u, 3u, 0xFFFFFFFFu}) {
        manager.RetryScheduler(id);
        EXPECT_TRUE(log.contains("Invalid connexionId: " + std::to_string(id))) << id;
        manager.SuccessScheduler(id);
    }
    // Six refused calls give three assertions in all, one for each id tried.
    EXPECT_EQ(3u, asserts.count());
    EXPECT_TRUE(tick(10, 1).empty()) << "no slot was armed";

    EXPECT_EQ(nullptr, manager.getSchedulerConfig(2));
    EXPECT_THROW(manager.setSchedulerConfig(2, List(0, {})), UtilsCpp::InvalidArgumentException);
    EXPECT_THROW(manager.setSchedulerConfig(0, nullptr), UtilsCpp::InvalidArgumentException);
    // Registering for an unknown server has to return quietly; an exception here would fail the
    // test.
    manager.registerSchedulerConfigListener(2, std::make_shared<RecordingListener>());
}

TEST_F(Scheduler, NoLockIsHeldWhileTheRemoteLinkIsCalled) {
    load();
    bool configFree = false;
    remote.link->setDuring([&](unsigned connectionId, int) {
        // The lock is tried from a second thread because a mutex held by the calling thread may
        // let that same thread in again. The join makes configFree ready before the callback goes
        // on.
        std::thread other([&] {
            configFree = manager.getMutex().Trylock();
            if (configFree)
                manager.getMutex().Unlock();
        });
        other.join();
        // The link reports a failure at once: the retry slot must be free too.
        manager.RetryScheduler(connectionId);
        EXPECT_NE(nullptr, manager.getSchedulerConfig(connectionId - 1));
    });
    EXPECT_EQ((Requests{{1, kOnSchedule}, {2, kOnSchedule}}), tick(0, 0));
    EXPECT_TRUE(configFree);
    // The failures reported from inside the callback at 00:00 have armed both slots, so both
    // connections are retried one minute later.
    EXPECT_EQ((Requests{{1, kRetry}, {2, kRetry}}), tick(0, 1));
}

TEST_F(Scheduler, SetListsSaveAndReachOnlyTheirServersListeners) {
    load();
    auto first = std::make_shared<RecordingListener>();
    auto second = std::make_shared<RecordingListener>();
    auto other = std::make_shared<RecordingListener>();
    manager.registerSchedulerConfigListener(0, first);
    manager.registerSchedulerConfigListener(0, second);
    manager.registerSchedulerConfigListener(1, other);
    EXPECT_TRUE(first->received.empty()) << "registration calls nothing";

    auto local = List(0, {"08:00:00"});
    manager.setSchedulerConfig(0, local);
    // The default of -1 tells a missing counter from a real one. A list set locally raises it to
    // 1; the list taken from a server below leaves it there.
    EXPECT_EQ(1, file()->getNumber("cptModified", -1));
    EXPECT_EQ(local, manager.getSchedulerConfig(0));
    auto remoteList = List(0, {"09:00:00", "10:00:00"});
    manager.setRemoteSchedulerConfig(0, remoteList);
    EXPECT_EQ(1, file()->getNumber("cptModified", -1)) << "a server's list is no local change";

    // The vectors hold shared pointers, so this checks that listeners receive the very objects
    // that were set, in order, and not copies.
    EXPECT_EQ((std::vector<std::shared_ptr<SchedulerConfig>>{local, remoteList}), first->received);
    EXPECT_EQ(first->received, second->received);
    EXPECT_TRUE(other->received.empty());

    auto stored = file()->getXPathValue("configs.schedule1.schedules");
    ASSERT_TRUE(stored);
    ASSERT_EQ(2u, stored->m_items.size());
    EXPECT_EQ("10:00:00", stored->m_items[1]->getString("start_time"));
    EXPECT_EQ("_00000000000000000002", stored->m_items[1]->getString("index"));
    EXPECT_TRUE(file()->getXPathValue("configs.schedule2.schedules")) << "both lists are stored";

    // A second manager in the same directory knows only the file, so equal JSON means that nothing
    // was lost on the way to disk and back.
    SchedulerManager again;
    testing::internal::CaptureStdout();
    again.loadConfig();
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(remoteList->toJson(), again.getSchedulerConfig(0)->toJson());
}

TEST_F(Scheduler, RefusingListenerStopsTheWalkButTheListStays) {
    load();
    auto refusing = std::make_shared<RecordingListener>(true);
    auto later = std::make_shared<RecordingListener>();
    manager.registerSchedulerConfigListener(1, refusing);
    manager.registerSchedulerConfigListener(1, later);
    auto list = List(1, {"07:00:00"});
    // The listener's exception reaches the caller, but by then the list is stored and current;
    // only the listeners after the refusing one miss the call.
    EXPECT_THROW(manager.setSchedulerConfig(1, list), std::runtime_error);
    EXPECT_EQ(list, manager.getSchedulerConfig(1));
    EXPECT_TRUE(later->received.empty());
    EXPECT_EQ(1, file()->getNumber("cptModified", -1));

    // Loading calls the listeners too, so a refusal comes out of loadConfig. EXPECT_THROW catches
    // it, and the output capture below is still closed.
    SchedulerManager fresh;
    fresh.registerSchedulerConfigListener(0, std::make_shared<RecordingListener>(true));
    testing::internal::CaptureStdout();
    EXPECT_THROW(fresh.loadConfig(), std::runtime_error);
    (void)testing::internal::GetCapturedStdout();
}

TEST_F(Scheduler, FailedSaveKeepsThePreviousListAndCallsNoListener) {
    load();
    auto listener = std::make_shared<RecordingListener>();
    manager.registerSchedulerConfigListener(0, listener);
    const auto before = manager.getSchedulerConfig(0);
    // A plain file in place of the folder makes the save fail whatever rights the test runs with,
    // which removing write permission would not do for root.
    fs::remove_all("data/config");
    std::ofstream("data/config") << "a file where the folder should be";
    EXPECT_THROW(manager.setSchedulerConfig(0, List(0, {"08:00:00"})), UtilsCpp::FileSystemException);
    // The same pointer as before: saving comes first, and a failed save leaves the current list in
    // place and the listeners uncalled.
    EXPECT_EQ(before, manager.getSchedulerConfig(0));
    EXPECT_TRUE(listener->received.empty());
}

} // namespace

} // namespace scheduler_manager_test
