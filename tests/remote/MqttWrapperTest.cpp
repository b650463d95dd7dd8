// The MQTT connection of a server against a real mosquitto broker on loopback: plain, with users
// and an ACL, over TLS with the test CA; mosquitto_sub and mosquitto_pub are the far end.
#include "remote/MqttWrapper.h"

#include "foundation/base/BoardRoot.h"
#include "foundation/base/Status.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "settings/ConfigManager.h"
#include "settings/ServerConfig.h"
#include "support/AssertCapture.h"
#include "support/ClientProgram.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/MosquittoLibrary.h"
#include "support/MqttFarEnd.h"
#include "support/RecordingRpcRequests.h"
#include "support/RecordingStatusLog.h"
#include "support/TempDir.h"
#include "support/TextLines.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"
#include "support/WorkingDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mqtt_wrapper_test {

namespace {

using tolmtest::Occurrences;

using Tolm2_RSI2Mod::MqttSecureWrapper;
using Tolm2_RSI2Mod::MqttWrapper;
using Tolm2_RSI2Mod::SiRpcRequest;
using tolmtest::MosquittoBroker;
using tolmtest::TempDir;
using tolmtest::Thrown;
namespace fs = std::filesystem;

const auto* const s_library = testing::AddGlobalTestEnvironment(new tolmtest::MosquittoLibrary);

constexpr int kLogId = 6;

// Every line of the user log, in order.
std::vector<std::string> UserLines(const tolmtest::RecordingStatusLog& status) {
    std::vector<std::string> out;
    for (const auto& line : status.lines())
        out.push_back(line.text);
    return out;
}

bool HasLine(const tolmtest::RecordingStatusLog& status, const std::string& text) {
    for (const auto& line : UserLines(status))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A server record of an MQTT type reaching the broker's plain listener.
std::shared_ptr<rsi::ServerConfig> Settings(const MosquittoBroker& broker, const std::string& type = "mqtt") {
    auto s = std::make_shared<rsi::ServerConfig>(0);
    s->m_serverType = type;
    s->m_interface = "ethernet";
    auto& m = s->m_mqtt;
    m.m_address = broker.host();
    m.m_port = broker.port();
    m.m_clientId = "dev1";
    m.m_timeout = 5;
    m.m_data_topic = "out/data";
    m.m_alarm_topic = "out/alarm";
    m.m_result_topic = "out/result";
    m.m_ctrl_topic = "in/ctrl";
    return s;
}

using FarEnd = tolmtest::MqttFarEnd;

using Requests = tolmtest::RecordingRpcRequests;

// A generic connection whose largest message is small enough to send in a test.
class SmallMessages : public MqttWrapper {
public:
    using MqttWrapper::MqttWrapper;
    size_t getMsgMaxSize() const override { return 1000; }
};

class MqttWrapperTest : public testing::Test {
protected:
    MqttWrapperTest() : m_cwd(m_dir.file("work")) {
        fs::create_directories("data/certificates");
        fs::create_directories("data/config");
    }

    std::shared_ptr<tolmtest::RecordingStatusLog> m_status = std::make_shared<tolmtest::RecordingStatusLog>(kLogId);
    TempDir m_dir;
    tolmtest::WorkingDirectory m_cwd;
};

TEST_F(MqttWrapperTest, DataAlarmResultAndUserMessagesGoToTheirTopics) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/#", m_dir);
    MqttWrapper w(Settings(broker), m_status, 2, kLogId);
    EXPECT_EQ(w.getServerIndex(), 1);
    EXPECT_EQ(&w.getConnectionStatus(), m_status.get());
    ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));

    w.publishData("d1");
    UtilsCpp::MsgFuture alarm;
    w.publishAlarmAsync("a1", &alarm);
    w.publishResult("\"OK\"", 0, "42");
    w.publishResult("Script is disabled", -1, "43");
    w.publish("u1", "out/user");
    w.publish("u2", "");
    w.publishDataAsync("d2", nullptr);
    UtilsCpp::MsgFuture user;
    w.publishAsync("u3", "", &user);

    struct Expected {
        const char* topic;
        const char* payload;
    };
    const std::vector<Expected> expected = {
        {"out/data", "d1"},
        {"out/alarm", "a1"},
        {"out/result", R"({"callerId":"42","result":"OK"})"},
        {"out/result", R"({"callerId":"43","error":"Script is disabled"})"},
        {"out/user", "u1"},
        {"out/data", "u2"},
        {"out/data", "d2"},
        {"out/data", "u3"},
    };
    for (const Expected& e : expected) {
        FarEnd::Message m = far.next();
        EXPECT_EQ(m.topic, e.topic);
        EXPECT_EQ(m.payload, e.payload);
        EXPECT_EQ(m.qos, 1) << "the default data QoS";
    }
    ASSERT_TRUE(UtilsCpp::WaitQuietly(alarm, 10000));
    EXPECT_EQ(alarm.get(), 0);
    ASSERT_TRUE(UtilsCpp::WaitQuietly(user, 10000));
    EXPECT_EQ(user.get(), 0);

    EXPECT_EQ(w.disconnectFrom(), 0);
    EXPECT_TRUE(HasLine(*m_status, "Disconnected"));
    EXPECT_FALSE(HasLine(*m_status, "Connection lost")) << "a disconnection asked for is no loss";
    // The broker keeps the session of the identifier: clean session off, MQTT 3.1.1.
    EXPECT_NE(broker.log().find("as dev1 (p2, c0, k10)"), std::string::npos) << broker.log();
}

// The settings take an IPv6 address bare or in its URL form; the broker is reached either way.
TEST_F(MqttWrapperTest, AnIpv6AddressWithinBracketsReachesTheBroker) {
    MosquittoBroker::Options options;
    options.ipv6Loopback = true;
    MosquittoBroker broker(options);
    FarEnd far(broker, "out/data", m_dir);
    for (const char* address : {"[::1]", "::1"}) {
        SCOPED_TRACE(address);
        auto settings = Settings(broker);
        settings->m_mqtt.m_address = address;
        MqttWrapper w(settings, m_status, 1, kLogId);
        ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
        w.publishData(address);
        EXPECT_EQ(far.next().payload, address);
        w.disconnectFrom();
    }
}

// Publish topics stored by the last release as filters: nothing is sent on them and the caller
// keeps its message, said once in the trace and in the web log of every run; the other topics go
// on. A topic of its own set in the settings takes the messages again.
TEST_F(MqttWrapperTest, AStoredFilterAsPublishTopicSendsNothingOnItAndTheOthersGoOn) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/#", m_dir);
    tolmtest::LogCapture log(kLogId);
    auto stored = Settings(broker);
    stored->m_mqtt.m_data_topic = "out/data/#";
    stored->m_mqtt.m_alarm_topic = "out/+/alarm";
    stored->m_mqtt.m_result_topic = "out/result/+";
    const struct {
        const char* kind;
        const char* topic;
        std::function<void(MqttWrapper&)> publish;
    } cases[] = {
        {"Data", "out/data/#", [](MqttWrapper& w) { w.publishData("d"); }},
        {"Alarm", "out/+/alarm", [](MqttWrapper& w) { w.publishAlarmAsync("a", nullptr); }},
        {"Result", "out/result/+", [](MqttWrapper& w) { w.publishResult("\"OK\"", 0, "1"); }},
    };
    // Two runs, each with its own web log.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto status = std::make_shared<tolmtest::RecordingStatusLog>(kLogId);
        MqttWrapper w(stored, status, 2, kLogId);
        ASSERT_EQ(w.connectTo(), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            const std::string text = MqttWrapper::refusedTopicText(c.kind, c.topic);
            EXPECT_EQ(Thrown<UtilsCpp::InvalidArgumentException>([&] { c.publish(w); }).GetMessage(), text);
            EXPECT_TRUE(HasLine(*status, text));
            size_t said = 0;
            for (const auto& line : log.lines())
                said += line.text.find("[UserLog] " + text) != std::string::npos ? 1 : 0;
            EXPECT_EQ(said, 1u);
        }
        // The others go on: a user's topic, and commands over the control topic.
        w.publish("u", "out/user");
        EXPECT_EQ(far.next().payload, "u");
        EXPECT_EQ(w.subscribeCtrlTopic(), 0);
        w.disconnectFrom();
    }
    EXPECT_EQ(MqttWrapper::refusedTopicText("Data", "out/data/#"),
              "Data topic out/data/# refused: a topic without wildcards expected; the data messages stay on the "
              "board until one is set");
    auto fixed = Settings(broker);
    MqttWrapper w(fixed, m_status, 2, kLogId);
    ASSERT_EQ(w.connectTo(), 0);
    w.publishData("d");
    EXPECT_EQ(far.next().topic, "out/data");
    w.disconnectFrom();
}

TEST_F(MqttWrapperTest, QosAndTimeLimitComeFromTheSettings) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/data", m_dir);
    for (int qos : {0, 1, 2}) {
        SCOPED_TRACE(qos);
        auto settings = Settings(broker);
        settings->m_mqtt.m_data_qos = qos;
        settings->m_mqtt.m_clientId = "q" + std::to_string(qos);
        MqttWrapper w(settings, m_status, 1, kLogId);
        EXPECT_EQ(w.getDataQoS(), static_cast<unsigned>(qos));
        ASSERT_EQ(w.connectTo(), 0);
        w.publishData("qos " + std::to_string(qos));
        FarEnd::Message m = far.next();
        EXPECT_EQ(m.payload, "qos " + std::to_string(qos));
        EXPECT_EQ(m.qos, qos);
        w.disconnectFrom();
    }

    // A QoS the protocol does not have is refused, not sent at another one.
    auto badQos = Settings(broker);
    badQos->m_mqtt.m_data_qos = 3;
    MqttWrapper bad(badQos, m_status, 1, kLogId);
    ASSERT_EQ(bad.connectTo(), 0);
    Thrown<UtilsCpp::ExceptionRoot>([&] { bad.publishData("never"); });
    EXPECT_NE(bad.subscribeCtrlTopic(), 0);
    bad.disconnectFrom();

    // "timeout" is in seconds: a broker that does not answer makes a synchronous publish fail with
    // the time-out of the client, never a silent success.
    auto slow = Settings(broker);
    slow->m_mqtt.m_timeout = 1;
    slow->m_mqtt.m_clientId = "slow";
    MqttWrapper w(slow, m_status, 1, kLogId);
    EXPECT_EQ(w.getTimeoutMs(), 1000u);
    ASSERT_EQ(w.connectTo(), 0);
    broker.freeze();
    auto e = Thrown<UtilsCpp::TimeoutException>([&] { w.publishData("late"); });
    broker.thaw();
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_TRUE(HasLine(*m_status, UtilsCpp::GetWebMsg(e)));
    w.disconnectFrom();

    // A stored time-out of no time at all would fail every wait: the default's serves instead.
    const std::vector<std::pair<int64_t, unsigned>> limits = {
        {30, 30000u}, {0, 30000u}, {-5, 30000u}, {5000000, 0xFFFFFFFEu}};
    for (const auto& [seconds, ms] : limits) {
        auto s = Settings(broker);
        s->m_mqtt.m_timeout = seconds;
        EXPECT_EQ(MqttWrapper(s, nullptr, 1, kLogId).getTimeoutMs(), ms) << seconds;
    }
}

// A keep-alive or a time-out stored by the last release outside what the settings take now costs
// that value alone: the default serves, said once, and the link goes on.
TEST_F(MqttWrapperTest, AStoredKeepAliveOrTimeOutThatCannotServeGivesItsDefault) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/data", m_dir);
    tolmtest::LogCapture log(kLogId);
    const struct {
        int64_t keepAlive;
        int64_t timeout;
        const char* said;
    } cases[] = {
        {1, 5, "stored keepAlive 1 cannot serve: 10 used"},
        {0, 5, "stored keepAlive 0 cannot serve: 10 used"},
        {70000, 5, "stored keepAlive 70000 cannot serve: 10 used"},
        {20, -7, "stored timeout -7 cannot serve: 30 used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto stored = Settings(broker);
        stored->m_mqtt.m_keepAlive = c.keepAlive;
        stored->m_mqtt.m_timeout = c.timeout;
        for (int run = 0; run < 2; ++run) {
            MqttWrapper w(stored, m_status, 1, kLogId);
            ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
            w.publishData(c.said);
            EXPECT_EQ(far.next().payload, c.said);
            w.disconnectFrom();
        }
        size_t said = 0;
        for (const auto& line : log.lines())
            said += line.text.find(c.said) != std::string::npos ? 1 : 0;
        EXPECT_EQ(said, 1u);
    }
    EXPECT_NE(broker.log().find("(p2, c0, k10"), std::string::npos) << broker.log();
}

TEST_F(MqttWrapperTest, ControlMessagesBecomeRequestsAndBadOnesAreDropped) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/result", m_dir);
    // An earlier connection of the same client left a subscription of another topic in the
    // session the broker keeps.
    auto earlier = Settings(broker);
    earlier->m_mqtt.m_ctrl_topic = "in/old";
    MqttWrapper before(earlier, nullptr, 1, kLogId);
    ASSERT_EQ(before.connectTo(), 0);
    ASSERT_EQ(before.subscribeCtrlTopic(), 0);
    before.disconnectFrom();
    auto settings = Settings(broker);
    settings->m_mqtt.m_ctrl_topic = "in/ctrl";
    // The permanent service gives no status: its exchanges log to the system log alone.
    MqttWrapper w(settings, nullptr, 1, kLogId);
    EXPECT_EQ(w.getConnectionStatus().getLogModule(), kLogId);
    Requests requests;
    w.addCtrlMessageListener([&](SiRpcRequest r) { requests.add(std::move(r)); });
    tolmtest::LogCapture log(kLogId);
    tolmtest::AssertCapture asserts;
    ASSERT_EQ(w.connectTo(), 0);
    ASSERT_EQ(w.subscribeCtrlTopic(), 0);

    broker.publish("in/old", R"({"rpcName":"vorna.reboot","callerId":"stale"})", 1);
    broker.publish("in/ctrl", "not json", 1);
    broker.publish("in/ctrl", R"({"rpcName":"a.b.c"})", 1);
    broker.publish("in/ctrl", R"({"rpcName":"vorna.status","callerId":7})", 1);
    broker.publish("in/ctrl", R"({"rpcName":"vorna.apn","parameters":["internet","u","pw"],"callerId":"7"})", 1);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return requests.size() == 1; }));
    auto got = requests.get();
    EXPECT_EQ(got[0].m_scriptName, "vorna");
    EXPECT_EQ(got[0].m_methodName, "apn");
    EXPECT_EQ(got[0].m_callerId, "7");
    ASSERT_TRUE(got[0].m_parameters);
    EXPECT_EQ(got[0].m_parameters->toJson(0), R"(["internet","u","pw"])");
    EXPECT_TRUE(log.contains("Received message malformed : invalid rpcName a.b.c -> ignored"));
    EXPECT_TRUE(log.contains("Received message malformed : callerId non 'string' -> ignored"));
    // Parameters carry passwords: no log line of the connection shows their values.
    EXPECT_TRUE(log.contains("MqttClient::on_message()"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("internet"), std::string::npos) << line.text;
    // What the session still delivers on another topic is no command: dropped with one line.
    EXPECT_TRUE(log.contains("Topic in/old instead of in/ctrl -> ignored"));
    EXPECT_EQ(asserts.count(), 0u) << testing::PrintToString(asserts.messages());

    w.publishResult("\"OK\"", 0, got[0].m_callerId);
    EXPECT_EQ(far.next().payload, R"({"callerId":"7","result":"OK"})");
    w.disconnectFrom();

    // A filter would take what comes on every topic it matches: refused, whatever wrote it.
    for (const char* filter : {"in/#", "#", "+/ctrl", "in/+"}) {
        auto wild = Settings(broker);
        wild->m_mqtt.m_ctrl_topic = filter;
        MqttWrapper f(wild, nullptr, 1, kLogId);
        ASSERT_EQ(f.connectTo(), 0);
        EXPECT_EQ(f.subscribeCtrlTopic(), 30003) << filter;
        EXPECT_TRUE(
            log.contains(std::string("Control topic ") + filter + " refused: a topic without wildcards expected"));
        f.disconnectFrom();
    }
}

TEST_F(MqttWrapperTest, SettingsThatCannotServeAreRefusedWithTheirReason) {
    MosquittoBroker broker;
    FarEnd far(broker, "out/data", m_dir);

    auto noTopics = Settings(broker);
    noTopics->m_mqtt.m_ctrl_topic.clear();
    noTopics->m_mqtt.m_data_topic.clear();
    noTopics->m_mqtt.m_alarm_topic.clear();
    noTopics->m_mqtt.m_result_topic.clear();
    MqttWrapper w(noTopics, m_status, 1, kLogId);
    ASSERT_EQ(w.connectTo(), 0);
    EXPECT_EQ(w.subscribeCtrlTopic(), 30003);
    EXPECT_TRUE(HasLine(*m_status, "subscribeCtrlTopic"));
    struct Case {
        const char* kind;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"Data", [&] { w.publishData("x"); }},
        {"Alarm", [&] { w.publishAlarmAsync("x", nullptr); }},
        {"Result", [&] { w.publishResult("\"OK\"", 0, "1"); }},
        {"User", [&] { w.publish("x", ""); }},
    };
    for (const Case& c : cases) {
        auto e = Thrown<UtilsCpp::InvalidArgumentException>(c.call);
        EXPECT_EQ(std::string(e.GetMessage()), std::string(c.kind) + " topic empty");
        EXPECT_TRUE(HasLine(*m_status, std::string(c.kind) + " topic empty"));
    }
    w.disconnectFrom();

    // The largest message is sent whole; one byte more is refused before it reaches the library.
    EXPECT_EQ(MqttWrapper(Settings(broker), nullptr, 1, kLogId).getMsgMaxSize(), 268435456u);
    auto limited = Settings(broker);
    limited->m_mqtt.m_clientId = "small";
    SmallMessages small(limited, m_status, 1, kLogId);
    ASSERT_EQ(small.connectTo(), 0);
    small.publishData(std::string(1000, 'x'));
    EXPECT_EQ(far.next().length, 1000u);
    auto tooLong = Thrown<UtilsCpp::MalformedDataException>([&] { small.publishData(std::string(1001, 'x')); });
    EXPECT_STREQ(tooLong.GetMessage(), "Data message too long");
    auto tooLongAsync = Thrown<UtilsCpp::MalformedDataException>(
        [&] { small.publishAsync(std::string(1001, 'x'), "out/data", nullptr); });
    EXPECT_STREQ(tooLongAsync.GetMessage(), "User message too long");
    small.disconnectFrom();

    // Ports outside the 16 bits of TCP never wrap onto another one.
    for (int64_t port : {int64_t(0), int64_t(65536), int64_t(4294968179), int64_t(-1)}) {
        auto s = Settings(broker);
        s->m_mqtt.m_port = port;
        MqttWrapper bad(s, m_status, 1, kLogId);
        EXPECT_EQ(bad.connectTo(), 30003) << port;
    }
    // Our two connections are the broker's only sessions that are not clean.
    EXPECT_EQ(Occurrences(broker.log(), "(p2, c0"), 2u) << broker.log();
}

TEST_F(MqttWrapperTest, CredentialsReachTheBrokerAndThePasswordNeverTheLog) {
    MosquittoBroker::Options options;
    options.users = {{"dev", "s3cret-pw"}, {"far", "far-pw"}};
    options.acl = "user dev\ntopic write out/#\ntopic read in/#\nuser far\ntopic read out/#\n";
    MosquittoBroker broker(options);
    FarEnd far(broker, "out/#", m_dir, &options.users[1]);
    tolmtest::LogCapture log(kLogId);

    auto wrong = Settings(broker);
    wrong->m_mqtt.m_login = "dev";
    wrong->m_mqtt.m_password = "guess";
    MqttWrapper refused(wrong, m_status, 1, kLogId);
    EXPECT_NE(refused.connectTo(), 0);
    EXPECT_FALSE(UserLines(*m_status).empty());

    auto right = Settings(broker);
    right->m_mqtt.m_login = "dev";
    right->m_mqtt.m_password = "s3cret-pw";
    MqttWrapper w(right, m_status, 1, kLogId);
    ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    w.publishData("with credentials");
    EXPECT_EQ(far.next().payload, "with credentials");
    w.disconnectFrom();

    EXPECT_TRUE(log.contains("    login dev\n"));
    EXPECT_TRUE(log.contains("    password ********\n"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("s3cret"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("guess"), std::string::npos) << line.text;
    }
    EXPECT_NE(broker.log().find("u'dev'"), std::string::npos);

    // Without a login nor a password no credentials are set: this broker refuses the client.
    MqttWrapper anonymous(Settings(broker), m_status, 1, kLogId);
    log.clear();
    EXPECT_NE(anonymous.connectTo(), 0);
    EXPECT_TRUE(log.contains("    password \n"));
}

TEST_F(MqttWrapperTest, AClientIdIsGeneratedOnceAndKeptInTheSettings) {
    MosquittoBroker broker;
    auto* manager = platform::ConfigManager::getConcreteInstance();
    // The manager is the process's: the tests after this one find the first server's defaults.
    struct RestoreDefaults {
        platform::ConfigManager* manager;
        ~RestoreDefaults() { manager->setServerConfig(0, std::make_shared<rsi::ServerConfig>(0)); }
    } restore{manager};
    auto settings = Settings(broker);
    settings->m_mqtt.m_clientId.clear();
    manager->setServerConfig(0, settings);

    MqttWrapper first(manager->getServerConfig(0), m_status, 1, kLogId);
    ASSERT_EQ(first.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    first.disconnectFrom();
    const std::string id = manager->getServerConfig(0)->m_mqtt.m_clientId;
    ASSERT_EQ(id.size(), 23u) << id;
    EXPECT_EQ(id.rfind("ZVN", 0), 0u);
    EXPECT_EQ(first.getServerConfig()->m_mqtt.m_clientId, id);
    // Kept in the settings file, which was replaced whole.
    std::ifstream file("data/config/config.json");
    std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find(id), std::string::npos);

    // A later connection, even of a wrapper made from the settings of before, uses it.
    MqttWrapper again(manager->getServerConfig(0), m_status, 1, kLogId);
    ASSERT_EQ(again.connectTo(), 0);
    again.disconnectFrom();
    MqttWrapper stale(settings, m_status, 1, kLogId);
    ASSERT_EQ(stale.connectTo(), 0);
    stale.disconnectFrom();
    EXPECT_EQ(manager->getServerConfig(0)->m_mqtt.m_clientId, id);
    EXPECT_EQ(Occurrences(broker.log(), "as " + id + " (p2, c0"), 3u) << broker.log();

    // A keeper that fails is reported; the connection still has its session.
    auto other = Settings(broker);
    other->m_mqtt.m_clientId.clear();
    MqttWrapper unkept(other, m_status, 1, kLogId);
    unkept.setClientIdKeeper(
        [](int, std::shared_ptr<rsi::ServerConfig>) { throw UtilsCpp::InvalidStateException("settings locked"); });
    EXPECT_EQ(unkept.connectTo(), 0);
    unkept.disconnectFrom();
    EXPECT_TRUE(HasLine(*m_status, "Client id not kept in the settings : settings locked"));
}

TEST_F(MqttWrapperTest, BrokerLostMidExchangeIsAFailureNeverASuccess) {
    MosquittoBroker broker;
    MqttWrapper w(Settings(broker), m_status, 1, kLogId);
    ASSERT_EQ(w.connectTo(), 0);
    w.publishData("before");

    // Acknowledgements pending when the broker dies: their futures fail.
    broker.freeze();
    UtilsCpp::MsgFuture pending;
    w.publishDataAsync("in flight", &pending);
    broker.kill();
    ASSERT_TRUE(UtilsCpp::WaitQuietly(pending, 20000));
    EXPECT_NE(pending.get(), 0);
    ASSERT_TRUE(tolmtest::WaitFor([&] { return HasLine(*m_status, "Connection lost"); }));
    Thrown<UtilsCpp::ExceptionRoot>([&] { w.publishData("after"); });

    // Connected again once the broker is back.
    broker.restart();
    FarEnd far(broker, "out/data", m_dir);
    ASSERT_EQ(w.connectTo(), 0);
    w.publishData("back");
    EXPECT_EQ(far.next().payload, "back");
    w.disconnectFrom();
}

// ---- TLS ----------------------------------------------------------------------------------------

class MqttSecureWrapperTest : public MqttWrapperTest {
protected:
    MqttSecureWrapperTest() {
        MosquittoBroker::Options options;
        options.tls = true;
        m_broker = std::make_unique<MosquittoBroker>(options);
        MosquittoBroker::Options otherOptions;
        otherOptions.tls = true;
        m_other = std::make_unique<MosquittoBroker>(otherOptions);
        fs::copy_file(m_broker->caFile(), "data/certificates/ca.pem");
        fs::copy_file(m_other->caFile(), "data/certificates/other-ca.pem");
    }

    std::shared_ptr<rsi::ServerConfig> TlsSettings(const std::string& ca) const {
        auto s = Settings(*m_broker, "mqtts");
        s->m_mqtt.m_port = m_broker->tlsPort();
        s->m_mqtt.m_caCertFile = ca;
        s->m_mqtt.m_timeout = 3;
        return s;
    }

    std::unique_ptr<MosquittoBroker> m_broker;
    std::unique_ptr<MosquittoBroker> m_other;
};

TEST_F(MqttSecureWrapperTest, TrustedBrokersAreReachedOverTls) {
    FarEnd far(*m_broker, "out/data", m_dir);

    MqttSecureWrapper w(TlsSettings("ca.pem"), m_status, 1, kLogId);
    ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    w.publishData("over tls");
    EXPECT_EQ(far.next().payload, "over tls");
    w.disconnectFrom();

    // "insecure" accepts a server certificate of any authority.
    auto insecure = TlsSettings("other-ca.pem");
    insecure->m_mqtt.m_insecure = true;
    insecure->m_mqtt.m_clientId = "insecure";
    MqttSecureWrapper lax(insecure, m_status, 1, kLogId);
    ASSERT_EQ(lax.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    lax.disconnectFrom();

    // Without a CA of its own the client trusts the system's CA directory (hashed names).
    const std::string caDir = MqttSecureWrapper::systemCaDir();
    ASSERT_EQ(caDir, U_BoardRoot() + "/etc/ssl/certs");
    fs::create_directories(caDir);
    auto hash = tolmtest::RunClientProgram("/usr/bin/openssl", {"x509", "-hash", "-noout", "-in", m_broker->caFile()},
                                           "openssl", 10000);
    ASSERT_EQ(hash.exitStatus, 0);
    std::string name = hash.output.substr(0, hash.output.find('\n')) + ".0";
    fs::copy_file(m_broker->caFile(), caDir + "/" + name, fs::copy_options::overwrite_existing);
    auto system = TlsSettings("");
    system->m_mqtt.m_clientId = "system";
    MqttSecureWrapper trusted(system, m_status, 1, kLogId);
    int rc = trusted.connectTo();
    fs::remove(caDir + "/" + name);
    ASSERT_EQ(rc, 0) << testing::PrintToString(UserLines(*m_status));
    trusted.disconnectFrom();
}

TEST_F(MqttSecureWrapperTest, AnyTlsFailureEndsTheAttemptAndNothingGoesInClear) {
    // Each attempt is aimed at the plain listener: a client falling back to plain MQTT would be
    // let in there, and the broker would log it.
    struct Case {
        const char* what;
        std::function<void(rsi::MqttServerConfig&)> set;
    };
    const std::vector<Case> cases = {
        {"an empty CA and no authority in the system directory", [](auto& m) { m.m_caCertFile = ""; }},
        {"a CA file that is missing", [](auto& m) { m.m_caCertFile = "absent.pem"; }},
        {"the CA of another authority", [](auto& m) { m.m_caCertFile = "other-ca.pem"; }},
        {"a TLS version the library does not know", [](auto& m) { m.m_tlsVersion = "tlsv9"; }},
        {"a certificate without its key", [](auto& m) { m.m_certFile = "ca.pem"; }},
        {"a key without its certificate", [](auto& m) { m.m_keyFile = "ca.pem"; }},
        {"a CA name that leaves the folder", [](auto& m) { m.m_caCertFile = "../certificates/ca.pem"; }},
        {"a certificate name with a slash", [](auto& m) { m.m_certFile = "/etc/passwd"; }},
        {"a hidden key name", [](auto& m) { m.m_keyFile = ".key"; }},
        {"a key name that is a parent folder", [](auto& m) { m.m_keyFile = ".."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool plainPort : {true, false}) {
            auto settings = TlsSettings("ca.pem");
            if (plainPort)
                settings->m_mqtt.m_port = m_broker->port();
            c.set(settings->m_mqtt);
            // A failed handshake may only show as a missing answer: the limit stays short, and a
            // client let in late would still be in the broker's log.
            settings->m_mqtt.m_timeout = 1;
            MqttSecureWrapper w(settings, m_status, 1, kLogId);
            EXPECT_NE(w.connectTo(), 0);
            EXPECT_FALSE(UserLines(*m_status).empty());
            w.disconnectFrom();
        }
    }
    EXPECT_EQ(Occurrences(m_broker->log(), "New client connected"), 0u) << m_broker->log();
}

} // namespace

namespace {

// A variant that gives TLS no key of its own, as the token-based cloud services do.
class NoClientKey : public Tolm2_RSI2Mod::MqttSecureWrapper {
public:
    using MqttSecureWrapper::MqttSecureWrapper;
    std::string getKeyFileToConnect() const override { return std::string(); }
};

TEST_F(MqttWrapperTest, AClientCertificateAndItsKeyAuthenticateTheDevice) {
    MosquittoBroker::Options options;
    options.tls = true;
    options.requireClientCertificate = true;
    MosquittoBroker broker(options);
    fs::copy_file(broker.caFile(), "data/certificates/ca.pem");
    broker.makeClientCertificate(fs::absolute("data/certificates").string(), "device");
    FarEnd far(broker, "out/data", m_dir);

    auto settings = [&](const std::string& cert, const std::string& key) {
        auto s = Settings(broker, "mqtts");
        s->m_mqtt.m_port = broker.tlsPort();
        s->m_mqtt.m_caCertFile = "ca.pem";
        s->m_mqtt.m_certFile = cert;
        s->m_mqtt.m_keyFile = key;
        s->m_mqtt.m_timeout = 3;
        return s;
    };
    MqttSecureWrapper w(settings("device.crt", "device.key"), m_status, 1, kLogId);
    ASSERT_EQ(w.connectTo(), 0) << testing::PrintToString(UserLines(*m_status));
    w.publishData("signed device");
    EXPECT_EQ(far.next().payload, "signed device");
    w.disconnectFrom();

    // Without its certificate the device is not let in; a variant without a client key cannot
    // hand the certificate alone to TLS, and does not try without it.
    MqttSecureWrapper anonymous(settings("", ""), m_status, 1, kLogId);
    EXPECT_NE(anonymous.connectTo(), 0);
    anonymous.disconnectFrom();
    NoClientKey keyless(settings("device.crt", "device.key"), m_status, 1, kLogId);
    EXPECT_NE(keyless.connectTo(), 0);
    keyless.disconnectFrom();
    EXPECT_EQ(Occurrences(broker.log(), "as dev1 (p2, c0"), 1u) << broker.log();
}

} // namespace

} // namespace mqtt_wrapper_test
