// The remote requests as texts: SMS-like texts and command files read into requests, replies
// formatted for a command file, the masking of parameters for the log, the waiting on a reply and
// the built-in reboot and factory reset.
#include "platform/RemoteRequests.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/AssertCapture.h"
#include "support/FakeCommandServices.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace remote_requests_test {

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

// The blank-separated flag of each request, "1" or "0", in order.
std::string Flags(const std::vector<platform::SiRpcRequest>& requests) {
    std::string out;
    for (const auto& r : requests)
        out += r.spaceSeparated() ? "1" : "0";
    return out;
}

TEST(RemoteRequestsTest, SmsTextsBecomeRequestsInTheirOrder) {
    struct Case {
        std::string text;
        std::string expected;
        std::string flags;
    } cases[] = {
        {"status", "vorna.status-", "1"},
        {"  status ; ", "vorna.status-", "1"},
        {"apn=internet:user:secret", "vorna.apn[\"internet\",\"user\",\"secret\"]", "0"},
        // Only the space character separates; a tab is part of a parameter.
        {"apn internet  user\tsecret", "vorna.apn[\"internet\",\"user\\tsecret\"]", "1"},
        {"ftp=a b:c", "vorna.ftp[\"a b\",\"c\"]", "0"},
        {"apn=::", "vorna.apn[\"\",\"\",\"\"]", "0"},
        {"apn=", "vorna.apn-", "0"},
        {"apn=internet:", "vorna.apn[\"internet\",\"\"]", "0"},
        // The name is trimmed, the parameters are kept as written.
        {"apn = internet", "vorna.apn[\" internet\"]", "0"},
        {"status ; ping  10.0.0.1", "vorna.status- vorna.ping[\"10.0.0.1\"]", "11"},
        {"myscript.run;status;REBOOT", "myscript.run- vorna.status- vorna.REBOOT-", "111"},
        {"x.y=", "x.y-", "0"},
        {"status;;ping", "vorna.status- vorna.ping-", "11"},
        {"updateFirmware=ftp://h/p.vrn:u:p", "vorna.updateFirmware[\"ftp\",\"//h/p.vrn\",\"u\",\"p\"]", "0"},
        {"updateFirmware ftp://h/p.vrn u p", "vorna.updateFirmware[\"ftp://h/p.vrn\",\"u\",\"p\"]", "1"},
        // Empty commands are skipped; a text without any gives no request and no error.
        {"", "", ""},
        {" ; ;", "", ""},
        {"\t\r\n\v\f;", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<platform::SiRpcRequest> requests;
        ASSERT_NO_THROW(requests = platform::parseSmsRpcRequests(c.text)) << c.text;
        EXPECT_EQ(Describe(requests), c.expected) << c.text;
        EXPECT_EQ(Flags(requests), c.flags) << c.text;
        for (const auto& r : requests) {
            EXPECT_EQ(r.isCommand(), r.m_scriptName == "vorna");
            EXPECT_TRUE(r.m_callerId.empty());
            // Always an array of strings, even when empty.
            ASSERT_TRUE(r.m_parameters) << c.text;
            EXPECT_EQ(r.m_parameters->m_type, UtilsCpp::JsonVal::TYPE_ARRAY) << c.text;
        }
    }
}

TEST(RemoteRequestsTest, MalformedSmsTextsThrowAReadableMessage) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"a.b.c", "invalid rpcName a.b.c"},
        {".run", "invalid rpcName .run"},
        {"script.", "invalid rpcName script."},
        {"st\x01tus", "invalid rpcName st?tus"},
        {"na-me=1", "invalid rpcName na-me"},
        {"=1", "invalid rpcName "},
        {std::string("st\0a", 4), "invalid rpcName st?a"},
        {"\xff\xfe", "invalid rpcName ??"},
        {"\"quoted\"=\"a\"", "invalid rpcName \"quoted\""},
        // With an "=" anywhere, the name is all before it.
        {"ping 10.0.0.1 = x", "invalid rpcName ping 10.0.0.1"},
        // A script's function takes no parameter from a text, whatever the form.
        {"myscript.run=1", "no parameter allowed for script method"},
        {"x.y z", "no parameter allowed for script method"},
        {"x.y=:", "no parameter allowed for script method"},
        // One bad command refuses the whole text.
        {"status;x.y 1;ping", "no parameter allowed for script method"},
        {"status;a..b", "invalid rpcName a..b"},
    };
    for (const auto& c : cases) {
        try {
            platform::parseSmsRpcRequests(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const UtilsCpp::MalformedDataException& e) {
            std::string message = UtilsCpp::GetWebMsg(e);
            EXPECT_EQ(message, "Received message malformed : " + c.error) << c.text;
            for (char ch : message)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "unprintable byte in the answer for " << c.text;
        }
    }
}

// A payload of an MQTT control message, read up to its length only.
TEST(RemoteRequestsTest, OneJsonRequestIsReadWithItsOverrides) {
    struct Case {
        std::string payload;
        std::string rpcName;  // override
        std::string callerId; // override
        std::string expected; // empty: refused with `error`
        std::string error;
    } cases[] = {
        {R"({"rpcName":"vorna.status","callerId":"42"})", "", "", "vorna.status-#42", ""},
        {R"({"rpcName":"vorna.status"})", "", "", "vorna.status-", ""},
        {R"({"rpcName":"s.f","parameters":5,"callerId":"c"})", "", "", "s.f5#c", ""},
        {R"({"rpcName":"s.f","parameters":"x"})", "", "", "s.f\"x\"", ""},
        {R"({"rpcName":"s.f","parameters":{"k":[true,null]}})", "", "", "s.f{\"k\":[true,null]}", ""},
        {R"({"rpcName":"s.f","parameters":null,"callerId":null,"other":1})", "", "", "s.f-", ""},
        {R"({"rpcName":"x.y","callerId":"1"})", "s.m", "", "s.m-#1", ""},
        {R"({"callerId":"1"})", "vorna.status", "req-9", "vorna.status-#req-9", ""},
        {R"({"rpcName":"vorna.status","callerId":42})", "", "", "", "callerId non 'string'"},
        {R"({"rpcName":["vorna.status"],"callerId":42})", "", "", "", "callerId non 'string'"},
        {R"({"rpcName":7})", "", "", "", "rpcName non 'string'"},
        {R"({"rpcName":null})", "", "", "", "invalid rpcName "},
        {R"({"rpcName":""})", "", "", "", "invalid rpcName "},
        {R"({})", "", "", "", "invalid rpcName "},
        {R"({"rpcName":"vorna.a.b"})", "", "", "", "invalid rpcName vorna.a.b"},
        {R"({"rpcName":".status"})", "", "", "", "invalid rpcName .status"},
        {R"({"rpcName":"vorna."})", "", "", "", "invalid rpcName vorna."},
        // A bare name is a built-in command only in a text message.
        {R"({"rpcName":"status"})", "", "", "", "invalid rpcName status"},
        {R"({"rpcName":"s.f"})", "bad", "", "", "invalid rpcName bad"},
        {R"({"rpcName":"a\u0001.b."})", "", "", "", "invalid rpcName a?.b."},
        {R"([{"rpcName":"vorna.status"}])", "", "", "", "a request is not an object"},
        {R"("vorna.status")", "", "", "", "a request is not an object"},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            platform::SiRpcRequest request;
            ASSERT_NO_THROW(request = platform::parseStandardRpcRequest(c.payload, c.rpcName, c.callerId)) << c.payload;
            EXPECT_EQ(Describe({request}), c.expected) << c.payload;
            EXPECT_FALSE(request.spaceSeparated());
            continue;
        }
        try {
            platform::parseStandardRpcRequest(c.payload, c.rpcName, c.callerId);
            ADD_FAILURE() << "accepted: " << c.payload;
        } catch (const UtilsCpp::MalformedDataException& e) {
            EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "Received message malformed : " + c.error) << c.payload;
        }
    }
}

TEST(RemoteRequestsTest, PayloadsThatAreNotOneWholeRequestAreRefusedWithinTheirLength) {
    const std::string good = R"({"rpcName":"vorna.status","callerId":"7"})";
    // The bytes after the payload belong to someone else: a payload cut short is refused, one
    // followed by more bytes is read up to its length.
    std::string buffer = good + "\"}]garbage";
    EXPECT_EQ(Describe({platform::parseStandardRpcRequest(std::string_view(buffer.data(), good.size()))}),
              "vorna.status-#7");
    for (size_t cut : {size_t(0), size_t(1), size_t(20), good.size() - 1})
        EXPECT_THROW(platform::parseStandardRpcRequest(std::string_view(buffer.data(), cut)),
                     UtilsCpp::MalformedDataException)
            << cut;

    std::string items;
    for (int i = 0; i < 100000; ++i)
        items += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    auto huge = platform::parseStandardRpcRequest(R"({"rpcName":"s.f","parameters":[)" + items + "]}");
    ASSERT_TRUE(huge.m_parameters);
    EXPECT_EQ(huge.m_parameters->m_items.size(), 100000u);

    const std::string refused[] = {
        "",
        "not json",
        std::string(200000, '['),
        R"({"rpcName":"vorna.status)",
        std::string("{\"rpcName\":\"vorna.st\0tus\"}", 25),
        "\xff\xfe{",
    };
    for (const auto& payload : refused) {
        try {
            platform::parseStandardRpcRequest(payload);
            ADD_FAILURE() << "accepted: " << payload.substr(0, 40);
        } catch (const UtilsCpp::MalformedDataException& e) {
            std::string message = UtilsCpp::GetWebMsg(e);
            EXPECT_EQ(message.rfind("Received message malformed : ", 0), 0u) << message;
            for (char ch : message)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "unprintable byte in the answer for " << payload.substr(0, 40);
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
        {R"({"rpcName":"s.m","parameters":{"a":1},"callerId":"7"})", "s.m{\"a\":1}#7", ""},
        {R"({"rpcName":"s.m","parameters":{"a":1},"callerId":7})", "", "callerId non 'string'"},
        {R"([{"rpcName":"a.b"},{"rpcName":5}])", "", "rpcName non 'string'"},
        {R"([{"rpcName":"a.b","callerId":null,"extra":1}])", "a.b-", ""},
        {R"({"rpcName":null})", "", "invalid rpcName "},
        {R"([{"rpcName":"a.b"},7])", "", "a request is not an object"},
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

TEST(RemoteRequestsTest, AFileOfOneRequestIsReadAsOneObjectAndAMissingFileIsReported) {
    tolmtest::TempDir dir;
    auto one = dir.write("one.json", R"({"rpcName":"vorna.echo","parameters":["x"],"callerId":"3"})");
    EXPECT_EQ(Describe({platform::parseStandardRpcRequestFromFile(one)}), "vorna.echo[\"x\"]#3");
    auto array = dir.write("array.json", R"([{"rpcName":"vorna.echo"}])");
    EXPECT_THROW(platform::parseStandardRpcRequestFromFile(array), UtilsCpp::MalformedDataException);

    tolmtest::AssertCapture asserts;
    const std::string missing = dir.path() + "/missing.json";
    for (auto read : {+[](const std::string& p) { (void)platform::parseStandardRpcRequestFromFile(p); },
                      +[](const std::string& p) { (void)platform::parseStandardRpcRequestsFromFile(p); }}) {
        try {
            read(missing);
            ADD_FAILURE() << "a missing file was read";
        } catch (const UtilsCpp::MalformedDataException& e) {
            EXPECT_EQ(std::string(UtilsCpp::GetWebMsg(e)), "Received message malformed : invalid json file (-3)");
        }
    }
    EXPECT_EQ(asserts.count(), 2u);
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
        {"42", 0, R"({"callerId":"c","result":42})"},
        {" {\"a\":[1,2]} ", 0, R"({"callerId":"c","result":{"a":[1,2]}})"},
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
    // The same from a control message.
    auto mqtt = platform::parseStandardRpcRequest(R"({"rpcName":"vorna.Reboot","callerId":"1"})");
    EXPECT_TRUE(platform::handleCmdReebootOrFactory(platform::CommandOrigin::MQTT, mqtt, false));
    EXPECT_EQ(services.boardActions.entries().back(), "reboot 0 requested by command Reboot");
    auto script = platform::parseStandardRpcRequest(R"({"rpcName":"s.factory"})");
    EXPECT_FALSE(platform::handleCmdReebootOrFactory(platform::CommandOrigin::MQTT, script, false));
}

} // namespace

} // namespace remote_requests_test
