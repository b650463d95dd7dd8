// The permanent MQTT service, over the remote link's client wrapper, against a real mosquitto
// broker with a password file and an ACL: requests published on the control topic by
// mosquitto_pub reach the fake command set and scripts and their replies are read back from the
// result topic with mosquitto_sub; the broker is killed and restarted within a test; stops are
// asked in every state the service waits in.
#include "remote/MqttWebService.h"

#include "remote/MqttWrapper.h"

#include "foundation/utils/Exceptions.h"
#include "foundation/utils/MqttClient.h"
#include "foundation/utils/SerializeExecutor.h"
#include "remote/RSI2.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/FakeCommandServices.h"
#include "support/FakeWebLogRegistry.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/LoopbackMqttSettings.h"
#include "support/MosquittoBroker.h"
#include "support/PeerProcess.h"
#include "support/SilentTcpServer.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mosquitto.h>
#include <string>
#include <thread>
#include <vector>

namespace mqtt_web_service_test {

namespace {

using Tolm2_RSI2Mod::MqttWebService;
using Tolm2_RSI2Mod::MqttWebServiceExecutor;
using Tolm2_RSI2Mod::MqttWebServiceTiming;
using tolmtest::LogCapture;
using tolmtest::MosquittoBroker;
using tolmtest::Thrown;
using tolmtest::WaitFor;

constexpr int kModule = 21;
const MosquittoBroker::User kService{"gateway", "gw-pass"};
const MosquittoBroker::User kFarEnd{"server", "srv-pass"};
constexpr const char* kCtrl = "plant/ctrl";
constexpr const char* kResult = "plant/result";
constexpr const char* kData = "plant/data";
constexpr const char* kAlarm = "plant/alarm";

// The MQTT library is initialised once for the program by the environment the wrapper's tests
// register (support/MosquittoLibrary.h).

// The service's connections: the remote link's client wrapper of the plain server type; `made`
// counts them.
Tolm2_RSI2Mod::MqttWebServiceWrapperMaker Wrappers(std::shared_ptr<std::atomic<int>> made) {
    return Tolm2_RSI2Mod::MqttWebServiceWrappersOf<Tolm2_RSI2Mod::MqttWrapper>(
        [made](std::shared_ptr<rsi::ServerConfig> config, int logId) {
            ++*made;
            const unsigned connectionNumber = static_cast<unsigned>(config->m_serverNumber) + 1;
            return std::make_unique<Tolm2_RSI2Mod::MqttWrapper>(std::move(config), nullptr, connectionNumber, logId);
        });
}

MosquittoBroker::Options BrokerOptions() {
    MosquittoBroker::Options options;
    options.users = {kService, kFarEnd};
    options.acl = "user gateway\n"
                  "topic read plant/ctrl\n"
                  "topic write plant/result\n"
                  "topic write plant/data\n"
                  "topic write plant/alarm\n"
                  "topic write plant/user/#\n"
                  "user server\n"
                  "topic write plant/ctrl\n"
                  "topic read plant/#\n";
    return options;
}

std::shared_ptr<rsi::ServerConfig> Settings(int port, bool invokeMethod = true, bool alarmPost = false,
                                            int64_t timeoutS = 5) {
    auto config = tolmtest::LoopbackMqttSettings(0, port);
    rsi::MqttServerConfig& mqtt = config->m_mqtt;
    // The client identifier is given, so that the wrapper has none to generate and keep.
    mqtt.m_login = kService.name;
    mqtt.m_password = kService.password;
    mqtt.m_timeout = timeoutS;
    mqtt.m_enableInvokeMethod = invokeMethod;
    mqtt.m_enableAlarmPost = alarmPost;
    return config;
}

// The far end's reader: mosquitto_sub (through stdbuf) on the plant's topics, each message one line "<topic>
// <payload>"; it is subscribed once the constructor returns.
class FarEndReader {
public:
    explicit FarEndReader(const MosquittoBroker& broker)
        // Line-buffered: the client's own output is buffered in full on a pipe.
        : m_sub("/usr/bin/stdbuf", {"-oL", "/usr/bin/mosquitto_sub",
                                    "-h",  broker.host(),
                                    "-p",  std::to_string(broker.port()),
                                    "-u",  kFarEnd.name,
                                    "-P",  kFarEnd.password,
                                    "-q",  "1",
                                    "-v",  "-d",
                                    "-t",  "plant/result",
                                    "-t",  "plant/data",
                                    "-t",  "plant/alarm",
                                    "-t",  "plant/user/#"},
                m_dir.file("sub.log"), "mosquitto-clients", true) {
        for (;;) {
            std::string line = m_sub.readLine(10000);
            if (line.find("SUBACK") != std::string::npos)
                break;
        }
    }

    // The next message, its debug lines skipped.
    std::string next() {
        for (;;) {
            std::string line = m_sub.readLine(10000);
            if (line.rfind("plant/", 0) == 0)
                return line;
        }
    }

private:
    tolmtest::TempDir m_dir;
    tolmtest::PeerProcess m_sub;
};

size_t CountLines(const LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines())
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The threads of this process that bear the name.
size_t ThreadsNamed(const std::string& name) {
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++n;
    }
    return n;
}

MqttWebServiceTiming NoStartDelay() {
    MqttWebServiceTiming timing;
    timing.startDelayMs = 0;
    return timing;
}

// The central module's side: its command executor and the permanent services over it.
struct ServiceBoard {
    explicit ServiceBoard(MqttWebServiceTiming timing = NoStartDelay())
        : services(2, &commandExecutor, false, kModule, Wrappers(made), timing) {}
    ~ServiceBoard() {
        try {
            services.stopAndJoin();
        } catch (const UtilsCpp::AlreadyDoneException&) {
        }
        commandExecutor.StopAndJoin();
    }

    std::shared_ptr<MqttWebService> service() { return services.getService(0); }

    tolmtest::FakeCommandServices fakes;
    UtilsCpp::SerializeExecutor2 commandExecutor{16, "CommandExecutor", kModule};
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    MqttWebServiceExecutor services;
};

// Connects a client of the test to the broker in MQTT 3.1.1, with a session kept under `clientId`
// when one is given.
void ConnectBeside(UtilsCpp::MqttClient& client, const MosquittoBroker& broker, const char* clientId = nullptr) {
    if (clientId != nullptr) {
        ASSERT_EQ(client.reinitialise(clientId, false), MOSQ_ERR_SUCCESS);
    }
    int version = MQTT_PROTOCOL_V311;
    client.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
    client.Connect(broker.host(), broker.port(), 10);
}

std::string Request(const std::string& rpcName, const std::string& callerId, const std::string& params = "") {
    std::string text = "{\"rpcName\":\"" + rpcName + "\",\"callerId\":\"" + callerId + "\"";
    if (!params.empty())
        text += ",\"parameters\":" + params;
    return text + "}";
}

TEST(MqttWebServiceTest, RequestsOnTheControlTopicGetTheirRepliesOnTheResultTopic) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    ServiceBoard board;
    auto script = board.fakes.scripts->add("meter", true);
    board.services.apply(Settings(broker.port()));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();
    FarEndReader reader(broker);

    struct Case {
        std::string request;
        // Empty: no reply.
        std::string reply;
    };
    const Case cases[] = {
        {Request("vorna.echo", "c1", "[\"s3cret\"]"), "plant/result {\"callerId\":\"c1\",\"result\":[\"s3cret\"]}"},
        {Request("vorna.nope", "c2"), "plant/result {\"callerId\":\"c2\",\"error\":\"Unknown command : nope\"}"},
        {Request("ghost.run", "c3"), "plant/result {\"callerId\":\"c3\",\"error\":\"ghost is absent\"}"},
        {Request("vorna.fail", "c4"), "plant/result {\"callerId\":\"c4\",\"error\":\"planted failure\"}"},
        {Request("vorna.reboot", "c5"), ""},
        // Not requests: dropped by the connection, nothing replied, the service goes on.
        {"not json at all", ""},
        {Request("vorna.echo.more", "c5b"), ""},
        {Request("vorna.ok", "c6"), "plant/result {\"callerId\":\"c6\",\"result\":\"OK\"}"},
    };
    for (const Case& c : cases) {
        broker.publish(kCtrl, c.request, 1, &kFarEnd);
        if (!c.reply.empty()) {
            EXPECT_EQ(reader.next(), c.reply) << c.request;
        }
    }
    // The reboot was acted on and got no reply: the next reply read was the following request's.
    EXPECT_EQ(board.fakes.boardActions.entries(), std::vector<std::string>({"reboot 0 requested by command reboot"}));

    // A script's method runs on the script's thread under the name "webService"; its parameters
    // never reach the log.
    broker.publish(kCtrl, Request("meter.read", "c7", "{\"password\":\"hunter2\",\"register\":40001}"), 1, &kFarEnd);
    ASSERT_TRUE(script->scheduled.waitFor(1));
    EXPECT_EQ(script->scheduled.entries()[0], "webService read");
    ASSERT_TRUE(script->runPending("webService", "{\"power\":1500}"));
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"c7\",\"result\":{\"power\":1500}}");

    EXPECT_TRUE(log.contains("  parameters [\"***\"]"));
    EXPECT_TRUE(log.contains("  parameters {\"password\":\"***\",\"register\":\"***\"}"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("40001"), std::string::npos) << line.text;
    }
}

// The control topic moves, is given a filter, comes back, moves again and is switched off, on the
// one broker session the board keeps (not clean, one client identifier), which an earlier run
// left holding a subscription of its own: after each change exactly the topic in force answers.
TEST(MqttWebServiceTest, OnlyTheControlTopicInForceRunsCommands) {
    MosquittoBroker broker;
    LogCapture log(kModule);
    tolmtest::AssertCapture asserts;
    {
        UtilsCpp::MqttClient earlier(kModule);
        ConnectBeside(earlier, broker, "gateway-1");
        earlier.Subscribre("atk/old", 1);
        earlier.Disconnect();
    }
    ServiceBoard board;
    FarEndReader reader(broker);
    auto settings = [&](const char* ctrl, bool commands) {
        auto config = tolmtest::LoopbackMqttSettings(0, broker.port());
        config->m_mqtt.m_ctrl_topic = ctrl;
        config->m_mqtt.m_enableInvokeMethod = commands;
        config->m_mqtt.m_enableAlarmPost = true; // connected while commands are off
        return config;
    };
    EXPECT_EQ(
        tolmtest::Thrown<UtilsCpp::InvalidArgumentException>([&] { settings("#", true)->checkFields(); }).GetMessage(),
        std::string("Invalid value for server ctrl_topic: a topic without the wildcards \"+\" and \"#\" "
                    "expected"));

    const char* const probes[] = {"atk/old", "atk/ctrl", "atk/ctrl2", "atk/ctrl3", "plant/ctrl", "atk/x"};
    struct Step {
        const char* name;
        const char* ctrl;
        bool commands;
        // The topic that answers, "" for none.
        const char* inForce;
        // Logged once the connection of the step is made (or refused).
        const char* made;
    };
    const Step steps[] = {
        {"first", "atk/ctrl", true, "atk/ctrl", "Subscribtion in"},
        // A record from before the settings refused filters.
        {"filter", "#", true, "", "commands stay off until one is set"},
        {"back", "atk/ctrl", true, "atk/ctrl", "Subscribtion in"},
        {"moved", "atk/ctrl2", true, "atk/ctrl2", "Subscribtion in"},
        {"off", "", false, "", "Invoke method is disabled"},
        // Its reply comes first: nothing sent while commands were off was run.
        {"on", "atk/ctrl3", true, "atk/ctrl3", "Subscribtion in"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t made = CountLines(log, step.made);
        board.services.apply(settings(step.ctrl, step.commands));
        ASSERT_TRUE(WaitFor([&] { return CountLines(log, step.made) > made; })) << broker.log();
        for (const char* topic : probes)
            if (topic != std::string(step.inForce))
                broker.publish(topic, Request("vorna.echo", std::string(step.name) + "@" + topic, "[1]"), 1);
        if (*step.inForce == '\0')
            continue;
        const std::string callerId = std::string(step.name) + "@" + step.inForce;
        broker.publish(step.inForce, Request("vorna.echo", callerId, "[1]"), 1);
        // Replies keep the order of the requests: one of another topic would come first.
        EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"" + callerId + "\",\"result\":[1]}");
    }
    // Nothing asserted: what comes on another topic is a message to drop, not a fault.
    EXPECT_EQ(asserts.count(), 0u) << testing::PrintToString(asserts.messages());
}

size_t WebLines(const tolmtest::ScopedWebLogRegistry& webLogs, const std::string& text) {
    size_t n = 0;
    for (const auto& entry : webLogs->log(RSI2Mod::RSI_WEBLOG_SERVER1)->entries())
        n += entry.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A control topic stored by the last release as a filter: the connection carries the data and
// commands stay off, said once in the trace and in the server's connection log, also across a
// loss of the broker and settings applied again; a topic of its own brings commands back.
TEST(MqttWebServiceTest, AStoredFilterAsControlTopicLeavesCommandsOffAndTheDataOn) {
    MosquittoBroker broker;
    LogCapture log(kModule);
    tolmtest::ScopedWebLogRegistry webLogs;
    ServiceBoard board;
    auto stored = tolmtest::LoopbackMqttSettings(0, broker.port());
    stored->m_mqtt.m_ctrl_topic = "plant/cmd/#";
    const std::string refusal =
        "Control topic plant/cmd/# refused: a topic without wildcards expected; commands stay off until one is set";
    {
        FarEndReader reader(broker);
        board.services.apply(stored);
        ASSERT_TRUE(WaitFor([&] { return board.service() && board.service()->isConnected(); })) << broker.log();
        EXPECT_TRUE(log.contains(refusal));
        broker.publish("plant/cmd/x", Request("vorna.echo", "wild", "[1]"), 1);
        board.service()->publishToDataOrAlarmTopic("d1", false);
        EXPECT_EQ(reader.next(), "plant/data d1");
    }
    broker.kill();
    ASSERT_TRUE(WaitFor([&] { return !board.service()->isConnected(); }));
    broker.restart();
    FarEndReader reader(broker);
    const size_t connected = CountLines(log, "Connected in");
    board.services.apply(stored);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Connected in") > connected; })) << broker.log();
    board.service()->publishToDataOrAlarmTopic("d2", false);
    EXPECT_EQ(reader.next(), "plant/data d2");
    EXPECT_EQ(CountLines(log, refusal), 1u);
    EXPECT_EQ(WebLines(webLogs, refusal), 1u);

    auto fixed = tolmtest::LoopbackMqttSettings(0, broker.port());
    const size_t subscribed = CountLines(log, "Subscribtion in");
    board.services.apply(fixed);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Subscribtion in") > subscribed; })) << broker.log();
    broker.publish(kCtrl, Request("vorna.echo", "own", "[2]"), 1);
    // The first reply is the one of the topic of its own: nothing of the filter was run.
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"own\",\"result\":[2]}");
}

// A result topic stored by the last release as a filter: commands run, their replies stay on the
// board (said once) while the data go on, and go out once a topic of its own is set.
TEST(MqttWebServiceTest, AStoredFilterAsResultTopicKeepsTheRepliesUntilATopicIsSet) {
    MosquittoBroker broker;
    LogCapture log(kModule);
    tolmtest::ScopedWebLogRegistry webLogs;
    ServiceBoard board;
    FarEndReader reader(broker);
    auto stored = tolmtest::LoopbackMqttSettings(0, broker.port());
    stored->m_mqtt.m_result_topic = "plant/result/+";
    board.services.apply(stored);
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();
    const std::string refusal =
        "Result topic plant/result/+ refused: a topic without wildcards expected; the results stay on the board "
        "until one is set";
    for (const char* callerId : {"held1", "held2"}) {
        const size_t held = CountLines(log, "Result held");
        broker.publish(kCtrl, Request("vorna.echo", callerId, "[3]"), 1);
        ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Result held") > held; }));
    }
    EXPECT_EQ(CountLines(log, refusal), 1u);
    EXPECT_EQ(WebLines(webLogs, refusal), 1u);
    EXPECT_FALSE(log.contains("-> dropped"));
    board.service()->publishToDataOrAlarmTopic("d1", false);
    EXPECT_EQ(reader.next(), "plant/data d1");

    board.services.apply(tolmtest::LoopbackMqttSettings(0, broker.port()));
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"held1\",\"result\":[3]}");
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"held2\",\"result\":[3]}");
}

// Settings applied while the connection of the earlier ones still runs (it is closed after a
// pause): what that connection still receives on the earlier control topic is not run.
TEST(MqttWebServiceTest, ACommandOnTheConnectionOfEarlierSettingsIsNotRun) {
    MosquittoBroker broker;
    LogCapture log(kModule);
    MqttWebServiceTiming timing = NoStartDelay();
    timing.disconnectPauseMs = 2000;
    ServiceBoard board(timing);
    FarEndReader reader(broker);
    auto settings = [&](const char* ctrl) {
        auto config = tolmtest::LoopbackMqttSettings(0, broker.port());
        config->m_mqtt.m_ctrl_topic = ctrl;
        return config;
    };
    board.services.apply(settings("atk/ctrl"));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();

    UtilsCpp::MqttClient far(kModule);
    ConnectBeside(far, broker);
    board.services.apply(settings("atk/ctrl2"));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Connection is running -> disconnect"); }));
    const std::string old = Request("vorna.echo", "old", "[1]");
    far.Publish("atk/ctrl", static_cast<int>(old.size()), old.data(), 1, false);
    EXPECT_TRUE(WaitFor([&] { return log.contains("Message old on a control topic no longer in force -> ignored"); }));
    far.Disconnect();

    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Subscribtion in") == 2; }));
    broker.publish("atk/ctrl2", Request("vorna.echo", "new", "[2]"), 1);
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"new\",\"result\":[2]}");
    EXPECT_FALSE(log.contains("Received message old"));
}

TEST(MqttWebServiceTest, RepliesQueuedWhileTheBrokerIsDownGoOutOnceItIsBack) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    ServiceBoard board;
    board.services.apply(Settings(broker.port()));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();
    auto service = board.service();
    ASSERT_NE(service, nullptr);

    broker.kill();
    ASSERT_TRUE(WaitFor([&] { return log.contains("Retry connect in 300 s"); }));
    EXPECT_EQ(
        Thrown<UtilsCpp::NotAuthorizedException>([&] { service->publishToDataOrAlarmTopic("{}", false); }).GetMessage(),
        std::string("Permanent connexion not available for the moment"));

    // Seventeen replies: the first is pushed out, the other sixteen wait.
    for (int i = 1; i <= 17; ++i) {
        Tolm2_RSI2Mod::SiRpcRequest request;
        request.m_scriptName = "vorna";
        request.m_methodName = "echo";
        request.m_parameters = std::make_shared<UtilsCpp::JsonVal>();
        request.m_parameters->addItemString("r" + std::to_string(i));
        request.m_callerId = "q" + std::to_string(i);
        service->onCtrlMessage(request);
        // One at a time: the command executor's own queue is not what is looked at here.
        ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Response ready") == static_cast<size_t>(i); }));
    }
    // The drop is logged once the last reply is in the queue.
    ASSERT_TRUE(WaitFor([&] { return log.contains("Message dropped because queue is full : "); }));
    EXPECT_TRUE(log.contains("Message dropped because queue is full : [\"r1\"]"));
    EXPECT_EQ(CountLines(log, "Response ready"), 17u);
    EXPECT_EQ(CountLines(log, "Message dropped because queue is full"), 1u);

    // A script's publish is refused, not queued.
    auto refused = Thrown<UtilsCpp::TryAgainException>([&] { service->publishAsync("plant/user/a", "x", false); });
    EXPECT_EQ(refused.GetMessage(), std::string("Message queue is full. Try again later."));

    broker.restart();
    FarEndReader reader(broker);
    // New settings end the retry wait at once.
    board.services.apply(Settings(broker.port()));
    for (int i = 2; i <= 17; ++i)
        EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"q" + std::to_string(i) + "\",\"result\":[\"r" +
                                     std::to_string(i) + "\"]}");

    // The control topic is subscribed again, and the connection is lent for data and alarms.
    broker.publish(kCtrl, Request("vorna.ok", "after"), 1, &kFarEnd);
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"after\",\"result\":\"OK\"}");
    service->publishToDataOrAlarmTopic("{\"d\":1}", false);
    EXPECT_EQ(reader.next(), "plant/data {\"d\":1}");
    service->publishToDataOrAlarmTopic("{\"a\":1}", true);
    EXPECT_EQ(reader.next(), "plant/alarm {\"a\":1}");
    service->publishAsync("plant/user/a", "from a script", false);
    EXPECT_EQ(reader.next(), "plant/user/a from a script");
    EXPECT_EQ(service->getMsgMaxSize(), Tolm2_RSI2Mod::MqttWrapper::kMsgMaxSize);
    EXPECT_EQ(service->getDataTopicInConfig(), kData);

    // Lent to someone else beyond the borrowers' limit (5000 ms): refused with the holder's name.
    {
        auto held = service->PreemptWrapper("the test");
        auto busy = Thrown<UtilsCpp::TryAgainException>([&] { service->publishToDataOrAlarmTopic("{}", false); });
        EXPECT_NE(std::string(busy.GetMessage())
                      .find("Preempt by MqttWebService::publishToDataOrAlarmTopic() failed because item is owned by "
                            "the test since "),
                  std::string::npos)
            << busy.GetMessage();
    }
    service->publishToDataOrAlarmTopic("{\"d\":2}", false);
    EXPECT_EQ(reader.next(), "plant/data {\"d\":2}");
}

// At the start the permanent connection comes after the service's start delay, and the first
// exchange with the server usually comes before it: that exchange waits for the connection (within
// the settings' time-out) and goes out over it, where it failed "Permanent connexion not available
// for the moment". Once an attempt has failed, an exchange is refused at once, as before.
TEST(MqttWebServiceTest, TheFirstExchangeWaitsForTheConnectionInTheMaking) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    MqttWebServiceTiming timing = NoStartDelay();
    timing.startDelayMs = 3000;
    ServiceBoard board(timing);
    FarEndReader reader(broker);
    board.services.apply(Settings(broker.port(), true, false, 30));
    auto service = board.service();
    ASSERT_NE(service, nullptr);
    service->publishToDataOrAlarmTopic("{\"first\":1}", false);
    EXPECT_TRUE(log.contains("Subscribtion in"));
    EXPECT_EQ(reader.next(), "plant/data {\"first\":1}");

    broker.kill();
    ASSERT_TRUE(WaitFor([&] { return log.contains("Retry connect in 300 s"); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        Thrown<UtilsCpp::NotAuthorizedException>([&] { service->publishToDataOrAlarmTopic("{}", false); }).GetMessage(),
        std::string("Permanent connexion not available for the moment"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no wait for a retry";
}

TEST(MqttWebServiceTest, AConnectionLostIsRebuiltAtOnce) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    tolmtest::FakeCommandServices fakes;
    UtilsCpp::SerializeExecutor2 commandExecutor{16, "CommandExecutor", kModule};
    // New connections wait at the gate while the broker is down, so that the one attempt made
    // after the loss meets the restarted broker; the retry wait (the board's 300 s) is never
    // gone through.
    auto made = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<tolmtest::WaitableLog>();
    gate->add("open");
    MqttWebServiceExecutor services(
        2, &commandExecutor, false, kModule,
        [inner = Wrappers(made), gate, made](std::shared_ptr<rsi::ServerConfig> config, int logId) {
            // The n-th connection waits for the n-th opening.
            EXPECT_TRUE(gate->waitFor(static_cast<size_t>(made->load() + 1)));
            return inner(std::move(config), logId);
        },
        NoStartDelay());
    services.apply(Settings(broker.port()));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();
    broker.kill();
    ASSERT_TRUE(WaitFor([&] { return log.contains("Connection lost reported..."); }));
    broker.restart();
    gate->add("open");
    FarEndReader reader(broker);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Subscribtion in") == 2 || log.contains("Retry connect"); }));
    ASSERT_EQ(CountLines(log, "Subscribtion in"), 2u) << "reconnection went through the retry wait";
    broker.publish(kCtrl, Request("vorna.ok", "back"), 1, &kFarEnd);
    EXPECT_EQ(reader.next(), "plant/result {\"callerId\":\"back\",\"result\":\"OK\"}");
    EXPECT_EQ(made->load(), 2);
    services.stopAndJoin();
    commandExecutor.StopAndJoin();
}

TEST(MqttWebServiceTest, SettingsDecideWhetherTheServerIsConnected) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    ServiceBoard board;

    // The first settings of a server that need no connection start no service.
    board.services.apply(Settings(broker.port(), false, false));
    EXPECT_TRUE(log.contains("[MqttWebService] Connection is not needed"));
    EXPECT_EQ(board.services.getMqttWebService(0), nullptr);
    EXPECT_EQ(board.services.getMqttWebService(1), nullptr);
    EXPECT_EQ(ThreadsNamed("MqttWebService"), 0u);
    Thrown<UtilsCpp::InvalidArgumentException>([&] { board.services.getMqttWebService(2); });

    // Alarms only: connected, never subscribed.
    board.services.apply(Settings(broker.port(), false, true));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Invoke method is disabled"); }));
    EXPECT_FALSE(log.contains("Subscribtion in"));
    auto service = board.service();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getServerIndex(), 0);
    // The line is written just before the connection is handed to the service.
    EXPECT_TRUE(WaitFor([&] { return service->isConnected(); }));
    EXPECT_EQ(ThreadsNamed("MqttWebService"), 1u);

    // Settings unchanged still rebuild the connection.
    board.services.apply(Settings(broker.port(), true, false));
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); }));
    EXPECT_TRUE(log.contains("[MqttWebService] Connection is running -> disconnect from server [0]..."));
    EXPECT_EQ(board.made->load(), 2);

    // Settings that need none: disconnected, idle, no retry; the service stays.
    auto disabled = Settings(broker.port(), true, false);
    disabled->m_mqtt.m_address.clear();
    board.services.apply(disabled);
    ASSERT_TRUE(WaitFor([&] { return CountLines(log, "Connection is running -> disconnect") == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !service->isConnected(); }));
    EXPECT_EQ(board.services.getService(0), service);
    EXPECT_FALSE(log.contains("Retry connect"));
    EXPECT_EQ(
        Thrown<UtilsCpp::NotAuthorizedException>([&] { service->publishToDataOrAlarmTopic("{}", true); }).GetMessage(),
        std::string("Permanent connexion not available for the moment"));

    // Stopped: a second stop is refused, new settings are ignored.
    board.services.stopAndJoin();
    EXPECT_TRUE(log.contains("[MqttWebService] Stopped"));
    // A joined thread may still be listed for the moment its exit takes.
    EXPECT_TRUE(WaitFor([&] { return ThreadsNamed("MqttWebService") == 0u; }));
    Thrown<UtilsCpp::AlreadyDoneException>([&] { board.services.stopAndJoin(); });
    tolmtest::AssertCapture asserts;
    board.services.apply(Settings(broker.port()));
    EXPECT_TRUE(log.contains("New config ignored because service is stopped"));
}

TEST(MqttWebServiceTest, AStopEndsTheServiceWhereverItWaits) {
    MosquittoBroker broker(BrokerOptions());
    tolmtest::SilentTcpServer silent;
    // Bound but not listening: every connection is refused, and no other server of a run beside
    // this one can take the port while the cases use it.
    const tolmtest::LoopbackListener closed(0);
    const int closedPort = closed.port();

    struct Case {
        const char* where;
        unsigned startDelayMs;
        int port;
        int64_t timeoutS;
        // The log line after which the stop is asked; empty: at once.
        const char* marker;
    };
    // The delays are the board's: a stop that waited any of them out would hang the test.
    const Case cases[] = {
        {"start delay", 7000, broker.port(), 5, ""},
        {"retry wait", 0, closedPort, 5, "Retry connect in 300 s"},
        {"connection attempt to a silent broker", 0, silent.port(), 1, "Connect to server [0]"},
        {"connected", 0, broker.port(), 5, "Subscribtion in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        LogCapture log(kModule);
        MqttWebServiceTiming timing;
        timing.startDelayMs = c.startDelayMs;
        auto board = std::make_unique<ServiceBoard>(timing);
        board->services.apply(Settings(c.port, true, false, c.timeoutS));
        if (*c.marker != 0) {
            ASSERT_TRUE(WaitFor([&] { return log.contains(c.marker); }));
        }
        board->services.stopAndJoin();
        EXPECT_TRUE(log.contains("[MqttWebService] Service termination requested..."));
        EXPECT_TRUE(log.contains("[MqttWebService] Stopped"));
        // Once stopped, no attempt is retried.
        EXPECT_EQ(CountLines(log, "Connect to server [0]"), *c.marker == 0 ? 0u : 1u);
    }
}

TEST(MqttWebServiceTest, AStopIsNeverPushedOutOfAFullStateQueue) {
    LogCapture log(kModule);
    tolmtest::FakeCommandServices fakes;
    UtilsCpp::SerializeExecutor2 commandExecutor{16, "CommandExecutor", kModule};
    auto made = std::make_shared<std::atomic<int>>(0);
    MqttWebService service(0, &commandExecutor, false, kModule, Wrappers(made), NoStartDelay());
    tolmtest::AssertCapture asserts;
    service.stop();
    // More changes than the queue holds, posted after the stop.
    for (int i = 0; i < 20; ++i)
        service.apply(Settings(tolmtest::FreeLoopbackPort()));
    EXPECT_EQ(asserts.count(), 4u);
    EXPECT_TRUE(asserts.contains("!tooMany"));
    std::thread thread([&] { service.Run(); });
    thread.join();
    EXPECT_TRUE(log.contains("[MqttWebService] Stopped"));
    EXPECT_FALSE(log.contains("Connect to server"));
    EXPECT_EQ(made->load(), 0);
    commandExecutor.StopAndJoin();
}

TEST(MqttWebServiceTest, AMessageThatCannotBePublishedIsTriedOnceMoreThenDropped) {
    MosquittoBroker broker(BrokerOptions());
    LogCapture log(kModule);
    ServiceBoard board;
    // No result topic: every reply is refused when it is handed to the client.
    auto settings = Settings(broker.port());
    settings->m_mqtt.m_result_topic.clear();
    board.services.apply(settings);
    ASSERT_TRUE(WaitFor([&] { return log.contains("Subscribtion in"); })) << broker.log();
    FarEndReader reader(broker);

    broker.publish(kCtrl, Request("vorna.ok", "lost"), 1, &kFarEnd);
    ASSERT_TRUE(WaitFor([&] { return log.contains("-> dropped"); }));
    EXPECT_TRUE(log.contains("[MqttWebService] Publish message failed : payload = \"OK\" ; error : Result topic empty "
                             "-> try again"));
    EXPECT_TRUE(log.contains("[MqttWebService] Publish message failed again : payload = \"OK\" ; error : Result "
                             "topic empty -> dropped"));
    // The queue goes on.
    board.service()->publishAsync("plant/user/b", "next", false);
    EXPECT_EQ(reader.next(), "plant/user/b next");
    // The broker may hand the message on before the service has logged its publish.
    EXPECT_TRUE(WaitFor([&] { return log.contains("[MqttWebService] Publish message done : payload = next"); }));
}

TEST(MqttWebServiceTest, TheInstalledMakerGivesTheCentralModuleItsServices) {
    tolmtest::FakeCommandServices fakes;
    UtilsCpp::SerializeExecutor2 commandExecutor{16, "CommandExecutor", kModule};
    platform::VornaProviders before = platform::vornaProviders();
    before.makeTicLayer = [](int) -> std::shared_ptr<platform::TicLayer> { return nullptr; };
    platform::VornaProviders saved = platform::installVornaProviders(before);

    platform::VornaProviders previous =
        Tolm2_RSI2Mod::installMqttWebServices(Wrappers(std::make_shared<std::atomic<int>>(0)));
    platform::VornaProviders now = platform::vornaProviders();
    EXPECT_TRUE(static_cast<bool>(previous.makeTicLayer));
    // The other providers stay.
    EXPECT_TRUE(static_cast<bool>(now.makeTicLayer));
    ASSERT_TRUE(static_cast<bool>(now.makeMqttServices));
    std::unique_ptr<platform::PermanentMqttServices> services =
        now.makeMqttServices(2, &commandExecutor, false, kModule);
    ASSERT_NE(dynamic_cast<MqttWebServiceExecutor*>(services.get()), nullptr);
    EXPECT_EQ(services->getMqttWebService(1), nullptr);
    services->stopAndJoin();

    platform::installVornaProviders(saved);
    commandExecutor.StopAndJoin();
}

} // namespace

} // namespace mqtt_web_service_test
