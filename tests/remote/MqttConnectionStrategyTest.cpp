// The MQTT connection strategy on a sandbox board: the central module's own publishing of the
// pending data and alarm files, over a short-lived client of a real mosquitto broker (with
// mosquitto_sub as the far end) or over scripted clients and permanent services for the cases a
// broker cannot be made to show on demand. The route and the clock of the board are not touched:
// the broker is on loopback already.
#include "remote/MqttConnectionStrategy.h"
#include "remote/MqttCloudWrappers.h"

#include "data/AlarmsManager.h"
#include "devices/config/SchedulerManager.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "platform/VornaProviders.h"
#include "remote/MqttWrapper.h"
#include "remote/MqttWrapperFactory.h"
#include "remote/Tolm2ConnectionFactory.h"
#include "settings/ConnectionStatusManagement.h"
#include "settings/ServerConfig.h"
#include "support/FakeMqttConnections.h"
#include "support/LogCapture.h"
#include "support/LoopbackRouteStrategy.h"
#include "support/MosquittoBroker.h"
#include "support/PeerProcess.h"
#include "support/ScopedConcentratorId.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace mqtt_connection_strategy_test {

namespace {

namespace fs = std::filesystem;
using RSI2Mod::ConnectionResult;
using RSI2Mod::ExecutionMode;
using Answer = tolmtest::MqttPublishScript::Answer;

constexpr int kRemoteLogId = 6;
constexpr const char* kId = "C42";
constexpr const char* kDataTopic = "plant/data";

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pending data files of earlier exchanges of the first server, older than any the store makes
// now, each with a payload of its own ("{"file":<first + i>}").
std::vector<std::string> PendingDataFiles(int first, int count) {
    std::vector<std::string> payloads;
    for (int i = first; i < first + count; ++i) {
        const std::string name =
            std::string(kId) + "_MQTT_260310_1100" + (i < 10 ? "0" : "") + std::to_string(i) + ".json";
        const std::string payload = "{\"file\":" + std::to_string(i) + "}";
        WriteFile("data/ftp1/" + name, payload);
        payloads.push_back(payload);
    }
    return payloads;
}

// The server's own client, as the factory makes it, with a hook before each of its publishes
// (1 = the first): the test acts on the broker at a chosen point of the exchange.
class HookedRunClient : public Tolm2_RSI2Mod::MqttRunClient, public platform::MqttWrapper {
public:
    HookedRunClient(std::unique_ptr<Tolm2_RSI2Mod::MqttWrapper> wrapper, std::function<void(int)> beforePublish)
        : m_wrapper(std::move(wrapper)), m_beforePublish(std::move(beforePublish)) {}

    int connectTo() override { return m_wrapper->connectTo(); }
    int disconnectFrom() override { return m_wrapper->disconnectFrom(); }
    platform::MqttWrapper& publisher() override { return *this; }

    int getServerIndex() const override { return m_wrapper->getServerIndex(); }
    Tolm2_RSI2Mod::ConnectionStatusManagement& getConnectionStatus() override {
        return m_wrapper->getConnectionStatus();
    }
    void publishData(const std::string& payload) override {
        m_beforePublish(++m_publishes);
        m_wrapper->publishData(payload);
    }

private:
    std::unique_ptr<Tolm2_RSI2Mod::MqttWrapper> m_wrapper;
    std::function<void(int)> m_beforePublish;
    int m_publishes = 0;
};

// A short-lived client whose connection answers as the test says and whose publishes go to a
// script shared by every client of the run.
class ScriptedRunClient : public Tolm2_RSI2Mod::MqttRunClient, public platform::MqttWrapper {
public:
    ScriptedRunClient(int server, Tolm2_RSI2Mod::ConnectionStatusManagement& status,
                      tolmtest::MqttPublishScript& script, int connectResult, std::vector<std::string>& journal)
        : m_server(server), m_status(status), m_script(script), m_connectResult(connectResult), m_journal(journal) {}

    int connectTo() override {
        m_journal.push_back("connect");
        return m_connectResult;
    }
    int disconnectFrom() override {
        m_journal.push_back("disconnect");
        return 0;
    }
    platform::MqttWrapper& publisher() override { return *this; }
    int getServerIndex() const override { return m_server; }
    Tolm2_RSI2Mod::ConnectionStatusManagement& getConnectionStatus() override { return m_status; }
    void publishData(const std::string& payload) override { m_script.publish("data", payload); }

private:
    int m_server;
    Tolm2_RSI2Mod::ConnectionStatusManagement& m_status;
    tolmtest::MqttPublishScript& m_script;
    int m_connectResult;
    std::vector<std::string>& m_journal;
};

// What the strategy of a test publishes through.
struct Transports {
    // Makes the short-lived client of an attempt (given the server settings and the run's status);
    // empty: the strategy's own, made by the client factory.
    std::function<std::unique_ptr<Tolm2_RSI2Mod::MqttRunClient>(
        std::shared_ptr<rsi::ServerConfig>, std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement>)>
        makeClient;
    // The permanent service of the server; null: the central module has none.
    std::shared_ptr<platform::PermanentMqttService> service;
};

// The strategy on the sandbox board: no route, a clock step that is only counted, the alarm
// grouping short, and the transports of the test.
class BoardMqttStrategy : public tolmtest::LoopbackRouteStrategy<Tolm2_RSI2Mod::MqttConnectionStrategy> {
public:
    BoardMqttStrategy(std::shared_ptr<rsi::ServerConfig> config, Transports transports)
        : LoopbackRouteStrategy(kRemoteLogId, kId, std::move(config), nullptr), m_transports(std::move(transports)) {
        Tolm2_RSI2Mod::EngineTiming timing;
        timing.alarmGapMs = 50;
        timing.alarmGroupingMs = 100;
        SetTiming(timing);
    }

    unsigned madeClients = 0;

protected:
    std::unique_ptr<Tolm2_RSI2Mod::MqttRunClient> MakeMqttRunClient() override {
        ++madeClients;
        if (!m_transports.makeClient)
            return MqttConnectionStrategy::MakeMqttRunClient();
        return m_transports.makeClient(m_serverConfig, m_status);
    }
    std::shared_ptr<platform::PermanentMqttService> GetMqttWebService(int serverIndex) override {
        EXPECT_EQ(static_cast<int>(m_connectionId) - 1, serverIndex);
        return m_transports.service;
    }

private:
    Transports m_transports;
};

class MqttStrategyTest : public tolmtest::VornaBoard {
protected:
    void SetUp() override {
        fs::create_directories("data/ftp1");
        // The scheduler is process-wide: no retry series from an earlier test, and its lines go
        // with the strategy's.
        scheduler()->setLogModule(kRemoteLogId);
        scheduler()->SuccessScheduler(1);
        log.clear();
    }
    void TearDown() override { scheduler()->SuccessScheduler(1); }

    static platform::SchedulerManager* scheduler() { return platform::SchedulerManager::getConcreteInstance(); }

    static std::shared_ptr<rsi::ServerConfig> Server(bool permanent, bool alarmPost, int port = 1883) {
        auto config = std::make_shared<rsi::ServerConfig>(0);
        config->m_serverType = "mqtt";
        config->m_interface = rsi::SERVER_CONFIG_INTERFACE_ETHERNET;
        config->m_mqtt.m_address = "127.0.0.1";
        config->m_mqtt.m_port = port;
        config->m_mqtt.m_data_topic = kDataTopic;
        config->m_mqtt.m_enableInvokeMethod = permanent;
        config->m_mqtt.m_enableAlarmPost = alarmPost;
        return config;
    }

    // One run of connection 1; `queued` reasons wait in the queue when the run starts.
    ConnectionResult Run(BoardMqttStrategy& strategy, ExecutionMode mode, std::vector<ExecutionMode> queued = {}) {
        queue.Open();
        for (ExecutionMode m : queued)
            queue.Push(m);
        strategy.Init(1);
        ConnectionResult result = strategy.Execute(cancel, queue, mode);
        EXPECT_FALSE(strategy.InProgress());
        EXPECT_FALSE(queue.IsOpened()) << "the queue is closed on the way out";
        EXPECT_TRUE(queue.IsEmpty());
        return result;
    }

    static size_t PendingAlarms() {
        std::ostringstream ignored;
        return sidata::AlarmsManager::getConcreteInstance()->writeAlarmsToFileMqtt(ignored, 0, false).size();
    }

    tolmtest::ScopedConcentratorId id{kId};
    tolmtest::LogCapture log{kRemoteLogId};
    RSI2Mod::PendingRequestQueue queue{16};
    UtilsCpp::Event cancel;
};

// mosquitto_sub on the data topic, ready once it has received a probe published after it started.
class DataSubscriber {
public:
    DataSubscriber(tolmtest::MosquittoBroker& broker, const std::string& logPath)
        : m_process("/usr/bin/mosquitto_sub",
                    {"-h", broker.host(), "-p", std::to_string(broker.port()), "-t", kDataTopic, "-q", "1"}, logPath,
                    "mosquitto-clients", true) {
        for (int i = 0; i < 50; ++i) {
            broker.publish(kDataTopic, "probe", 1);
            try {
                if (m_process.readLine(200) == "probe")
                    break;
            } catch (const std::exception&) {
            }
        }
    }
    // Every message received since the subscriber was ready, until `count` came (probes dropped).
    std::vector<std::string> received(size_t count) {
        while (m_lines.size() < count) {
            std::string line = m_process.readLine(5000);
            if (line != "probe")
                m_lines.push_back(line);
        }
        return m_lines;
    }

private:
    tolmtest::PeerProcess m_process;
    std::vector<std::string> m_lines;
};

// The pending data files go to the broker's data topic, each once, and leave the disk once the
// broker acknowledged them; with the broker killed in the middle the files not acknowledged stay,
// the run fails with the retry armed, and after the broker's restart the next run delivers every
// one of them, once.
TEST_F(MqttStrategyTest, DataFilesReachTheBrokerOnceAndLeaveOnlyWhenAcknowledged) {
    tolmtest::MosquittoBroker broker;
    auto config = Server(false, false, broker.port());
    // A dead broker is seen within this limit (seconds) at the latest.
    config->m_mqtt.m_timeout = 5;
    // The strategy's own client; in the middle run the same client with the broker killed just
    // before its second publish.
    Transports transports;
    Transports killing;
    killing.makeClient = [&](std::shared_ptr<rsi::ServerConfig> c,
                             std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> status) {
        return std::make_unique<HookedRunClient>(
            Tolm2_RSI2Mod::MqttWrapperFactory::MakeMqttWrapper(std::move(c), std::move(status), 1, kRemoteLogId),
            [&](int n) {
                if (n == 2)
                    broker.kill();
            });
    };

    // A scheduled run: every file goes and leaves the disk.
    std::multiset<std::string> delivered;
    {
        DataSubscriber sub(broker, board.host("/tmp/sub1.log"));
        const std::vector<std::string> payloads = PendingDataFiles(0, 3);
        BoardMqttStrategy strategy(config, transports);
        EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), Run(strategy, RSI2Mod::ON_SCHEDULE));
        EXPECT_EQ(1u, strategy.syncs);
        // The three files and the one the store made for this run.
        const std::vector<std::string> got = sub.received(4);
        for (size_t i = 0; i < payloads.size(); ++i)
            EXPECT_EQ(payloads[i], got[i]);
        delivered.insert(got.begin(), got.end());
        EXPECT_TRUE(NamesIn("data/ftp1").empty());
        EXPECT_TRUE(log.contains("Connection 1 successful"));
    }

    // The broker dies before the second publish: the first file went, the others stay.
    const std::vector<std::string> payloads = PendingDataFiles(10, 3);
    {
        DataSubscriber sub(broker, board.host("/tmp/sub2.log"));
        log.clear();
        BoardMqttStrategy strategy(config, killing);
        EXPECT_EQ(ConnectionResult(RSI2Mod::FAILED, "Connection failed"), Run(strategy, RSI2Mod::ON_SCHEDULE));
        EXPECT_EQ(2u, strategy.madeClients) << "a second attempt after the failed publish";
        const std::vector<std::string> got = sub.received(1);
        EXPECT_EQ(payloads[0], got[0]);
        delivered.insert(got.begin(), got.end());
        EXPECT_TRUE(log.contains("Connection 1 try 2/2"));
        EXPECT_TRUE(log.contains("Retry required for server 0"));
        EXPECT_TRUE(log.contains("Error sending file"));
    }
    const std::vector<std::string> left = NamesIn("data/ftp1");
    ASSERT_EQ(3u, left.size()) << "the second, the third and the store's new file stay";

    // Back again: the next run sends what stayed, once each.
    broker.restart();
    {
        DataSubscriber sub(broker, board.host("/tmp/sub3.log"));
        log.clear();
        BoardMqttStrategy strategy(config, transports);
        EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), Run(strategy, RSI2Mod::ON_SCHEDULE_RETRY));
        const std::vector<std::string> got = sub.received(4);
        EXPECT_EQ(payloads[1], got[0]);
        EXPECT_EQ(payloads[2], got[1]);
        delivered.insert(got.begin(), got.end());
        EXPECT_TRUE(NamesIn("data/ftp1").empty());
    }
    for (int i : {0, 1, 2, 10, 11, 12})
        EXPECT_EQ(1u, delivered.count("{\"file\":" + std::to_string(i) + "}")) << i;
    EXPECT_EQ(9u, delivered.size());
}

// Each reason and transport: what is published, on which transport, whether the clock is set,
// the result, and whether a failed run arms the scheduler's retry.
TEST_F(MqttStrategyTest, EachReasonPublishesOverItsTransport) {
    struct Case {
        const char* name;
        ExecutionMode mode;
        bool permanent; // the server has a permanent service
        bool alarmPost; // alarm posting on
        bool noService; // the central module has no service for it
        int connectResult;
        // The n-th publish answered with a refusal (0: none); `failAll`: that one and every later.
        size_t failAt;
        bool failAll;
        // The topics of the acknowledged publishes, in order.
        std::vector<std::string> topics;
        std::vector<std::string> clientJournal;
        unsigned syncs;
        ConnectionResult result;
        bool retry;
        // Data files left on disk afterwards.
        bool filesLeft;
    };
    const ConnectionResult ok{RSI2Mod::SUCCESS, ""};
    const ConnectionResult failed{RSI2Mod::FAILED, "Connection failed"};
    const std::vector<std::string> once{"connect", "disconnect"};
    const std::vector<std::string> twice{"connect", "disconnect", "connect", "disconnect"};
    const std::vector<std::string> d1{"data"}, d2{"data", "data"}, d3{"data", "data", "data"};
    // clang-format off
    const std::vector<Case> cases{
        {"alarm run, alarm posting off", RSI2Mod::ON_ALARM, true, false, false, 0, 0, false, {}, {}, 0, ok, false, true},
        {"schedule, own client", RSI2Mod::ON_SCHEDULE, false, false, false, 0, 0, false, d2, once, 1, ok, false, false},
        {"schedule, service with alarms", RSI2Mod::ON_SCHEDULE, true, true, false, 0, 0, false,
         {"data", "data", "alarm"}, {}, 1, ok, false, false},
        {"schedule, service without alarms", RSI2Mod::ON_SCHEDULE, true, false, false, 0, 0, false, d2, {}, 1, ok, false, false},
        {"alarm run over the service", RSI2Mod::ON_ALARM, false, true, false, 0, 0, false, {"alarm"}, {}, 0, ok, false, true},
        {"client never connects", RSI2Mod::ON_SCHEDULE, false, false, false, 111, 0, false, {}, {"connect", "connect"},
         2, failed, true, true},
        // The second attempt sends the refused file and one more the store made for it.
        {"second file refused once", RSI2Mod::ON_SCHEDULE, false, false, false, 0, 2, false, d3, twice, 2, ok, false, false},
        {"refused from the second file on", RSI2Mod::ON_SCHEDULE, false, false, false, 0, 2, true, d1, twice, 2, failed,
         true, true},
        {"service refusing, retry", RSI2Mod::ON_SCHEDULE_RETRY, true, false, false, 0, 2, true, d1, {}, 2, failed, true, true},
        {"service refusing, on request", RSI2Mod::ON_REQUEST_WEB, true, false, false, 0, 2, true, d1, {}, 2, failed, false,
         true},
        {"alarm refused", RSI2Mod::ON_ALARM, true, true, false, 0, 1, true, {}, {}, 0, failed, true, true},
        {"no permanent service", RSI2Mod::ON_SCHEDULE, true, false, true, 0, 0, false, {}, {}, 2, failed, true, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One earlier file waits (the store adds one of its own at each data exchange), and one
        // alarm.
        for (const std::string& name : NamesIn("data/ftp1"))
            fs::remove("data/ftp1/" + name);
        PendingDataFiles(0, 1);
        sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm("GATEWAY", "Power OFF", false);

        // The client's publishes and the service's answer alike, each counted from its first.
        tolmtest::MqttPublishScript script;
        auto service = std::make_shared<tolmtest::ScriptedMqttService>(0);
        for (tolmtest::MqttPublishScript* s : {&script, &service->script}) {
            if (c.failAll)
                s->answerAll(Answer::Refused);
            for (size_t n = 1; c.failAll && n < c.failAt; ++n)
                s->answer(n, Answer::Ack);
            if (c.failAt != 0)
                s->answer(c.failAt, Answer::Refused);
        }
        std::vector<std::string> journal;
        Transports transports;
        transports.makeClient = [&](std::shared_ptr<rsi::ServerConfig>,
                                    std::shared_ptr<Tolm2_RSI2Mod::ConnectionStatusManagement> status) {
            return std::make_unique<ScriptedRunClient>(0, *status, script, c.connectResult, journal);
        };
        if (!c.noService)
            transports.service = service;
        scheduler()->SuccessScheduler(1);
        log.clear();

        BoardMqttStrategy strategy(Server(c.permanent, c.alarmPost), transports);
        // An alarm run that posts nothing still closes and empties the queue it was given.
        const bool skipped = c.mode == RSI2Mod::ON_ALARM && !c.alarmPost;
        const ConnectionResult result =
            Run(strategy, c.mode,
                skipped ? std::vector<ExecutionMode>{RSI2Mod::ON_ALARM, RSI2Mod::ON_SCHEDULE}
                        : std::vector<ExecutionMode>{});

        EXPECT_EQ(c.result, result);
        std::vector<std::string> topics;
        for (const auto& m : script.acknowledged())
            topics.push_back(m.topic);
        for (const auto& m : service->script.acknowledged())
            topics.push_back(m.topic);
        EXPECT_EQ(c.topics, topics);
        EXPECT_EQ(c.clientJournal, journal);
        EXPECT_EQ(c.syncs, strategy.syncs);
        EXPECT_EQ(c.retry, log.contains("Retry required for server 0"));
        if (skipped) {
            EXPECT_TRUE(log.contains("Connection 1 for alarm but alarm post is disabled -> skip it"));
            EXPECT_TRUE(log.contains("2 pending requests in connection 1, but we ignore them !"));
            EXPECT_FALSE(log.contains("is waiting for exclusive")) << "no lock taken";
        }
        // A file leaves the disk only once acknowledged: what was not, stays.
        EXPECT_EQ(c.filesLeft, !NamesIn("data/ftp1").empty());
        // Alarms stay pending until a publish of them was acknowledged.
        const bool alarmSent = std::count(topics.begin(), topics.end(), "alarm") == 1;
        EXPECT_EQ(alarmSent, PendingAlarms() == 0);
        if (PendingAlarms() != 0) {
            // Mark them sent for the next case.
            tolmtest::ScriptedMqttService cleaner(0);
            tolmtest::RecordingStatusLog status(kRemoteLogId);
            (void)vorna().mqttAlarms(&cleaner, status);
        }
    }
}

// Alarms signalled during a run that posts alarms go with its alarm publish: counted as grouped
// and not run again afterwards; other queued reasons are dropped.
TEST_F(MqttStrategyTest, AlarmsQueuedDuringTheRunGoWithItsAlarmPublish) {
    auto service = std::make_shared<tolmtest::ScriptedMqttService>(0);
    Transports transports;
    transports.service = service;
    sidata::AlarmsManager::getConcreteInstance()->addSystemAlarm("GATEWAY", "Power OFF", false);
    BoardMqttStrategy strategy(Server(true, true), transports);

    const ConnectionResult result =
        Run(strategy, RSI2Mod::ON_SCHEDULE, {RSI2Mod::ON_ALARM, RSI2Mod::ON_ALARM, RSI2Mod::ON_REQUEST_WEB});

    EXPECT_EQ(ConnectionResult(RSI2Mod::SUCCESS, ""), result);
    EXPECT_TRUE(log.contains("Mqtt connection 1 is permanent -> use it"));
    EXPECT_TRUE(log.contains("Yet 2 alarms grouped"));
    EXPECT_TRUE(log.contains("No pending request -> connection 1 terminated"));
    EXPECT_FALSE(log.contains("pending alarms signaled"));
    std::vector<std::string> topics;
    for (const auto& m : service->script.acknowledged())
        topics.push_back(m.topic);
    EXPECT_EQ((std::vector<std::string>{"data", "alarm"}), topics);
    EXPECT_EQ(0u, PendingAlarms());
}

// A run told to stop before its exchange publishes nothing and makes no client: it ends as
// aborted and every file stays for the next run.
TEST_F(MqttStrategyTest, CancelledRunSendsNothing) {
    PendingDataFiles(0, 2);
    Transports transports;
    transports.service = std::make_shared<tolmtest::ScriptedMqttService>(0);
    for (bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "permanent service" : "own client");
        BoardMqttStrategy strategy(Server(permanent, false), transports);
        cancel.SignalAll();
        EXPECT_EQ(ConnectionResult(RSI2Mod::ABORTED, "Connection aborted"), Run(strategy, RSI2Mod::ON_SCHEDULE));
        cancel.Reset();
        EXPECT_EQ(0u, strategy.madeClients);
        EXPECT_EQ(2u, NamesIn("data/ftp1").size());
    }
    EXPECT_EQ(0u, static_cast<tolmtest::ScriptedMqttService&>(*transports.service).script.attempts());
}

// The client class follows the server type, tested in the order TLS, Google, AWS, Azure; a cloud
// type gets its own client, never the generic ones, whose identity and topics are not the cloud's.
TEST(MqttWrapperFactoryTest, ClientClassFollowsTheServerType) {
    using namespace Tolm2_RSI2Mod;
    struct Case {
        std::string type;
        std::string className;
        const std::type_info& built;
    };
    const Case cases[] = {
        {"mqtt", "MqttWrapper", typeid(MqttWrapper)},
        {"mqtts", "MqttSecureWrapper", typeid(MqttSecureWrapper)},
        {rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_GCLOUD, "GcloudWrapper", typeid(GcloudWrapper)},
        {rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AWS, "AwsWrapper", typeid(AwsWrapper)},
        {rsi::SERVER_CONFIG_TYPE_MQTTS_FOR_AZURE, "AzureWrapper", typeid(AzureWrapper)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto config = std::make_shared<rsi::ServerConfig>(1);
        config->m_serverType = c.type;
        EXPECT_EQ(c.className, MqttWrapperFactory::ClassName(MqttWrapperFactory::KindOf(*config)));
        std::unique_ptr<MqttWrapper> client = MqttWrapperFactory::MakeMqttWrapper(config, nullptr, 2, kRemoteLogId);
        ASSERT_NE(nullptr, client);
        EXPECT_EQ(1, client->getServerIndex());
        EXPECT_TRUE(typeid(*client) == c.built) << typeid(*client).name();
        EXPECT_EQ(c.type != "mqtt", dynamic_cast<MqttSecureWrapper*>(client.get()) != nullptr);
    }
}

} // namespace

} // namespace mqtt_connection_strategy_test
