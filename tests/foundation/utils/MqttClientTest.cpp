// The MQTT client against a real mosquitto broker on loopback (tests/support/MosquittoBroker).
#include "foundation/utils/MqttClient.h"

#include "foundation/base/Status.h"
#include "foundation/base/Time.h"
#include "foundation/utils/Event.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/MosquittoBroker.h"
#include "support/MosquittoLibrary.h"
#include "support/SilentTcpServer.h"
#include "support/Thrown.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <future>
#include <mosquitto.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace mqtt_client_test {

namespace {

using tolmtest::Thrown;

using tolmtest::MosquittoBroker;
using UtilsCpp::IOException;
using UtilsCpp::MqttClient;
using State = UtilsCpp::MqttClient::State;
using MsgType = UtilsCpp::MqttClient::MsgType;

constexpr int kModule = 22;
constexpr int kKeepAlive = 30;

// The library's initialisation is the process's job; this test program is the process.
const auto* const s_library = testing::AddGlobalTestEnvironment(new tolmtest::MosquittoLibrary);

// The messages a listener received, for a test thread to wait on.
class Inbox {
public:
    std::function<void(const mosquitto_message*)> listener() {
        return [this](const mosquitto_message* m) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->qos});
            m_cond.notify_all();
        };
    }
    struct Message {
        std::string topic;
        std::string payload;
        int qos;
    };
    // Waits until `count` messages arrived (bounded); all received so far.
    std::vector<Message> waitFor(size_t count, unsigned timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Message> m_messages;
};

// A client that speaks MQTT 3.1.1, as the remote link configures it.
class TestClient : public MqttClient {
public:
    TestClient() : MqttClient(kModule) {
        int version = MQTT_PROTOCOL_V311;
        opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
    }
    ~TestClient() override { Disconnect(); }
    State state() { return DisconnectIfNecessary().second; }
};

uint32_t Since(uint32_t start) {
    return U_TickElapsed(start, U_GetTickCount());
}

void PublishText(MqttClient& c, const char* topic, const std::string& text, int qos) {
    c.Publish(topic, static_cast<int>(text.size()), text.data(), qos, false);
}

// The thread ids of this process.
// Whether the thread is one of the network threads the process keeps, waiting for its next loop
// (in its futex wait, not in a loop's poll or connect).
bool IdleNetworkThread(const std::string& tid) {
    const std::string task = "/proc/self/task/" + tid;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    std::ifstream syscall(task + "/syscall");
    long number = -1;
    return name == "MqttNetwork" && syscall >> number && number == SYS_futex;
}

// The process's threads, but for the network threads kept idle between two loops: a loop that
// runs shows here, one that has ended does not.
std::set<std::string> Threads() {
    std::set<std::string> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && !IdleNetworkThread(entry->d_name))
                ids.insert(entry->d_name);
        closedir(dir);
    }
    return ids;
}

TEST(MqttCodesTest, MappingsAndTexts) {
    EXPECT_EQ(UtilsCpp::MosquittoCodeToFResult(0), 0);
    errno = EPIPE;
    EXPECT_EQ(UtilsCpp::MosquittoCodeToFResult(MOSQ_ERR_ERRNO), EPIPE);
    EXPECT_EQ(UtilsCpp::MosquittoCodeToFResult(MOSQ_ERR_NO_CONN), 117004);
    EXPECT_EQ(UtilsCpp::MosquittoConnectionCodeToFResult(0), 0);
    EXPECT_EQ(UtilsCpp::MosquittoConnectionCodeToFResult(5), 117205);

    EXPECT_STREQ(UtilsCpp::MosquittoStrError(117004), mosqpp::strerror(4));
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(117050), mosqpp::strerror(50));
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(117150), "");
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(117128), "Subscribtion failed");
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(117205), mosqpp::connack_string(5));
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(EPIPE), "");
    tolmtest::AssertCapture asserts;
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(0), "");
    EXPECT_EQ(asserts.count(), 1u);

    EXPECT_EQ(MqttClient::ToString(State::CONNECTION_LOST), "Connection lost");
    EXPECT_EQ(MqttClient::ToString(State::NOMINAL), "Nominal");
    EXPECT_EQ(MqttClient::ToString(static_cast<State>(5)), "");
    EXPECT_EQ(MqttClient::ToString(MsgType::SUBSCRIBE), "Subscribe");
    EXPECT_EQ(MqttClient::ToString(MsgType::UNSUBSCRIBE), "Unsubscribe");
    EXPECT_EQ(MqttClient::ToString(static_cast<MsgType>(3)), "");
}

TEST(MqttWaitQuietlyTest, ReadyTimeoutAndInvalidFutures) {
    std::promise<int> p;
    std::future<int> f = p.get_future();
    uint32_t start = U_GetTickCount();
    EXPECT_FALSE(UtilsCpp::WaitQuietly(f, 200));
    EXPECT_GE(Since(start), 200u);

    std::thread setter([&] {
        U_Sleep(100);
        p.set_value(3);
    });
    EXPECT_TRUE(UtilsCpp::WaitQuietly(f, 0xFFFFFFFFu));
    setter.join();
    EXPECT_EQ(f.get(), 3);

    tolmtest::AssertCapture asserts;
    EXPECT_FALSE(UtilsCpp::WaitQuietly(f, 1000)); // no shared state any more
    EXPECT_EQ(asserts.count(), 1u);
    std::future<int> deferred = std::async(std::launch::deferred, [] { return 1; });
    EXPECT_FALSE(UtilsCpp::WaitQuietly(deferred, 10));
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("err == stdxx::future_status::ready || err == stdxx::future_status::timeout"),
              std::string::npos);
}

TEST(MqttPayloadForLogTest, SecretsAreMaskedAndBytesMadePrintable) {
    struct Case {
        std::string payload;
        std::string expected;
    } cases[] = {
        {R"({"method":"setPassword","params":{"password":"s3cr3t","pin":1234}})",
         R"({"method":"setPassword","params":{"password":"***","pin":***}})"},
        {R"({"Key" : {"a":"b","c":[1,2]}, "x": 1})", R"({"Key" : ***, "x": 1})"},
        {R"({"passwd":"a\"b}c","user":"u"})", R"({"passwd":"***","user":"u"})"},
        {R"({"type":"key","keys":"visible"})", R"({"type":"key","keys":"visible"})"},
        {"user=admin&password=abc&PIN=0000", "user=admin&password=***&PIN=***"},
        {R"({"rpcName":"vorna.apn","parameters":["internet","user","pw"],"callerId":"7"})",
         R"({"rpcName":"vorna.apn","parameters":***,"callerId":"7"})"},
        {R"({"password": "never closed)", R"({"password": "***")"},
        {std::string("a\x01\x00z\n", 5), "a..z."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtilsCpp::Internal::MqttPayloadForLog(c.payload.data(), static_cast<int>(c.payload.size())),
                  c.expected)
            << c.payload;
    std::string big(3000, 'a');
    EXPECT_EQ(UtilsCpp::Internal::MqttPayloadForLog(big.data(), 3000), std::string(1024, 'a') + "...");
    EXPECT_EQ(UtilsCpp::Internal::MqttPayloadForLog(nullptr, 0), "");
}

TEST(MqttResultStoreTest, FirstOutcomeStandsAndCleaningExpectsTheEntry) {
    MqttClient c(kModule);
    tolmtest::AssertCapture asserts;
    c.SetMsgResultOnAck(5, 0); // an acknowledgement before its registration
    c.SetMsgResultOnAck(5, 117207);
    ASSERT_EQ(asserts.count(), 1u);
    c.SetAllMsgResults(EWCANCELED); // skips the entry already set, quietly
    EXPECT_EQ(asserts.count(), 1u);
    c.CleanMsgResults(5, 100000);
    EXPECT_EQ(asserts.count(), 1u);
    c.CleanMsgResults(5, 100000);
    ASSERT_EQ(asserts.count(), 2u);
    EXPECT_NE(asserts.messages()[1].find("nb == 1"), std::string::npos);
}

TEST(MqttClientTest, RefusesOperationsOutsideTheirState) {
    TestClient c;
    auto e = Thrown<UtilsCpp::InvalidStateException>([&] { PublishText(c, "t", "x", 0); });
    EXPECT_EQ(e.GetCode(), EWSTATE);
    EXPECT_NE(std::string(e.what()).find("Thrown in SendMsgAsync()"), std::string::npos) << e.what();
    EXPECT_THROW(c.Subscribre("t", 0), UtilsCpp::InvalidStateException);
    EXPECT_EQ(c.Disconnect(), EWSTATE);
}

TEST(MqttClientTest, ConnectSubscribePublishAndReceive) {
    MosquittoBroker broker;
    TestClient c;
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Connect(broker.host(), broker.port(), kKeepAlive);

    auto again = Thrown<UtilsCpp::InvalidStateException>([&] { c.Connect(broker.host(), broker.port(), kKeepAlive); });
    EXPECT_NE(std::string(again.what()).find("Thrown in ConnectAsync()"), std::string::npos);

    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(getsockopt(c.socket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    EXPECT_EQ(nodelay, 1) << "publications one by one would wait for the broker's delayed ACK";

    c.Subscribre("plant/#", 1);
    PublishText(c, "plant/data", "qos0", 0);
    PublishText(c, "plant/alarm", "qos1", 1);
    auto got = inbox.waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].topic, "plant/data");
    EXPECT_EQ(got[0].payload, "qos0");
    EXPECT_EQ(got[1].topic, "plant/alarm");
    EXPECT_EQ(got[1].payload, "qos1");
    EXPECT_EQ(got[1].qos, 1);

    // Asynchronous publication: the future reports the acknowledgement.
    UtilsCpp::MsgFuture result;
    std::string text = "async";
    c.PublishAsync("plant/async", static_cast<int>(text.size()), text.data(), 1, false, &result);
    MqttClient::FromPublishFutureToException(std::move(result), 5000);
    EXPECT_EQ(inbox.waitFor(3).size(), 3u);

    // The client is reusable after a disconnection.
    auto [code, onEntry] = c.DisconnectIfNecessary();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(onEntry, State::NOMINAL);
    EXPECT_EQ(c.Disconnect(), EWSTATE);
    EXPECT_THROW(PublishText(c, "plant/data", "late", 0), UtilsCpp::InvalidStateException);
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("plant/#", 0);
    PublishText(c, "plant/data", "again", 1);
    auto all = inbox.waitFor(4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].payload, "again");
}

TEST(MqttClientTest, MessageFromAnotherClientReachesTheListenerAndSecretsStayOutOfTheLog) {
    MosquittoBroker broker;
    // Installed before the client's thread starts, which logs through it.
    tolmtest::LogCapture log(kModule);
    TestClient c;
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("cmd/#", 1);

    const std::string command = R"({"method":"setModemPin","params":{"pin":"4321","password":"hunter2"}})";
    broker.publish("cmd/device", command, 1);
    auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topic, "cmd/device");
    EXPECT_EQ(got[0].payload, command) << "the listener gets the payload unchanged";

    bool noticeSeen = false, debugSeen = false;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("4321"), std::string::npos) << line.text;
        if (line.text.find("MqttClient::on_message() from cmd/device : " + std::to_string(command.size()) + " bytes") !=
            std::string::npos) {
            EXPECT_EQ(line.level, U_LOG_NOTICE);
            noticeSeen = true;
        }
        if (line.text.find(R"('{"method":"setModemPin","params":{"pin":"***","password":"***"}}')") !=
            std::string::npos) {
            EXPECT_EQ(line.level, U_LOG_DEBUG);
            debugSeen = true;
        }
    }
    EXPECT_TRUE(noticeSeen);
    EXPECT_TRUE(debugSeen);
}

TEST(MqttClientTest, ListenerExceptionsAreLoggedAndSwallowed) {
    MosquittoBroker broker;
    TestClient c;
    tolmtest::LogCapture log(kModule);
    std::promise<void> called;
    c.AddMessageListener([&](const mosquitto_message*) {
        called.set_value();
        throw UtilsCpp::MalformedDataException("bad command");
    });
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("cmd", 0);
    PublishText(c, "cmd", "x", 0);
    ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    PublishText(c, "cmd", "y", 1); // the client still works
    (void)tolmtest::WaitFor([&] { return log.contains("Exception invoking quietly : "); }, 30000);
    EXPECT_TRUE(log.contains("Exception invoking quietly : [MalformedDataException] <30050> bad command"));
}

TEST(MqttClientTest, WrongPasswordIsRefusedBeforeTheTimeLimit) {
    MosquittoBroker::Options options;
    options.users = {{"gateway", "right-one"}};
    MosquittoBroker broker(options);
    TestClient c;
    c.SetTimeoutMs(10000);
    c.username_pw_set("gateway", "wrong-one");
    uint32_t start = U_GetTickCount();
    auto e = Thrown<IOException>([&] { c.Connect(broker.host(), broker.port(), kKeepAlive); });
    EXPECT_LT(Since(start), 5000u);
    EXPECT_NE(std::string(e.what()).find("Connect failure"), std::string::npos) << e.what();
    EXPECT_EQ(e.GetCode(), 117205) << e.what(); // not authorised
    EXPECT_EQ(c.state(), State::STOPPED);

    c.username_pw_set("gateway", "right-one");
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    PublishText(c, "any", "in", 1);
}

TEST(MqttClientTest, SubscriptionRefusedByTheBroker) {
    MosquittoBroker::Options options;
    options.subscribePatterns = {"allowed/#"};
    MosquittoBroker broker(options);
    TestClient c;
    c.Connect(broker.host(), broker.port(), kKeepAlive);

    auto e = Thrown<IOException>([&] { c.Subscribre("secret/#", 1); });
    EXPECT_EQ(e.GetCode(), 117128);
    EXPECT_STREQ(e.GetMessage(), "Subscribe failure");
    EXPECT_STREQ(UtilsCpp::MosquittoStrError(e.GetCode()), "Subscribtion failed");

    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Subscribre("allowed/#", 1);
    PublishText(c, "allowed/x", "ok", 1);
    EXPECT_EQ(inbox.waitFor(1).size(), 1u);
}

// The broker's ACL file decides what a user may read and write.
TEST(MqttClientTest, AclFileLimitsWhatTheUserReads) {
    MosquittoBroker::Options options;
    MosquittoBroker::User gateway{"gateway", "pw"};
    MosquittoBroker::User server{"server", "pw2"};
    options.users = {gateway, server};
    options.acl = "user gateway\ntopic read allowed/#\n\nuser server\ntopic write #\n";
    MosquittoBroker broker(options);
    TestClient c;
    c.username_pw_set("gateway", "pw");
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("#", 1);

    broker.publish("secret/x", "not for the gateway", 1, &server);
    broker.publish("allowed/x", "for the gateway", 1, &server);
    auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topic, "allowed/x");
    EXPECT_EQ(inbox.waitFor(2, 300).size(), 1u);
}

TEST(MqttClientTest, BrokerKilledWhileConnected) {
    MosquittoBroker broker;
    TestClient c;
    std::promise<int> lostCode;
    tolmtest::LogCapture log(kModule);
    c.AddDisconnectionListener([](int) { throw std::runtime_error("first listener fails"); });
    c.AddDisconnectionListener([&](int rc) { lostCode.set_value(rc); });
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("x", 1);

    // A publication that the frozen broker never acknowledges, pending when it dies.
    broker.freeze();
    auto pending = std::async(std::launch::async, [&] {
        try {
            PublishText(c, "x", "lost", 1);
            return 0;
        } catch (const IOException& e) {
            return e.GetCode();
        }
    });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return c.MsgResultsCount() == 1; }, 30000));
    broker.kill();

    auto lost = lostCode.get_future();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    int rc = lost.get();
    EXPECT_NE(rc, 0);
    EXPECT_EQ(pending.get(), 117200 + rc) << "the pending publication fails with the lost-connection code";
    EXPECT_TRUE(log.contains("Exception from listener : first listener fails"));
    EXPECT_THROW(PublishText(c, "x", "after", 0), UtilsCpp::InvalidStateException);

    // The owner reconnects once the broker is back.
    EXPECT_EQ(c.DisconnectIfNecessary().second, State::CONNECTION_LOST);
    broker.restart();
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    PublishText(c, "x", "back", 1);
}

TEST(MqttClientTest, DisconnectCancelsAPendingPublication) {
    MosquittoBroker broker;
    TestClient c;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    broker.freeze();
    auto pending = std::async(std::launch::async, [&] {
        try {
            PublishText(c, "x", "never acknowledged", 1);
            return 0;
        } catch (const IOException& e) {
            return e.GetCode();
        }
    });
    ASSERT_TRUE(tolmtest::WaitFor([&] { return c.MsgResultsCount() == 1; }, 30000));
    EXPECT_EQ(c.Disconnect(), 0);
    EXPECT_EQ(pending.get(), EWCANCELED);
    broker.thaw();
}

TEST(MqttClientTest, PublishWaitsForItsAcknowledgementWithinTheLimit) {
    MosquittoBroker broker;
    TestClient c;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.SetTimeoutMs(500);
    broker.freeze();
    uint32_t start = U_GetTickCount();
    auto e = Thrown<UtilsCpp::TimeoutException>([&] { PublishText(c, "x", "slow", 1); });
    EXPECT_GE(Since(start), 500u);
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_STREQ(e.GetMessage(), "Publish timeout");

    // An asynchronous publication whose entry outlives the limit is dropped by the next
    // publication; its future then reports the broken promise.
    UtilsCpp::MsgFuture old;
    std::string text = "async";
    c.PublishAsync("x", static_cast<int>(text.size()), text.data(), 1, false, &old);
    U_Sleep(700);
    PublishText(c, "x", "qos0 needs no answer", 0);
    EXPECT_THROW(MqttClient::FromPublishFutureToException(std::move(old), 1000), std::future_error);
    broker.thaw();
}

// Each thread waits for its own publications one by one; a wait that ran out leaves nothing
// behind that the thread's next wait would take for an outcome (an earlier one, or a broken promise).
TEST(MqttClientTest, OneByOneFromSeveralThreadsAndAgainAfterATimeout) {
    MosquittoBroker broker;
    TestClient c;
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("load/#", 1);
    constexpr int kThreads = 3;
    constexpr int kEach = 30;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string topic = "load/" + std::to_string(t);
            for (int i = 0; i < kEach; ++i) {
                try {
                    PublishText(c, topic.c_str(), std::to_string(i), i % 2);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(inbox.waitFor(kThreads * kEach).size(), static_cast<size_t>(kThreads * kEach));

    c.SetTimeoutMs(300);
    broker.freeze();
    for (int round = 0; round < 2; ++round) {
        uint32_t start = U_GetTickCount();
        auto e = Thrown<UtilsCpp::TimeoutException>([&] { PublishText(c, "load/slow", "unanswered", 1); });
        EXPECT_GE(Since(start), 300u);
        EXPECT_STREQ(e.GetMessage(), "Publish timeout");
    }
    broker.thaw();
    c.SetTimeoutMs(10000);
    PublishText(c, "load/again", "answered", 1);
    auto got = inbox.waitFor(kThreads * kEach + 3);
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach + 3));
    EXPECT_EQ(got.back().payload, "answered");
}

// Counts the outcomes the library reports, after the client has handled them.
class CountingClient : public TestClient {
public:
    // Stopped here, before this class is gone: the network thread calls on_publish.
    ~CountingClient() override { Disconnect(); }
    void on_publish(int mid) override {
        TestClient::on_publish(mid);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_published;
        m_cond.notify_all();
    }
    bool waitPublished(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_published >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_published = 0;
};

TEST(MqttClientTest, PublicationsWithoutAFutureLeaveNoEntryBehind) {
    MosquittoBroker broker;
    CountingClient c;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    std::string text = "fire and forget";
    std::vector<int> mids;
    for (int qos : {0, 1}) {
        int mid = -1;
        c.SendMsgAsync(MsgType::PUBLISH, &mid, "x", static_cast<int>(text.size()), text.data(), qos, false, nullptr);
        mids.push_back(mid);
    }
    ASSERT_TRUE(c.waitPublished(2));
    tolmtest::AssertCapture asserts;
    for (int mid : mids)
        c.CleanMsgResults(mid, 100000);
    ASSERT_EQ(asserts.count(), mids.size());
    EXPECT_NE(asserts.messages()[0].find("nb == 1"), std::string::npos);

    // With a future, the outcome is kept for it, whichever comes first.
    UtilsCpp::MsgFuture result;
    c.PublishAsync("x", static_cast<int>(text.size()), text.data(), 0, false, &result);
    MqttClient::FromPublishFutureToException(std::move(result), 5000);
}

// The library numbers its messages on 16 bits (1 to 65535), and the store may still hold an outcome
// of an earlier message of a number when the number comes again within the time limit: the new
// message waits for its own outcome, whichever of the two the store sees first.
TEST(MqttClientTest, ReusedIdentifierWaitsForItsOwnOutcome) {
    MosquittoBroker broker;
    CountingClient c;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    std::string text = "numbered";
    int mid = -1;
    UtilsCpp::MsgFuture first;
    c.SendMsgAsync(MsgType::PUBLISH, &mid, "x", static_cast<int>(text.size()), text.data(), 1, false, &first);
    MqttClient::FromPublishFutureToException(std::move(first), 5000);

    tolmtest::AssertCapture asserts;
    c.SetMsgResultOnAck(mid, 117207); // an outcome of that number nobody took
    constexpr int kOthers = 65534;    // the numbers in between
    for (int i = 0; i < kOthers; ++i) {
        int other = -1;
        c.SendMsgAsync(MsgType::PUBLISH, &other, "x", static_cast<int>(text.size()), text.data(), 0, false, nullptr);
    }
    int again = -1;
    UtilsCpp::MsgFuture second;
    c.SendMsgAsync(MsgType::PUBLISH, &again, "x", static_cast<int>(text.size()), text.data(), 1, false, &second);
    ASSERT_EQ(again, mid);
    MqttClient::FromPublishFutureToException(std::move(second), 5000); // the broker's acknowledgement
    ASSERT_TRUE(c.waitPublished(kOthers + 2));
    EXPECT_EQ(asserts.count(), 0u);
}

TEST(MqttClientTest, SilentListenerGivesTheConnectTimeout) {
    tolmtest::SilentTcpServer silent(tolmtest::SilentTcpServer::Accepting::No);
    TestClient c;
    c.SetTimeoutMs(1000);
    uint32_t start = U_GetTickCount();
    auto e = Thrown<UtilsCpp::TimeoutException>([&] { c.Connect("127.0.0.1", silent.port(), kKeepAlive); });
    uint32_t elapsed = Since(start);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 8000u);
    EXPECT_EQ(e.GetCode(), EWTIMEDOUT);
    EXPECT_STREQ(e.GetMessage(), "Connect timeout");
    EXPECT_EQ(c.state(), State::STOPPED);

    MosquittoBroker broker;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    PublishText(c, "x", "fine", 1);
}

// The owner's stop ends an attempt at a broker that never answers, whatever the time limit; the
// client is then stopped and connects again as usual once the scope is gone.
TEST(MqttClientTest, AStopOfTheConnectingThreadEndsTheAttemptAtOnce) {
    tolmtest::SilentTcpServer silent(tolmtest::SilentTcpServer::Accepting::No);
    TestClient c;
    c.SetTimeoutMs(100000);
    UtilsCpp::Event stop(false);
    const uint32_t start = U_GetTickCount();
    {
        const MqttClient::StopScope scope(stop.GetWaitHandle());
        std::thread stopper([&stop] { stop.SignalAll(); });
        auto e = Thrown<UtilsCpp::IOException>([&] { c.Connect("127.0.0.1", silent.port(), 100); });
        stopper.join();
        EXPECT_EQ(e.GetCode(), EWCANCELED);
        EXPECT_STREQ(e.GetMessage(), "Connect stopped");
    }
    EXPECT_LT(Since(start), 5000u);
    EXPECT_EQ(c.state(), State::STOPPED);

    MosquittoBroker broker;
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    PublishText(c, "x", "fine", 1);
}

// A broker lost behind a port that then drops every connection request (a firewall, a dead
// cellular path): the client stays lost and its network loop ends, where the library used to
// reconnect on its own with a blocking connect that held Disconnect for minutes. The owner
// reconnects once the broker answers again.
TEST(MqttClientTest, ABrokerLostBehindASilentPortIsLeftAtOnce) {
    MosquittoBroker broker;
    TestClient c;
    std::promise<int> lostCode;
    c.AddDisconnectionListener([&](int rc) { lostCode.set_value(rc); });
    const std::set<std::string> before = Threads();
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    EXPECT_GT(Threads().size(), before.size()) << "the network loop runs on a thread of its own";

    broker.kill();
    auto dropping = std::make_unique<tolmtest::SilentTcpServer>(tolmtest::SilentTcpServer::Accepting::No,
                                                                static_cast<uint16_t>(broker.port()));
    dropping->fillBacklog();
    auto lost = lostCode.get_future();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(lost.get(), 0);
    // Past the library's reconnection delay (5 s), which a loop still running would reach.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Threads() == before; }, 15000)) << "the loop reconnects by itself";
    EXPECT_THROW(PublishText(c, "x", "while lost", 0), UtilsCpp::InvalidStateException);

    uint32_t start = U_GetTickCount();
    auto [code, onEntry] = c.DisconnectIfNecessary();
    EXPECT_LT(Since(start), 1000u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(onEntry, State::CONNECTION_LOST);

    dropping.reset();
    broker.restart();
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    PublishText(c, "x", "back", 1);
}

// An attempt on a port that drops every connection request ends at its time limit: the
// disconnection that follows does not wait for the kernel to give up the connection (the
// keep-alive, 30 s here, ended the loop before).
TEST(MqttClientTest, AnAttemptOnASilentPortEndsAtItsTimeLimit) {
    tolmtest::SilentTcpServer silent(tolmtest::SilentTcpServer::Accepting::No);
    silent.fillBacklog();
    const std::set<std::string> before = Threads();
    TestClient c;
    c.SetTimeoutMs(1000);
    uint32_t start = U_GetTickCount();
    auto e = Thrown<UtilsCpp::TimeoutException>([&] { c.Connect("127.0.0.1", silent.port(), kKeepAlive); });
    const uint32_t elapsed = Since(start);
    EXPECT_GE(elapsed, 1000u);
    EXPECT_LT(elapsed, 1000u + MqttClient::kLoopStopGraceMs + 1000u);
    EXPECT_STREQ(e.GetMessage(), "Connect timeout");
    EXPECT_EQ(c.state(), State::STOPPED);
    // The loop has returned; its kept thread still takes a moment to reach its idle wait, where a
    // loop left in connect() would stay until the kernel gave the connection up.
    EXPECT_TRUE(tolmtest::WaitFor([&] { return Threads() == before; }, 10000)) << "the loop still runs";
}

// A subscription ended on a session that the broker keeps: nothing more arrives on its topic.
TEST(MqttClientTest, UnsubscribedTopicsDeliverNoMore) {
    MosquittoBroker broker;
    TestClient c;
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.reinitialise("unsubscribing-client", false);
    int version = MQTT_PROTOCOL_V311;
    c.opts_set(MOSQ_OPT_PROTOCOL_VERSION, &version);
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    c.Subscribre("old/ctrl", 1);
    c.Subscribre("new/ctrl", 1);
    c.Unsubscribe("old/ctrl");
    // Reconnected on the same session: the broker kept "new/ctrl" only.
    c.Disconnect();
    c.Connect(broker.host(), broker.port(), kKeepAlive);
    broker.publish("old/ctrl", "stale", 1);
    broker.publish("new/ctrl", "in force", 1);
    auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topic, "new/ctrl");
    EXPECT_EQ(got[0].payload, "in force");

    c.Disconnect();
    EXPECT_THROW(c.Unsubscribe("new/ctrl"), UtilsCpp::InvalidStateException);
}

TEST(MqttClientTest, TlsWithTheTestCa) {
    MosquittoBroker::Options options;
    options.tls = true;
    MosquittoBroker broker(options);
    TestClient c;
    ASSERT_EQ(c.tls_set(broker.caFile().c_str()), MOSQ_ERR_SUCCESS);
    Inbox inbox;
    c.AddMessageListener(inbox.listener());
    c.Connect(broker.host(), broker.tlsPort(), kKeepAlive);
    c.Subscribre("secure/#", 1);
    PublishText(c, "secure/data", "over tls", 1);
    auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "over tls");
    c.Disconnect();

    // A server certificate from another CA is refused. When the library checks it while it
    // connects, ConnectAsync throws its TLS error; when the handshake goes on in the network
    // thread (a busy machine), the library only logs the failure and Connect ends with its limit.
    MosquittoBroker other(options);
    TestClient stranger;
    stranger.SetTimeoutMs(3000);
    ASSERT_EQ(stranger.tls_set(other.caFile().c_str()), MOSQ_ERR_SUCCESS);
    auto e = Thrown<UtilsCpp::ExceptionRoot>([&] { stranger.Connect(broker.host(), broker.tlsPort(), kKeepAlive); });
    EXPECT_TRUE(e.GetCode() == 117000 + MOSQ_ERR_TLS || e.GetCode() == EWTIMEDOUT) << e.what();
    EXPECT_EQ(stranger.state(), State::STOPPED);
}

} // namespace

} // namespace mqtt_client_test
