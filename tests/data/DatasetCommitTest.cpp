// The commit point of the exports: a process stopped at any step of an export, V1 or MQTT, leaves
// every dataset line in exactly one place for the next run; the next run finishes what the stop
// interrupted before it touches the datasets; and the two servers make their out files side by
// side while two creations for one server take turns.
#include "data/DatasetCommit.h"
#include "data/DataDevice.h"
#include "data/DataManager.h"
#include "data/DataOut.h"
#include "data/Serializer.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/DataStoreBoard.h"
#include "support/LogCapture.h"
#include "support/SandboxRoot.h"
#include "support/ScopedTz.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dataset_commit_test {

namespace {

namespace fs = std::filesystem;
using namespace sidata;
using tolmtest::TempDir;

constexpr int64_t k140700Ms = 1709647620000; // 2024-03-05 14:07:00 UTC

std::vector<std::string> Files(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            names.insert(it->path().filename().string());
    return {names.begin(), names.end()};
}

// The value of each data line of every V1 transfer file of the directory, each file checked
// whole by gzip first.
std::multiset<long> V1Values(const std::string& dir) {
    std::multiset<long> values;
    for (const auto& name : Files(dir)) {
        const std::string path = dir + "/" + name;
        EXPECT_EQ(tolmtest::RunClientProgram("/usr/bin/gzip", {"-t", path}, "gzip", 10000).exitStatus, 0) << path;
        for (const auto& line :
             tolmtest::Lines(tolmtest::RunClientProgram("/usr/bin/zcat", {path}, "gzip", 10000).output))
            if (line.size() > 18 && line[2] == '/' && line[17] == ';')
                values.insert(std::stol(line.substr(18)));
    }
    return values;
}

// The value of "a" in every line of device "inv" of every MQTT file of the directory.
std::multiset<long> MqttValues(const std::string& dir) {
    std::multiset<long> values;
    for (const auto& name : Files(dir)) {
        UtilsCpp::JsonVal document;
        document.parse(TempDir::read(dir + "/" + name));
        if (const auto lines = document.getValue("inv"))
            for (const auto& line : lines->m_items)
                values.insert(static_cast<long>(line->getNumber("a", -1)));
    }
    return values;
}

// Both servers enabled, server 0 exchanging V1 files and server 1 MQTT documents, gzip on the
// board, and one configured device "inv" whose variable "a" takes the value of each line.
class DatasetCommitTest : public tolmtest::DataStoreBoard {
protected:
    DatasetCommitTest() {
        nowMs = k140700Ms;
        sandbox.layOutGzip();
        DataDevice::setServerEnabledSource([](int) { return true; });
        v1 = std::make_shared<rsi::ServerConfig>(0);
        v1->m_ftp.m_header_option = true;
        mqtt = std::make_shared<rsi::ServerConfig>(1);
        mqtt->m_serverType = "mqtt";
        mqtt->m_mqtt.m_address = "127.0.0.1";
        h = header("a");
        inv = device("inv", 3, {h});
        configure({inv});
    }
    ~DatasetCommitTest() override {
        DatasetCommit::setStepHook(nullptr);
        DataDevice::setServerEnabledSource(nullptr);
    }

    void writeLine(long value) {
        data().recordDataSet(inv, set({reading(h, static_cast<double>(value))}), false, nullptr);
        data().getRealDataDevice("inv")->updateDataset(DataManager::kLogModule);
        nowMs += 1000;
    }
    void exportServer(int server) {
        if (server == 0)
            data().createTransferFiles(v1, {});
        else
            (void)data().createMqttFile(mqtt, 1);
    }
    // A child process exports for the server and is stopped dead at the occurrence of the step, as
    // a power cut would stop it; the test fails when the child never reaches that step.
    void exportStoppedAt(int server, DatasetCommit::Step stop, int occurrence = 1) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tolmtest::LogCapture quiet(DataManager::kLogModule);
            int seen = 0;
            DatasetCommit::setStepHook([&](DatasetCommit::Step step) {
                if (step == stop && ++seen == occurrence)
                    _exit(0);
            });
            exportServer(server);
            _exit(1); // the step never came
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    static std::multiset<long> sent(int server) {
        return server == 0 ? V1Values("./data/ftp1") : MqttValues("./data/ftp2");
    }
    // Lines 1 to 4, of which 1 and 2 in a dataset that an earlier export left as a finished file.
    void fourLinesInTwoDatasets(int server) {
        writeLine(1);
        writeLine(2);
        const std::string current = DataDevice::getDatasetFilePath(server, STANDARD, "inv");
        fs::rename(current, current + ".1");
        writeLine(3);
        writeLine(4);
    }
    static void expectEachOnce(const std::multiset<long>& values, long count) {
        EXPECT_EQ(values.size(), static_cast<size_t>(count));
        for (long i = 1; i <= count; ++i)
            EXPECT_EQ(values.count(i), 1u) << "line " << i;
    }

    tolmtest::ScopedTz tz{"UTC0"};
    tolmtest::SandboxRoot sandbox;
    std::shared_ptr<rsi::ServerConfig> v1, mqtt;
    std::shared_ptr<tolmtest::FakeVariableHeader> h;
    std::shared_ptr<tolmtest::FakeConfiguredDevice> inv;
};

// A child process exports and is stopped dead at one step; the next export of the parent finishes
// or drops what the child left: every line is sent exactly once, nothing stays behind.
TEST_F(DatasetCommitTest, AStopAtAnyStepOfAnExportNeitherLosesNorRepeatsALine) {
    using Step = DatasetCommit::Step;
    struct Case {
        const char* name;
        Step step;
        int occurrence;
    };
    const std::vector<Case> cases = {
        {"out file made", Step::OUT_FILES_MADE, 1},          {"marker written", Step::MARKER_WRITTEN, 1},
        {"out file moved", Step::OUT_FILE_MOVED, 1},         {"first dataset removed", Step::DATASET_REMOVED, 1},
        {"both datasets removed", Step::DATASET_REMOVED, 2}, {"commit done", Step::DONE, 1},
    };
    for (int server : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(server == 0 ? "V1: " : "MQTT: ") + c.name);
            fs::remove_all("data/acq1");
            fs::remove_all("data/acq2");
            fs::remove_all("data/ftp1");
            fs::remove_all("data/ftp2");
            fourLinesInTwoDatasets(server);
            ASSERT_NO_FATAL_FAILURE(exportStoppedAt(server, c.step, c.occurrence));

            tolmtest::LogCapture log(DataManager::kLogModule);
            exportServer(server);
            expectEachOnce(sent(server), 4);
            EXPECT_FALSE(fs::exists(DatasetCommit::markerPath(server)));
            EXPECT_EQ(Files(server == 0 ? "data/acq1" : "data/acq2"), std::vector<std::string>{});
            EXPECT_EQ(Files(server == 0 ? "data/ftp1/.work" : "data/ftp2/.work"), std::vector<std::string>{});
            const bool interrupted = c.step != Step::OUT_FILES_MADE && c.step != Step::DONE;
            EXPECT_EQ(log.contains("interrupted by a stop finished"), interrupted);
        }
    }
}

// The next process finishes the interrupted commit before its first line: otherwise a finished
// dataset of new lines could take the name of one the commit still has to remove.
TEST_F(DatasetCommitTest, TheFirstSecondOfTheNextRunFinishesTheCommitBeforeAnyLine) {
    writeLine(1);
    writeLine(2);
    ASSERT_NO_FATAL_FAILURE(exportStoppedAt(0, DatasetCommit::Step::DATASET_REMOVED));
    ASSERT_TRUE(fs::exists(DatasetCommit::markerPath(0)));

    // The next run: its first second, then lines under two variable lists (the first file is
    // closed as the finished file "....1", the name the interrupted commit listed).
    sidata::DataManager::releaseInstance();
    configure({inv});
    data().secondTick(static_cast<long>(nowMs.load() / 1000));
    EXPECT_FALSE(fs::exists(DatasetCommit::markerPath(0)));
    writeLine(3);
    auto b = header("b");
    b->dataIndex = 2;
    inv = device("inv", 3, {h, b});
    configure({inv});
    writeLine(4);
    ASSERT_EQ(DataDevice::getFinishedDatasetFiles(0, STANDARD, "inv").size(), 1u);
    exportServer(0);
    expectEachOnce(sent(0), 4);
}

// Replaces the board's gzip by one that waits for `release` to exist before it compresses.
void HoldGzipUntil(const tolmtest::SandboxRoot& sandbox, const std::string& release) {
    const std::string gzip = sandbox.host("/bin/gzip");
    fs::remove(gzip);
    std::ofstream(gzip) << "#!/bin/sh\n"
                        << "touch '" << release << ".waiting'\n"
                        << "while [ ! -e '" << release << "' ]; do sleep 0.01; done\n"
                        << "exec /usr/bin/gzip \"$@\"\n";
    fs::permissions(gzip, fs::perms::owner_all);
}

// While server 1's V1 files wait for gzip, server 2 makes its MQTT file at once, and a second
// creation for server 1 waits for the first: each line reaches each server once, and no creation
// is reported as running inside another.
TEST_F(DatasetCommitTest, TheServersMakeTheirFilesSideBySideAndOneServersCreationsTakeTurns) {
    for (long i = 1; i <= 3; ++i)
        writeLine(i);
    const std::string release = fs::absolute("release-gzip").string();
    HoldGzipUntil(sandbox, release);
    tolmtest::AssertCapture asserts;
    std::thread first([&] { exportServer(0); });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return fs::exists(release + ".waiting"); }, 60000));
    EXPECT_TRUE(DataManager::isCreateFileRunning(0));
    EXPECT_FALSE(DataManager::isCreateFileRunning(1));

    // Server 2 does not wait for server 1's exchange.
    exportServer(1);
    expectEachOnce(sent(1), 3);

    // A second creation for server 1 waits for the first one's turn.
    writeLine(4);
    std::thread second([&] { exportServer(0); });
    std::ofstream(release) << "go";
    first.join();
    second.join();
    expectEachOnce(sent(0), 4);
    EXPECT_EQ(asserts.count(), 0u) << (asserts.messages().empty() ? "" : asserts.messages()[0]);
    EXPECT_FALSE(DataManager::isCreateFileRunning(0));
}

// A marker that is not whole was never a commit: it is dropped and the datasets stay.
TEST_F(DatasetCommitTest, AMarkerThatIsNotWholeCommitsNothing) {
    writeLine(1);
    fs::create_directories("data/ftp1/.work");
    std::ofstream("data/ftp1/.work/99_x.csv.gz") << "half";
    std::ofstream(DatasetCommit::markerPath(0)) << "out;./data/ftp1/.work/99_x.csv.gz;./data/ftp1/x.csv.gz;\n"
                                                << "dataset;./data/acq1/dataset_inv_v2.json;\n";
    tolmtest::LogCapture log(DataManager::kLogModule);
    exportServer(0);
    EXPECT_TRUE(log.contains("export.commit is not whole"));
    EXPECT_FALSE(fs::exists("data/ftp1/x.csv.gz"));
    expectEachOnce(sent(0), 1);
}

// An out file the commit cannot move into place is the only copy of its lines: it stays in the
// work folder with the marker, and a later creation moves it once it can.
TEST_F(DatasetCommitTest, AnOutFileThatCannotBeMovedWaitsWithItsMarker) {
    writeLine(1);
    writeLine(2);
    ASSERT_NO_FATAL_FAILURE(exportStoppedAt(0, DatasetCommit::Step::MARKER_WRITTEN));
    const std::vector<std::string> work = Files("data/ftp1/.work");
    ASSERT_EQ(work.size(), 1u);
    // Its pick-up name is taken by a folder that holds something: no rename can go over it.
    const std::string name = work[0].substr(work[0].find('_') + 1);
    fs::create_directories("data/ftp1/" + name + "/x");

    exportServer(0);
    EXPECT_EQ(Files("data/ftp1/.work"), work);
    EXPECT_TRUE(fs::exists(DatasetCommit::markerPath(0)));
    EXPECT_EQ(Files("data/acq1"), std::vector<std::string>{"export.commit"}) << "committed: the datasets are gone";

    fs::remove_all("data/ftp1/" + name);
    exportServer(0);
    EXPECT_FALSE(fs::exists(DatasetCommit::markerPath(0)));
    expectEachOnce(sent(0), 2);
}

// A marker that waits (its out file could not be moved into place) names lines whose datasets
// are gone already: the next commit of that server, of an MQTT file or of another kind, finishes
// it first or commits nothing, so that its out file is never orphaned; once the way is free,
// every line reaches an out file once.
TEST_F(DatasetCommitTest, AMarkerThatWaitsIsFinishedFirstOrTheNextCommitRefuses) {
    writeLine(1);
    writeLine(2);
    std::string blocked;
    DatasetCommit::setStepHook([&](DatasetCommit::Step step) {
        if (step != DatasetCommit::Step::MARKER_WRITTEN || !blocked.empty())
            return;
        // The out file's pick-up name is taken by a folder that holds something.
        Deserializer fields(tolmtest::Lines(TempDir::read(DatasetCommit::markerPath(0))).at(0));
        std::string word, work;
        fields.getNext(word);
        fields.getNext(work);
        fields.getNext(blocked);
        fs::create_directories(blocked + "/x");
    });
    exportServer(0);
    DatasetCommit::setStepHook(nullptr);
    ASSERT_FALSE(blocked.empty());
    const std::string marker = TempDir::read(DatasetCommit::markerPath(0));
    ASSERT_FALSE(marker.empty());
    const std::vector<std::string> work = Files("data/ftp1/.work");
    ASSERT_EQ(work.size(), 1u);
    writeLine(3);

    // The MQTT file of the same server.
    auto mqttOfServer1 = std::make_shared<rsi::ServerConfig>(0);
    mqttOfServer1->m_serverType = "mqtt";
    mqttOfServer1->m_mqtt.m_address = "127.0.0.1";
    EXPECT_THROW((void)data().createMqttFile(mqttOfServer1, 0), UtilsCpp::IOException);
    // A commit of another kind.
    TempDir other;
    other.write("work.csv.gz", "lines");
    DatasetCommit next(0, DataManager::kLogModule);
    next.addOutFile(other.file("work.csv.gz"), other.file("out.csv.gz"));
    EXPECT_FALSE(next.run());
    EXPECT_FALSE(fs::exists(other.file("out.csv.gz")));
    EXPECT_EQ(TempDir::read(DatasetCommit::markerPath(0)), marker);
    EXPECT_EQ(Files("data/ftp1/.work"), work);

    fs::remove_all(blocked);
    exportServer(0);
    EXPECT_FALSE(fs::exists(DatasetCommit::markerPath(0)));
    EXPECT_TRUE(Files("data/ftp1/.work").empty());
    expectEachOnce(sent(0), 3);
}

} // namespace

} // namespace dataset_commit_test
