#include "devices/model/AppLogFileTee.h"

#include "devices/model/IoFileNameSource.h"
#include "foundation/base/Status.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "settings/VornaConfigGroup.h"
#include "support/AssertCapture.h"
#include "support/FakeIoFileNameSource.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace app_log_file_tee_test {

namespace {

using Common::AppLogFileTee;
using tolmtest::TempDir;
namespace fs = std::filesystem;

constexpr uint64_t kNow = 1700000000123;
const std::string kHeader = "1\n5\n1;LogData\n";

// What a server's settings make of its copy of the log.
enum class Server {
    Collecting, // an FTP server with an address: enabled, wants logs
    Off,        // no address: not enabled
    Mqtt,       // an MQTT server with an address: enabled, but takes no log files
};

std::shared_ptr<rsi::ServerConfig> MakeServer(int number, Server kind) {
    auto server = std::make_shared<rsi::ServerConfig>(number);
    if (kind == Server::Collecting)
        server->m_ftp.m_address = "ftp.example";
    if (kind == Server::Mqtt) {
        server->m_serverType = "mqtt";
        server->m_mqtt.m_address = "broker.example";
    }
    return server;
}

// Gives the process-wide configuration manager the two servers, as a group received from a
// server would (nothing is saved), keeping its concentrator and NTP records.
void SetServers(Server first, Server second) {
    platform::ConfigManager* manager = platform::ConfigManager::getConcreteInstance();
    auto group = std::make_shared<platform::VornaConfigGroup>();
    group->m_concentratorConfig = manager->getConcentratorConfig();
    group->m_ntpConfig = manager->getNtpConfig();
    group->m_serverConfigs[0] = MakeServer(0, first);
    group->m_serverConfigs[1] = MakeServer(1, second);
    manager->setRemoteConfigs(group);
}

void FormatAndLog(AppLogFileTee& tee, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    tee.VLogLineTimestamping(format, arguments);
    va_end(arguments);
}

// A working directory with "./data/log1" and "./data/log2"; both servers collect logs unless a
// test says otherwise; the network configuration source is the test's own.
class AppLog : public testing::Test {
protected:
    void SetUp() override {
        cwd = std::make_unique<tolmtest::WorkingDirectory>(dir.path());
        fs::create_directories("data/log1");
        fs::create_directories("data/log2");
        SetServers(Server::Collecting, Server::Collecting);
        previousSource = platform::IoFileNameSource::install(networkSource);
    }
    void TearDown() override {
        (void)platform::IoFileNameSource::install(previousSource);
        SetServers(Server::Off, Server::Off);
        cwd.reset();
    }

    static std::string log1(const std::string& name) { return TempDir::read("data/log1/" + name); }
    static std::string log2(const std::string& name) { return TempDir::read("data/log2/" + name); }
    static AppLogFileTee::MillisecondClock fixedClock() {
        return [] { return kNow; };
    }

    TempDir dir;
    std::unique_ptr<tolmtest::WorkingDirectory> cwd;
    // The device acquisition file's network lines, as the test scripts them.
    class ScriptedNetworkLines : public tolmtest::FakeIoFileNameSource {
    public:
        std::function<void(const std::function<void(const std::string&)>&)> lines = [](const auto&) {};
        void logNetworkConfigs(std::function<void(const std::string&)> sink) override { lines(sink); }
    };
    std::shared_ptr<ScriptedNetworkLines> networkSource = std::make_shared<ScriptedNetworkLines>();
    std::shared_ptr<platform::IoFileNameSource> previousSource;
};

TEST_F(AppLog, TheNameMustBeAPlainFileNameAndNothingIsCreatedUntilTheFirstLine) {
    for (const char* name : {"", "a/b.log", "..", "../x.log", ".hidden.log", "-x.log", "bad\nname.log"}) {
        auto e = tolmtest::Thrown<UtilsCpp::InvalidArgumentException>(
            [&] { AppLogFileTee tee(name, V1_DATA_DEVICE_COMMS, false); });
        EXPECT_EQ(EWINVAL, e.GetCode()) << name;
    }
    AppLogFileTee tee("LUA_meter.log", V1_DATA_SCRIPT_LOG, false);
    EXPECT_TRUE(fs::is_empty("data/log1"));
    EXPECT_TRUE(fs::is_empty("data/log2"));

    // Without a clock of its own the tee stamps with the real-time clock, in milliseconds.
    auto ms = [] {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    };
    uint64_t before = ms();
    tee.LogLineTimestamping("started");
    uint64_t after = ms();
    std::string content = log1("LUA_meter.log");
    ASSERT_EQ(0u, content.find("1\n3\n1;LogData\n")) << content;
    std::string line = content.substr(std::string("1\n3\n1;LogData\n").size());
    ASSERT_NE(std::string::npos, line.find(';')) << line;
    uint64_t stamp = std::stoull(line.substr(0, line.find(';')));
    EXPECT_LE(before, stamp);
    EXPECT_GE(after, stamp);
    EXPECT_EQ(";started\n", line.substr(line.find(';')));
}

TEST_F(AppLog, OnlyTheServersCollectingLogsGetACopy) {
    struct Case {
        Server first, second;
        bool inLog1, inLog2;
    } cases[] = {
        {Server::Collecting, Server::Off, true, false},       {Server::Collecting, Server::Mqtt, true, false},
        {Server::Off, Server::Collecting, false, true},       {Server::Mqtt, Server::Off, false, false},
        {Server::Collecting, Server::Collecting, true, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(run);
        std::string name = "DeviceComms_serial" + std::to_string(++run) + ".log";
        SetServers(c.first, c.second);
        AppLogFileTee tee(name, V1_DATA_DEVICE_COMMS, false, fixedClock());
        tee.LogLineTimestamping("first line");
        std::string expected = kHeader + std::to_string(kNow) + ";first line\n";
        EXPECT_EQ(c.inLog1, fs::exists("data/log1/" + name));
        EXPECT_EQ(c.inLog2, fs::exists("data/log2/" + name));
        EXPECT_EQ(c.inLog1 ? expected : "", log1(name));
        EXPECT_EQ(c.inLog2 ? expected : "", log2(name));
        EXPECT_EQ(0u, tee.GetLostLineCount());
    }
}

TEST_F(AppLog, ACopyFollowsItsServerAtEachCallAndComesBackWhenDeleted) {
    uint64_t now = 1000;
    AppLogFileTee tee("SunSpec.log", V1_DATA_SUNSPEC_LOG, false, [&] { return now; });
    tee.LogLineTimestamping("both");
    SetServers(Server::Collecting, Server::Off);
    now = 2000;
    tee.LogLineTimestamping("server 1 only");
    SetServers(Server::Collecting, Server::Collecting);
    now = 3000;
    tee.LogLineTimestamping("both again");
    EXPECT_EQ("1\n4\n1;LogData\n1000;both\n2000;server 1 only\n3000;both again\n", log1("SunSpec.log"));
    EXPECT_EQ("1\n4\n1;LogData\n1000;both\n3000;both again\n", log2("SunSpec.log"));

    // Deleted by someone else between two lines: the next line starts a new file with its header.
    fs::remove("data/log2/SunSpec.log");
    now = 4000;
    tee.LogLineTimestamping("after deletion");
    EXPECT_EQ("1\n4\n1;LogData\n4000;after deletion\n", log2("SunSpec.log"));
    EXPECT_EQ("1\n4\n1;LogData\n1000;both\n2000;server 1 only\n3000;both again\n4000;after deletion\n",
              log1("SunSpec.log"));
}

TEST_F(AppLog, EachLineIsTheStampTheTextAndOneLineFeed) {
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"plain", "plain\n"}, {"ends with a line feed\n", "ends with a line feed\n"},
        {"", "\n"},           {"two\nlines", "two\nlines\n"},
        {"a;b;c", "a;b;c\n"}, {std::string("nul\0inside", 10), std::string("nul\0inside\n", 11)},
    };
    AppLogFileTee tee("DeviceComms_eth.log", V1_DATA_DEVICE_COMMS, false, fixedClock());
    std::string expected = kHeader;
    for (const Case& c : cases) {
        tee.LogLineTimestamping(c.text);
        expected += std::to_string(kNow) + ";" + c.written;
    }
    // The pointer-and-length form writes exactly the bytes given; the text form up to its end.
    tee.LogLineTimestamping("cut here, not there", 8);
    tee.LogLineTimestamping("c string");
    expected += std::to_string(kNow) + ";cut here\n" + std::to_string(kNow) + ";c string\n";
    EXPECT_EQ(expected, log1("DeviceComms_eth.log"));
    EXPECT_EQ(expected, log2("DeviceComms_eth.log"));

    tolmtest::AssertCapture asserts;
    tee.LogLineTimestamping(static_cast<const char*>(nullptr));
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("str != nullptr")) << asserts.messages()[0];
    EXPECT_EQ(expected, log1("DeviceComms_eth.log"));
}

TEST_F(AppLog, AFormattedTextLongerThan1023BytesIsCutWithAnEllipsisAndAPlainOneIsNot) {
    const std::string stamp = std::to_string(kNow) + ";";
    struct Case {
        size_t length;
        bool cut;
    } cases[] = {{1020, false}, {1021, true}, {2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string name = "LUA_" + std::to_string(c.length) + ".log";
        AppLogFileTee tee(name, V1_DATA_SCRIPT_LOG, false, fixedClock());
        std::string text(c.length, 'x');
        text.back() = 'E'; // the end shows whether the text was cut
        FormatAndLog(tee, "%s", text.c_str());
        tee.LogLineTimestamping(text);
        std::string formatted = c.cut ? std::string(1020, 'x') + "..." : text;
        EXPECT_EQ(c.cut ? 1023u : c.length, formatted.size());
        EXPECT_EQ("1\n3\n1;LogData\n" + stamp + formatted + "\n" + stamp + text + "\n", log1(name));
    }
    // Arguments are formatted as printf does.
    AppLogFileTee tee("LUA_args.log", V1_DATA_SCRIPT_LOG, false, fixedClock());
    FormatAndLog(tee, "%s=%d (%.1f)", "count", 42, 1.25);
    EXPECT_EQ("1\n3\n1;LogData\n" + stamp + "count=42 (1.2)\n", log1("LUA_args.log"));
}

TEST_F(AppLog, ANewFileCarriesTheNetworkConfigurationWhenAsked) {
    uint64_t now = 10;
    auto clock = [&] { return now++; };
    int asked = 0;
    networkSource->lines = [&](const std::function<void(const std::string&)>& sink) {
        ++asked;
        sink("Network configuration for eth0 : 192.168.1.10/24");
        sink("Network configuration for eth1 : dhcp");
        sink("Other DNS : 9.9.9.9");
    };
    SetServers(Server::Collecting, Server::Off);
    AppLogFileTee trace("DeviceComms_ethernet.log", V1_DATA_DEVICE_COMMS, true, clock);
    // The stamp of the line is taken before the file is created, the network lines' after.
    trace.LogLineTimestamping("scan started");
    trace.LogLineTimestamping("scan ended");
    EXPECT_EQ(kHeader + "11;Network configuration for eth0 : 192.168.1.10/24\n"
                        "12;Network configuration for eth1 : dhcp\n"
                        "13;Other DNS : 9.9.9.9\n"
                        "10;scan started\n"
                        "14;scan ended\n",
              log1("DeviceComms_ethernet.log"));
    EXPECT_EQ(1, asked);

    // Without the flag the source is not asked.
    AppLogFileTee plain("DeviceComms_serial1.log", V1_DATA_DEVICE_COMMS, false, clock);
    plain.LogLineTimestamping("frame");
    EXPECT_EQ(kHeader + "15;frame\n", log1("DeviceComms_serial1.log"));
    EXPECT_EQ(1, asked);

    // A source that fails leaves the header and the line.
    networkSource->lines = [](const std::function<void(const std::string&)>&) {
        throw std::runtime_error("no device file");
    };
    tolmtest::AssertCapture asserts;
    AppLogFileTee failing("DeviceComms_eth1.log", V1_DATA_DEVICE_COMMS, true, clock);
    failing.LogLineTimestamping("frame");
    EXPECT_EQ(kHeader + "16;frame\n", log1("DeviceComms_eth1.log"));
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("no device file")) << asserts.messages()[0];
    EXPECT_EQ(0u, failing.GetLostLineCount());
}

TEST_F(AppLog, ACopyThatCannotBeWrittenIsCountedAndTheOtherStillServed) {
    AppLogFileTee tee("LUA_meter.log", V1_DATA_SCRIPT_LOG, false, fixedClock());
    fs::remove_all("data/log1");
    tolmtest::AssertCapture asserts;
    EXPECT_NO_THROW(tee.LogLineTimestamping("lost on server 1"));
    EXPECT_EQ(1u, tee.GetLostLineCount());
    EXPECT_EQ(1u, asserts.count());
    EXPECT_EQ("1\n3\n1;LogData\n" + std::to_string(kNow) + ";lost on server 1\n", log2("LUA_meter.log"));

    // Once the folder is back, server 1 gets the following lines.
    fs::create_directories("data/log1");
    tee.LogLineTimestamping("served");
    EXPECT_EQ("1\n3\n1;LogData\n" + std::to_string(kNow) + ";served\n", log1("LUA_meter.log"));
    EXPECT_EQ(1u, tee.GetLostLineCount());
}

TEST_F(AppLog, AFileWhoseHeaderCannotBeWrittenIsNotLeftBehind) {
    SetServers(Server::Collecting, Server::Off);
    AppLogFileTee tee("LUA_full.log", V1_DATA_SCRIPT_LOG, false, fixedClock());
    // For a moment the process may put no byte into a file, as on a full disk.
    struct rlimit previous {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    struct rlimit none = previous;
    none.rlim_cur = 0;
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    tolmtest::AssertCapture asserts;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &none));
    tee.LogLineTimestamping("lost");
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &previous));
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(1u, tee.GetLostLineCount());
    EXPECT_LE(1u, asserts.count());
    EXPECT_FALSE(fs::exists("data/log1/LUA_full.log")) << "a file without its header";

    tee.LogLineTimestamping("kept");
    EXPECT_EQ("1\n3\n1;LogData\n" + std::to_string(kNow) + ";kept\n", log1("LUA_full.log"));
    EXPECT_EQ(1u, tee.GetLostLineCount());
}

// A tee whose header hook waits, holding the tee's lock, until the test lets it go.
class StalledTee : public AppLogFileTee {
public:
    using AppLogFileTee::AppLogFileTee;
    mutable UtilsCpp::Event entered;
    UtilsCpp::Event release;

protected:
    void _PostCreateEmptyFile(unsigned fileIndex, const std::string& filePath) const override {
        AppLogFileTee::_PostCreateEmptyFile(fileIndex, filePath);
        entered.SignalAll();
        (void)release.WaitQuietly(10000); // bounded: a broken test cannot hang
    }
};

TEST_F(AppLog, AWriterThatCannotTakeTheLockLosesItsLineWithoutThrowing) {
    SetServers(Server::Collecting, Server::Off);
    StalledTee tee("LUA_slow.log", V1_DATA_SCRIPT_LOG, false, fixedClock());
    std::thread holder([&] { tee.LogLineTimestamping("holder"); });
    ASSERT_TRUE(tee.entered.WaitQuietly(10000));
    tolmtest::AssertCapture asserts;
    EXPECT_NO_THROW(tee.LogLineTimestamping("waiter"));
    EXPECT_EQ(1u, tee.GetLostLineCount());
    tee.release.SignalAll();
    holder.join();
    ASSERT_EQ(1u, asserts.count());
    EXPECT_NE(std::string::npos, asserts.messages()[0].find("AppLogFileTee lost a line")) << asserts.messages()[0];
    EXPECT_EQ("1\n3\n1;LogData\n" + std::to_string(kNow) + ";holder\n", log1("LUA_slow.log"));
    // The next line goes through.
    tee.LogLineTimestamping("after");
    EXPECT_EQ("1\n3\n1;LogData\n" + std::to_string(kNow) + ";holder\n" + std::to_string(kNow) + ";after\n",
              log1("LUA_slow.log"));
}

// Splits the lines after the header into (thread, sequence) pairs; fails on a line that is not
// whole.
std::vector<std::pair<int, int>> ParseThreadLines(const std::string& content) {
    std::vector<std::pair<int, int>> lines;
    EXPECT_EQ(0u, content.find(kHeader));
    std::istringstream in(content.substr(kHeader.size()));
    std::string line;
    while (std::getline(in, line)) {
        int thread = -1;
        int sequence = -1;
        char tail = 0;
        unsigned long long stamp = 0;
        // "<stamp>;thread <t> line <n> end"
        if (sscanf(line.c_str(), "%llu;thread %d line %d en%c", &stamp, &thread, &sequence, &tail) != 4 ||
            tail != 'd' ||
            line != std::to_string(stamp) + ";thread " + std::to_string(thread) + " line " + std::to_string(sequence) +
                        " end") {
            ADD_FAILURE() << "partial or mixed line: " << line;
            continue;
        }
        lines.emplace_back(thread, sequence);
    }
    EXPECT_EQ('\n', content.back());
    return lines;
}

TEST_F(AppLog, ConcurrentWritersNeverInterleaveWithinALine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    std::atomic<uint64_t> now{kNow};
    AppLogFileTee tee("DeviceComms_serial2.log", V1_DATA_DEVICE_COMMS, false, [&] { return now++; });
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                tee.LogLineTimestamping("thread " + std::to_string(t) + " line " + std::to_string(n) + " end");
            --running;
        });
    }
    // Meanwhile server 2 comes and goes, so the copies' flags change under the writers.
    int toggles = 0;
    while (running > 0 && toggles < 2000) {
        SetServers(Server::Collecting, toggles % 2 == 0 ? Server::Off : Server::Collecting);
        ++toggles;
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(0u, tee.GetLostLineCount());

    // Server 1 has every line of every thread, each thread's lines in their order.
    std::vector<std::pair<int, int>> lines1 = ParseThreadLines(log1("DeviceComms_serial2.log"));
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines1.size());
    std::vector<int> next(kThreads, 0);
    for (auto [thread, sequence] : lines1) {
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        EXPECT_EQ(next[thread], sequence);
        next[thread] = sequence + 1;
    }
    // Server 2 has whole lines only, each thread's in their order, some left out.
    std::string content2 = log2("DeviceComms_serial2.log");
    if (content2.empty())
        return; // the writers finished before server 2 came back
    std::vector<int> last(kThreads, -1);
    for (auto [thread, sequence] : ParseThreadLines(content2)) {
        ASSERT_TRUE(thread >= 0 && thread < kThreads);
        EXPECT_LT(last[thread], sequence);
        last[thread] = sequence;
    }
}

} // namespace

} // namespace app_log_file_tee_test
