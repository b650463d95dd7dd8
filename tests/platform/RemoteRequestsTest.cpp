// The remote requests as texts: SMS-like texts and command files read into requests, replies
// formatted for a command file, the masking of parameters for the log, the waiting on a reply and
// the built-in reboot and factory reset.
#include "platform/RemoteRequests.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/FakeCommandServices.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "script.method[params]" per request, params as compact JSON or "-".
std::string Describe(const std::vector<platform::SiRpcRequest>& requests) {
    std::string out;
    for (const auto& r : requests) {
        if (!out.empty())
            out += " ";
        out += r.m_scriptName + "." + r.m_methodName + (r.hasParameters() ? r.m_parameters->toJson(0) : "-");
        if (!r.m_callerId.empty())
            out += "#" + r.m_callerId;
    }
    return out;
}

TEST(RemoteRequestsTest, SmsTextsBecomeRequestsInTheirOrder) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"status", "vorna.status-"},
        {"  status ; ", "vorna.status-"},
        {"apn=internet:user:secret", "vorna.apn[\"internet\",\"user\",\"secret\"]"},
        {"apn internet  user\tsecret", "vorna.apn[\"internet\",\"user\",\"secret\"]"},
        {"ftp=a b:c", "vorna.ftp[\"a b\",\"c\"]"},
        {"apn=::", "vorna.apn[\"\",\"\",\"\"]"},
        {"myscript.run=1;status;REBOOT", "myscript.run[\"1\"] vorna.status- vorna.REBOOT-"},
        {"x.y z", "x.y[\"z\"]"},
        {"status;;ping", "vorna.status- vorna.ping-"},
    };
    for (const auto& c : cases) {
        std::vector<platform::SiRpcRequest> requests;
        ASSERT_NO_THROW(requests = platform::parseSmsRpcRequests(c.text)) << c.text;
        EXPECT_EQ(Describe(requests), c.expected) << c.text;
        for (const auto& r : requests)
            EXPECT_EQ(r.isCommand(), r.m_scriptName == "vorna");
    }
}

TEST(RemoteRequestsTest, MalformedSmsTextsThrowAReadableMessage) {
    const std::string cases[] = {
        "", " ; ;", "a.b.c", ".run", "script.", "st\x01tus", "na-me=1", "=1", std::string("st\0a", 4), "\xff\xfe"};
    for (const auto& text : cases) {
        try {
            platform::parseSmsRpcRequests(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const UtilsCpp::MalformedDataException& e) {
            std::string message = UtilsCpp::GetWebMsg(e);
            EXPECT_EQ(message.rfind("Received message malformed : ", 0), 0u) << message;
            for (char ch : message)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "unprintable byte in the answer for " << text;
        }
    }
}

TEST(RemoteRequestsTest, CommandFilesAreReadAsAnArrayOrOneObject) {
    tolmtest::TempDir dir;
    struct Case {
        std::string content;
        std::string expected; // empty: refused, with `error` in the message
        std::string error;
    } cases[] = {
        {R"([{"rpcName":"vorna.echo","parameters":["x"],"callerId":"1"},{"rpcName":"nosuch.f","callerId":"2"}])",
         "vorna.echo[\"x\"]#1 nosuch.f-#2", ""},
        {R"({"rpcName":"s.m","parameters":{"a":1},"callerId":7})", "s.m{\"a\":1}#7", ""},
        {"[]", "", ""},
        {R"([{"rpcName":"echo","callerId":"1"}])", "", "invalid rpcName echo"},
        {R"([{"rpcName":"a.b.c"}])", "", "invalid rpcName a.b.c"},
        {R"([{"rpcName":"a."}])", "", "invalid rpcName a."},
        {R"({"rpcName":".b"})", "", "invalid rpcName .b"},
        {R"([{"rpcName":"a.b"},{"rpcName":"bad"}])", "", "invalid rpcName bad"},
        {"[{\"rpcName\":", "", "invalid json file (-1)"},
        {"not json", "", "invalid json file (-1)"},
    };
    for (const auto& c : cases) {
        auto path = dir.write("cmd.json", c.content);
        if (!c.error.empty()) {
            try {
                platform::parseStandardRpcRequestsFromFile(path);
                ADD_FAILURE() << "accepted: " << c.content;
            } catch (const UtilsCpp::MalformedDataException& e) {
                EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "Received message malformed : " + c.error) << c.content;
            }
            continue;
        }
        std::vector<platform::SiRpcRequest> requests;
        ASSERT_NO_THROW(requests = platform::parseStandardRpcRequestsFromFile(path)) << c.content;
        EXPECT_EQ(Describe(requests), c.expected) << c.content;
        for (const auto& r : requests)
            EXPECT_EQ(r.m_flag, 0);
    }
}

TEST(RemoteRequestsTest, RepliesAreFormattedForTheCommandFile) {
    struct Case {
        std::string payload;
        int status;
        std::string expected;
    } cases[] = {
        {"\"OK\"", 0, R"({"callerId":"c","result":"OK"})"},
        {"[\"a\",\"b\"]", 0, R"({"callerId":"c","result":["a","b"]})"},
        {"", 0, R"({"callerId":"c","result":null})"},
        {"OK", 0, R"({"callerId":"c","result":"OK"})"},
        {"1 2", 0, R"({"callerId":"c","result":"1 2"})"},
        {"nosuch is absent", -1, R"({"callerId":"c","error":"nosuch is absent"})"},
        {"say \"hi\"", -1, R"({"callerId":"c","error":"say \"hi\""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::formatStandardRpcResult(c.payload, c.status, "c"), c.expected) << c.payload;
}

TEST(RemoteRequestsTest, ParametersAreMaskedForTheLogWithNamesReadable) {
    EXPECT_EQ(platform::maskedCommandText("apn=internet:user:secret;status; setKey k v"),
              "apn=***:***:***;status;setKey *** ***");
    EXPECT_EQ(platform::maskedCommandText("pa\x01ss=x"), "pa?ss=***");
    UtilsCpp::JsonVal params;
    params.parse(R"({"user":"u","password":"p","list":[1,"x"]})");
    EXPECT_EQ(platform::maskedJson(params)->toJson(0), R"({"list":["***","***"],"password":"***","user":"***"})");
}

TEST(RemoteRequestsTest, AReplyIsItsTextOrTheUserMessageOfItsFailure) {
    std::promise<std::string> ok;
    ok.set_value("\"OK\"");
    auto okFuture = ok.get_future();
    EXPECT_EQ(platform::getStatusAndPayloadFromExecutionResult(okFuture), (std::pair<int, std::string>{0, "\"OK\""}));

    UtilsCpp::InvalidStateException failure("plain");
    failure.SetWebMsg("for the user");
    std::promise<std::string> failed;
    failed.set_exception(std::make_exception_ptr(failure));
    auto failedFuture = failed.get_future();
    EXPECT_EQ(platform::getStatusAndPayloadFromExecutionResult(failedFuture),
              (std::pair<int, std::string>{-1, "for the user"}));
}

TEST(RemoteRequestsTest, RebootAndFactoryActAtOnceOrLaterFromACommandFile) {
    tolmtest::FakeCommandServices services;
    struct Case {
        std::string text;
        platform::CommandOrigin origin;
        bool onlyRestart;
        std::string action; // empty: not handled
    } cases[] = {
        {"reboot", platform::CommandOrigin::SMS, false, "reboot 0 requested by command reboot"},
        {"ReBoot", platform::CommandOrigin::FTP_FILE, false, "reboot 30000 requested by command ReBoot"},
        {"factory", platform::CommandOrigin::MQTT, false, "factory 0 requested by command factory"},
        {"FACTORY", platform::CommandOrigin::FTP_FILE, true, "restart 30000 requested by command FACTORY"},
        {"reboot", platform::CommandOrigin::SMS, true, "restart 0 requested by command reboot"},
        {"myscript.reboot", platform::CommandOrigin::SMS, false, ""},
        {"rebooted", platform::CommandOrigin::SMS, false, ""},
        {"status", platform::CommandOrigin::SMS, false, ""},
    };
    for (const auto& c : cases) {
        auto request = platform::parseSmsRpcRequests(c.text).front();
        size_t before = services.boardActions.size();
        EXPECT_EQ(platform::handleCmdReebootOrFactory(c.origin, request, c.onlyRestart), !c.action.empty()) << c.text;
        auto actions = services.boardActions.entries();
        if (c.action.empty()) {
            EXPECT_EQ(actions.size(), before) << c.text;
        } else {
            ASSERT_EQ(actions.size(), before + 1) << c.text;
            EXPECT_EQ(actions.back(), c.action);
        }
    }
}

} // namespace
