// The road of one remote request under the remote link's names: a control message read from its
// payload bytes, the reboot and factory reset acted on before any dispatch, the dispatch to the
// fake command set or to a fake script, and the JSON reply the server gets back.
#include "remote/JsonRpc.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/SerializeExecutor.h"
#include "support/FakeCommandServices.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <string>
#include <vector>

namespace json_rpc_test {

namespace {

constexpr int kLogModule = 21;

mosquitto_message Message(std::string& payload, int length) {
    mosquitto_message message{};
    message.topic = const_cast<char*>("ctl");
    message.payload = payload.data();
    message.payloadlen = length;
    return message;
}

// Runs a request as the permanent service does and collects the replies it publishes.
class JsonRpcTest : public ::testing::Test {
protected:
    ~JsonRpcTest() override { executor.StopAndJoin(); }

    // The reply published for the request, "none" when none is due, or the error reply of a
    // request that could not be started.
    void send(const Tolm2_RSI2Mod::SiRpcRequest& request,
              Tolm2_RSI2Mod::CommandOrigin origin = Tolm2_RSI2Mod::CommandOrigin::MQTT) {
        if (Tolm2_RSI2Mod::handleCmdReebootOrFactory(origin, request, false)) {
            replies.add("none");
            return;
        }
        const std::string callerId = request.m_callerId;
        try {
            Tolm2_RSI2Mod::executeRpcRequestAsync(
                origin, request, &executor, [this, callerId](std::future<std::string> result) {
                    auto [status, payload] = Tolm2_RSI2Mod::getStatusAndPayloadFromExecutionResult(result);
                    replies.add(Tolm2_RSI2Mod::formatStandardRpcResult(payload, status, callerId));
                });
        } catch (const std::exception& e) {
            replies.add(Tolm2_RSI2Mod::formatStandardRpcResult(UtilsCpp::GetWebMsg(e), -1, callerId));
        }
    }
    std::string replyTo(const std::string& payload) {
        std::string bytes = payload;
        const size_t before = replies.size();
        send(Tolm2_RSI2Mod::parseStandardRpcRequest(Message(bytes, static_cast<int>(bytes.size()))));
        if (!replies.waitFor(before + 1))
            return "no reply";
        return replies.entries()[before];
    }

    tolmtest::FakeCommandServices services;
    UtilsCpp::SerializeExecutor2 executor{16, "CommandExecutor", kLogModule};
    tolmtest::WaitableLog replies;
};

TEST_F(JsonRpcTest, EachControlMessageGetsItsReply) {
    services.scripts->add("stopped", false);
    struct Case {
        std::string payload;
        std::string reply;
    } cases[] = {
        {R"({"rpcName":"vorna.ok","callerId":"1"})", R"({"callerId":"1","result":"OK"})"},
        {R"({"rpcName":"vorna.list","callerId":"2"})", R"({"callerId":"2","result":["one","two"]})"},
        {R"({"rpcName":"vorna.silent","callerId":"3"})", R"({"callerId":"3","result":null})"},
        {R"({"rpcName":"vorna.number","callerId":"4"})", R"({"callerId":"4","result":42})"},
        {R"({"rpcName":"vorna.echo","parameters":{"a":[1,"x"]},"callerId":"5"})",
         R"({"callerId":"5","result":{"a":[1,"x"]}})"},
        {R"({"rpcName":"vorna.echo"})", R"({"callerId":"","result":"OK"})"},
        {R"({"rpcName":"vorna.fail","callerId":"6"})", R"({"callerId":"6","error":"planted failure"})"},
        {R"({"rpcName":"vorna.nosuch","callerId":"7"})", R"({"callerId":"7","error":"Unknown command : nosuch"})"},
        {R"({"rpcName":"absent.f","callerId":"8"})", R"({"callerId":"8","error":"absent is absent"})"},
        {R"({"rpcName":"stopped.f","callerId":"42"})", R"({"callerId":"42","error":"Script is disabled"})"},
        // Acted on at once and never answered.
        {R"({"rpcName":"vorna.reboot","callerId":"9"})", "none"},
        {R"({"rpcName":"vorna.FACTORY","callerId":"10"})", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyTo(c.payload), c.reply) << c.payload;
    EXPECT_EQ(services.boardActions.entries(), (std::vector<std::string>{"reboot 0 requested by command reboot",
                                                                         "factory 0 requested by command FACTORY"}));
    // Commands ran in arrival order, with the origin of a control message.
    EXPECT_EQ(services.commands.runs.entries(),
              (std::vector<std::string>{"0 ok NONE", "0 list NONE", "0 silent NONE", "0 number NONE",
                                        "0 echo {\"a\":[1,\"x\"]}", "0 echo NONE", "0 fail NONE"}));
}

TEST_F(JsonRpcTest, AScriptFunctionAnswersWhenItsCallEnds) {
    auto script = services.scripts->add("s", true);
    std::string payload = R"({"rpcName":"s.compute","parameters":{"n":2},"callerId":"a"})";
    send(Tolm2_RSI2Mod::parseStandardRpcRequest(Message(payload, static_cast<int>(payload.size()))));
    ASSERT_TRUE(script->scheduled.waitFor(1));
    EXPECT_EQ(script->scheduled.entries().front(), "webService compute");
    EXPECT_EQ(replies.size(), 0u);
    ASSERT_TRUE(script->runPending("webService", R"({"sum":4})"));
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.entries().back(), R"({"callerId":"a","result":{"sum":4}})");

    // A newer call of the same script replaces the pending one, which is still answered.
    send(Tolm2_RSI2Mod::parseStandardRpcRequest(R"({"rpcName":"s.first","callerId":"b"})"));
    send(Tolm2_RSI2Mod::parseStandardRpcRequest(R"({"rpcName":"s.second","callerId":"c"})"));
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.entries().back(), R"({"callerId":"b","error":"Error: superseded"})");
    ASSERT_TRUE(script->runPending("webService", "", "attempt to call a nil value"));
    ASSERT_TRUE(replies.waitFor(3));
    EXPECT_EQ(replies.entries().back(), R"({"callerId":"c","error":"Error: attempt to call a nil value"})");
}

TEST_F(JsonRpcTest, WithoutScriptModuleAScriptFunctionIsNotAllowed) {
    tolmtest::FakeCommandServices noScripts(false);
    EXPECT_EQ(replyTo(R"({"rpcName":"s.f","callerId":"1"})"),
              R"({"callerId":"1","error":"Invoke script method not allowed here"})");
}

TEST_F(JsonRpcTest, TheBlankFormOfAnSmsReachesTheCommandWithItsFlag) {
    for (const auto& request : Tolm2_RSI2Mod::parseSmsRpcRequests("echo=ftp://h/f:u;echo ftp://h/f u"))
        send(request, Tolm2_RSI2Mod::CommandOrigin::SMS);
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(services.commands.flags.entries(), (std::vector<std::string>{"echo 0", "echo 1"}));
    EXPECT_EQ(services.commands.runs.entries(),
              (std::vector<std::string>{"2 echo [\"ftp\",\"//h/f\",\"u\"]", "2 echo [\"ftp://h/f\",\"u\"]"}));
}

TEST_F(JsonRpcTest, AMessageIsReadUpToItsPayloadLengthWithItsOverrides) {
    std::string bytes = R"({"rpcName":"x.y","callerId":"1"}garbage)";
    const int length = static_cast<int>(bytes.find('}') + 1);
    struct Case {
        int length;
        std::string rpcName;
        std::string callerId;
        std::string expected; // script.method#callerId, or the error
    } cases[] = {
        {length, "", "", "x.y#1"},
        {length, "vorna.status", "", "vorna.status#1"},
        {length, "", "req-7", "x.y#req-7"},
        {length, "methodOnly", "", "Received message malformed : invalid rpcName methodOnly"},
        {length - 1, "", "", "malformed"},
        {0, "vorna.status", "", "malformed"},
        {-5, "", "", "malformed"},
    };
    for (const auto& c : cases) {
        auto message = Message(bytes, c.length);
        std::string got;
        try {
            auto request = Tolm2_RSI2Mod::parseStandardRpcRequest(message, c.rpcName, c.callerId);
            got = request.m_scriptName + "." + request.m_methodName + "#" + request.m_callerId;
        } catch (const UtilsCpp::MalformedDataException& e) {
            got = UtilsCpp::GetWebMsg(e);
            if (c.expected == "malformed" && got.rfind("Received message malformed : ", 0) == 0)
                got = "malformed";
        }
        EXPECT_EQ(got, c.expected) << c.length << " " << c.rpcName;
    }
    mosquitto_message empty{};
    EXPECT_THROW(Tolm2_RSI2Mod::parseStandardRpcRequest(empty), UtilsCpp::MalformedDataException);
}

} // namespace

} // namespace json_rpc_test
