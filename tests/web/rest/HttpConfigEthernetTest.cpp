/*
 * Exercises the two Ethernet interface records and the gateway ping through HTTP requests to a
 * running board. A change passes the checks, is saved, and is then applied to listeners, whose
 * refusal brings the previous record back; the tests follow this path in the replies, in the saved
 * file and in its change counter. Changes need exclusive hold of the configuration, so contention
 * is tested with a foreign holder and with two requests at once. The ping action is run against a
 * recording stub, against the system's tool, and inside a network namespace with a silent
 * neighbour.
 */
#include "web/rest/HttpConfigEthernet.h"

#include "foundation/json/JsonVal.h"
#include "settings/ConfigListener.h"
#include "support/NetNamespace.h"
#include "support/ToolStub.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_config_ethernet_test {

namespace {

using tolmtest::CurlReply;

constexpr const char* kBusy =
    R"({"attributes":[],"errorMessage":"Failure because a concurrent operation is in progress. Try again..."})";
constexpr const char* kInvalidId = R"({"attributes":[],"errorMessage":"Invalid id"})";
// Replies are compared as whole strings, so the order of the members counts as well as their
// values.
constexpr const char* kDefault0 = R"({"dns1":"","dns2":"","gateway":"","ip":"192.168.1.12","netmask":"255.255.255.0"})";

// Refuses a record whose gateway is the one it is told to refuse, with an error of its own.
class RefusingListener : public platform::ConfigListener<platform::NetworkConfig> {
public:
    explicit RefusingListener(std::string gateway) : m_gateway(std::move(gateway)) {}
    void apply(std::shared_ptr<platform::NetworkConfig> config) override {
        {
            // apply() runs on a request's thread while the test reads applied() from its own. The
            // gateway is noted before the decision, so a refused record appears in the list too.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_applied.push_back(config->m_gateway);
        }
        // The status and the attribute thrown here are what the client is expected to receive. The
        // lock has already been released.
        if (config->m_gateway == m_gateway)
            throw UtilsCpp::RestException("Route refused", 409, {"gateway"});
    }
    std::vector<std::string> applied() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_applied;
    }

private:
    const std::string m_gateway;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_applied;
};

class HttpConfigEthernetTest : public tolmtest::RestBoard {
protected:
    // 0 before the first save.
    static int64_t changeCounter() {
        // No file yet counts as 0. A file without the counter gives -1, so it cannot be mistaken
        // for one that has not been changed.
        const std::string text = devicesJson();
        if (text.empty())
            return 0;
        UtilsCpp::JsonVal file;
        file.parse(text);
        return file.getNumber("cptModified", -1);
    }
};

TEST_F(HttpConfigEthernetTest, EachInterfaceAnswersItsStoredRecordAndOtherIdsAreRefused) {
    CurlReply first = get("/model/ethernet/0");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, kDefault0);
    EXPECT_EQ(get("/model/ethernet/1").body,
              R"({"dns1":"","dns2":"","gateway":"","ip":"192.168.2.12","netmask":"255.255.255.0"})");
    // Out of range, negative, not a number, empty and too large for an integer all get the same
    // reply. PUT is sent with an acceptable body, so it is the id that is refused.
    for (const char* id : {"2", "-1", "abc", "", "99999999999999999999"}) {
        for (const char* method : {"GET", "PUT"}) {
            CurlReply reply = call(method, std::string("/model/ethernet/") + id, R"({"gateway":"192.168.1.1"})");
            EXPECT_EQ(reply.status, 404) << method << " " << id;
            EXPECT_EQ(reply.body, kInvalidId) << method << " " << id;
        }
    }
    CurlReply post = call("POST", "/model/ethernet/0", "{}");
    EXPECT_EQ(post.status, 400);
    EXPECT_NE(post.body.find("Not implemented"), std::string::npos) << post.body;
}

TEST_F(HttpConfigEthernetTest, ChangeKeepsTheMembersNotNamedAndIsStored) {
    const int64_t before = changeCounter();
    // Three kinds of member in one body: gateway is a valid change, ip has the wrong type and
    // keeps its stored value, and unknown is ignored.
    CurlReply changed = call("PUT", "/model/ethernet/0", R"({"gateway":"192.168.1.1","ip":5,"unknown":"x"})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    const std::string expected =
        R"({"dns1":"","dns2":"","gateway":"192.168.1.1","ip":"192.168.1.12","netmask":"255.255.255.0"})";
    EXPECT_EQ(changed.body, expected);
    EXPECT_EQ(get("/model/ethernet/0").body, expected);
    EXPECT_EQ(changeCounter(), before + 1);
    EXPECT_NE(devicesJson().find("192.168.1.1\""), std::string::npos);
    // Checked first because front() on an empty list is undefined.
    ASSERT_FALSE(checker->calls().empty());
    EXPECT_TRUE(checker->calls().front().rest) << "the checks answer REST errors";

    CurlReply same = call("PUT", "/model/ethernet/0", "{}");
    EXPECT_EQ(same.body, expected);
    EXPECT_EQ(changeCounter(), before + 2) << "an empty change is saved again";
    EXPECT_EQ(get("/model/ethernet/1").body.find("192.168.1.1\""), std::string::npos);
}

TEST_F(HttpConfigEthernetTest, RefusalsOfTheChecksChangeNothing) {
    // The checker is told to refuse this address, so the first refusal comes from a check of the
    // address itself.
    checker->refuseIp("192.168.1.50");
    const std::string before = devicesJson();
    CurlReply refused = call("PUT", "/model/ethernet/0", R"({"ip":"192.168.1.50"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"attributes":["ip"],"errorMessage":"IP is invalid : 192.168.1.50"})");
    CurlReply same = call("PUT", "/model/ethernet/0", R"({"ip":"192.168.2.12"})");
    EXPECT_EQ(same.status, 400);
    EXPECT_NE(same.body.find(R"("errorMessage":"IP is already used for the other interface")"), std::string::npos)
        << same.body;
    CurlReply notJson = call("PUT", "/model/ethernet/0", "{not json");
    EXPECT_EQ(notJson.status, 400);
    // The file includes the change counter, so equality also shows that nothing was saved and then
    // put back, unlike a listener's refusal.
    EXPECT_EQ(devicesJson(), before);
    EXPECT_EQ(get("/model/ethernet/0").body, kDefault0);
}

TEST_F(HttpConfigEthernetTest, ListenerRefusalIsAnsweredAndThePreviousRecordComesBack) {
    auto listener = std::make_shared<RefusingListener>("192.168.1.99");
    // Registered for interface 0, the one changed below. It accepts any gateway but the one given
    // to it.
    file().registerNetworkConfigListener(0, listener);
    const int64_t before = changeCounter();
    CurlReply refused = call("PUT", "/model/ethernet/0", R"({"gateway":"192.168.1.99"})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, R"({"attributes":["gateway"],"errorMessage":"Route refused"})");
    EXPECT_EQ(get("/model/ethernet/0").body, kDefault0);
    EXPECT_EQ(devicesJson().find("192.168.1.99"), std::string::npos);
    // Example: from a counter of 3, saving the change makes it 4 and saving the old record back
    // makes it 5.
    EXPECT_EQ(changeCounter(), before + 2) << "saved with the change, then saved back";
    // A single entry means that this listener was not called again with the restored record.
    EXPECT_EQ(listener->applied(), std::vector<std::string>{"192.168.1.99"}) << "the refusing listener only";
    EXPECT_EQ(call("PUT", "/model/ethernet/0", R"({"gateway":"192.168.1.1"})").status, 200)
        << "the borrow was given back";
}

TEST_F(HttpConfigEthernetTest, ChangeMeetingAnotherHolderIsRefusedAtOnce) {
    const std::string before = devicesJson();
    {
        // The hold lasts as long as this object, so the inner block decides when it ends. The same
        // request is refused inside the block and succeeds after it.
        auto held = file().preemptToChangeConfig("test holder", 0);
        CurlReply reply = call("PUT", "/model/ethernet/1", R"({"dns1":"9.9.9.9"})");
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, kBusy);
        EXPECT_EQ(devicesJson(), before);
    }
    EXPECT_EQ(call("PUT", "/model/ethernet/1", R"({"dns1":"9.9.9.9"})").status, 200);
}

TEST_F(HttpConfigEthernetTest, ConcurrentChangesOfOneInterfaceBothTakeEffect) {
    // The values differ in each round, so one left from an earlier round cannot pass for the new
    // one. Several rounds give the two requests more chances to overlap.
    for (int round = 0; round < 5; ++round) {
        const std::string dns1 = "9.9.9." + std::to_string(round);
        const std::string dns2 = "8.8.8." + std::to_string(round);
        CurlReply first, second;
        // Each request names one member and keeps the other as stored. If both read the record
        // before either wrote it, the later save would undo the earlier one. Both must also answer
        // 200, so two requests meeting each other are not answered as busy.
        std::thread one([&] { first = call("PUT", "/model/ethernet/0", R"({"dns1":")" + dns1 + R"("})"); });
        std::thread two([&] { second = call("PUT", "/model/ethernet/0", R"({"dns2":")" + dns2 + R"("})"); });
        one.join();
        two.join();
        EXPECT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(second.status, 200) << second.body;
        const std::string stored = get("/model/ethernet/0").body;
        EXPECT_NE(stored.find(R"("dns1":")" + dns1 + "\""), std::string::npos) << stored;
        EXPECT_NE(stored.find(R"("dns2":")" + dns2 + "\""), std::string::npos) << stored;
    }
}

// The ping tool is a recording stub: a gateway that is no IPv4 address never reaches it.
class HttpActionEthernetStubTest : public HttpConfigEthernetTest {
protected:
    tolmtest::ToolStub ping{sandbox, "/bin/ping"};
};

TEST_F(HttpActionEthernetStubTest, GatewayThatIsNoAddressAnswersNoGatewayAndRunsNothing) {
    for (const char* gateway : {"", "1.2.3.4; reboot", "1.2.3", "256.1.1.1", "-c 9 127.0.0.1", "::1"}) {
        // Writes into the live record itself, past the checks that a PUT would go through. The
        // action must therefore judge the stored gateway again before using it.
        file().getNetworkConfig(1)->m_gateway = gateway; // stored as a damaged file would hold it
        for (const char* method : {"GET", "POST"}) {
            // The body offers an address that could be pinged; the reply shows that it is ignored
            // and that the stored gateway counts.
            CurlReply reply = call(method, "/actions/ethernet/1", "{\"gateway\":\"127.0.0.1\"}");
            EXPECT_EQ(reply.status, 200) << gateway;
            EXPECT_EQ(reply.body, R"({"gateway":"","result":"No gateway"})") << gateway;
        }
    }
    // Covers all twelve calls above. ::1 is a valid address, but not an IPv4 one, and is turned
    // away with the rest.
    EXPECT_TRUE(ping.Lines().empty());
    for (const char* id : {"2", "-1", "abc"}) {
        CurlReply reply = get(std::string("/actions/ethernet/") + id);
        EXPECT_EQ(reply.status, 404) << id;
        EXPECT_EQ(reply.body, kInvalidId) << id;
    }
}

TEST_F(HttpActionEthernetStubTest, OnePacketWithTheFiveSecondWait) {
    ASSERT_EQ(call("PUT", "/model/ethernet/0", R"({"gateway":"127.0.0.1"})").status, 200);
    CurlReply reply = call("POST", "/actions/ethernet/0");
    EXPECT_EQ(reply.body, R"({"gateway":"127.0.0.1","result":"ok"})");
    // The arguments are compared in full, so a second packet, another wait or an added option
    // would fail here. Both the count and the wait bound how long a request can be held.
    EXPECT_EQ(ping.Lines(), (std::vector<std::string>{"-n -q -c 1 -W 5 127.0.0.1"}));
    // The stub now exits with 2; the client sees the same text as for a host that does not answer.
    ping.SetStatus(2);
    EXPECT_EQ(get("/actions/ethernet/0").body, R"({"gateway":"127.0.0.1","result":"Destination Host Unreachable"})")
        << "any failure of the tool";
}

// The system's ping tool itself, linked into the board.
class HttpActionEthernetTest : public HttpConfigEthernetTest {
protected:
    // The action runs /bin/ping inside the sandbox, so the real program has to be linked there
    // before the first request.
    HttpActionEthernetTest() { tolmtest::LinkIntoSandbox(sandbox, "/bin/ping", PingProgram()); }

public:
    // Systems differ in where ping lives: /usr/bin is taken if it is executable there, otherwise
    // /bin.
    static std::string PingProgram() { return access("/usr/bin/ping", X_OK) == 0 ? "/usr/bin/ping" : "/bin/ping"; }
};

TEST_F(HttpActionEthernetTest, AnsweringGatewayIsOk) {
    ASSERT_EQ(call("PUT", "/model/ethernet/0", R"({"gateway":"127.0.0.1"})").status, 200);
    CurlReply reply = get("/actions/ethernet/0");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"gateway":"127.0.0.1","result":"ok"})");
}

// The board, server and client all inside a network namespace of their own, so that the
// unanswered echo never leaves it: lo up and a link 10.9.9.1/24 whose 10.9.9.2 is silent.
class NamespacedBoard : public HttpActionEthernetTest {
public:
    // GoogleTest leaves TestBody pure virtual. An empty one lets the fixture be created as an
    // ordinary object, without a test of its own.
    void TestBody() override {}
    using HttpActionEthernetTest::call;
};

// Not a fixture test, because a fixture would build the board before the body runs, and so outside
// the namespace.
TEST(HttpActionEthernetNamespaceTest, SilentGatewayIsUnreachable) {
    if (!tolmtest::NetNamespaceAllowed())
        GTEST_SKIP() << "no network namespaces here";
    tolmtest::RunInNetNamespace([&](const std::string& netns) {
        // No one answers for 10.9.9.2.
        const tolmtest::SilentGateway gateway = tolmtest::AddSilentGateway(netns);
        // A kernel that offers neither kind of link is a reason to skip; any other failure to make
        // the link fails the test below.
        if (gateway == tolmtest::SilentGateway::NoLinkKind)
            GTEST_SKIP() << "neither dummy nor veth links in this kernel";
        ASSERT_EQ(gateway, tolmtest::SilentGateway::Made);
        // Created after the link is up, so that the server and the ping it starts both belong to
        // this namespace.
        NamespacedBoard board;
        // The interface takes the link's own address, which puts the gateway in the same /24 and
        // makes it a direct neighbour.
        CurlReply set = board.call("PUT", "/model/ethernet/1", R"({"ip":"10.9.9.1","gateway":"10.9.9.2"})");
        ASSERT_EQ(set.status, 200) << set.body;
        // The action itself succeeds with 200; that the gateway is silent is told in the result
        // text.
        CurlReply reply = board.call("GET", "/actions/ethernet/1");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"gateway":"10.9.9.2","result":"Destination Host Unreachable"})");
    });
}

} // namespace

} // namespace http_config_ethernet_test
