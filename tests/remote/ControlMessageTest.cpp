// The reader of one JSON request as the MQTT connection uses it: from a text and from the payload
// of a received control message, with the overrides of the cloud services.
#include "remote/JsonRpc.h"

#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mosquitto.h>
#include <string>
#include <vector>

namespace control_message_test {

namespace {

using Tolm2_RSI2Mod::parseStandardRpcRequest;
using Tolm2_RSI2Mod::SiRpcRequest;
using tolmtest::Thrown;
using UtilsCpp::MalformedDataException;

constexpr const char* kMalformed = "Received message malformed : ";

mosquitto_message Message(const char* topic, const void* payload, int length) {
    mosquitto_message m{};
    m.topic = const_cast<char*>(topic);
    m.payload = const_cast<void*>(payload);
    m.payloadlen = length;
    m.qos = 1;
    return m;
}

TEST(ControlMessageTest, RequestsAreReadWithTheirOverrides) {
    struct Case {
        const char* text;
        std::string rpcName;
        std::string callerId;
        const char* script;
        const char* method;
        const char* caller;
        const char* parameters; // compact JSON, "" for none
    };
    const std::vector<Case> cases = {
        {R"({"rpcName":"vorna.status","callerId":"42"})", "", "", "vorna", "status", "42", ""},
        {R"({"rpcName":"vorna.apn","parameters":["internet","u","pw"]})", "", "", "vorna", "apn", "",
         R"(["internet","u","pw"])"},
        {R"({"rpcName":"pump.start","parameters":{"speed":3},"callerId":"a","other":1})", "", "", "pump", "start", "a",
         R"({"speed":3})"},
        // JSON null counts as empty, blanks around the value are no text after it.
        {" \n{\"rpcName\":\"vorna.ping\",\"callerId\":null}\t ", "", "", "vorna", "ping", "", ""},
        // A cloud service carries the name and the request id in the topic.
        {R"({"rpcName":"x.y","callerId":"own"})", "vorna.status", "1a2b", "vorna", "status", "1a2b", ""},
        {R"({"parameters":[1]})", "s.m", "", "s", "m", "", "[1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SiRpcRequest r = parseStandardRpcRequest(c.text, c.rpcName, c.callerId);
        EXPECT_EQ(r.m_scriptName, c.script);
        EXPECT_EQ(r.m_methodName, c.method);
        EXPECT_EQ(r.m_callerId, c.caller);
        EXPECT_EQ(r.m_flag, 0);
        EXPECT_EQ(r.m_parameters ? r.m_parameters->toJson(0) : std::string(), c.parameters);
    }
}

TEST(ControlMessageTest, MalformedRequestsAreRefusedWithAReadableReason) {
    struct Case {
        std::string text;
        const char* reason; // what follows "Received message malformed : ", "" for the parser's own text
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"not json", ""},
        {R"({"rpcName":"vorna.status")", ""},
        {std::string(600, '[') + std::string(600, ']'), ""},
        {R"(["vorna.status"])", "a request is not an object"},
        {R"("vorna.status")", "a request is not an object"},
        {R"({"rpcName":"status"})", "invalid rpcName status"},
        {R"({"rpcName":"a.b.c"})", "invalid rpcName a.b.c"},
        {R"({"rpcName":".status"})", "invalid rpcName .status"},
        {R"({"rpcName":"vorna."})", "invalid rpcName vorna."},
        {R"({"rpcName":""})", "invalid rpcName "},
        {R"({"callerId":"1"})", "invalid rpcName "},
        {"{\"rpcName\":\"a\\u0001b\"}", "invalid rpcName a?b"},
        {R"({"rpcName":"vorna.status","callerId":42})", "callerId non 'string'"},
        {R"({"rpcName":["vorna.status"]})", "rpcName non 'string'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto e = Thrown<MalformedDataException>([&] { parseStandardRpcRequest(c.text); });
        std::string message = e.GetMessage();
        EXPECT_EQ(message.rfind(kMalformed, 0), 0u) << message;
        if (*c.reason != '\0')
            EXPECT_EQ(message, std::string(kMalformed) + c.reason);
        else
            EXPECT_GT(message.size(), std::strlen(kMalformed)) << "the parser's reason is shown";
        EXPECT_EQ(e.GetCode(), 30050);
    }
}

TEST(ControlMessageTest, AMessageIsReadUpToItsLengthOnly) {
    // No terminating NUL, and bytes after the payload that would make it malformed if read.
    const std::string buffer = R"({"rpcName":"vorna.status","callerId":"9"})"
                               "garbage";
    const int length = static_cast<int>(buffer.size() - std::strlen("garbage"));
    auto message = Message("ctrl", buffer.data(), length);
    SiRpcRequest r = parseStandardRpcRequest(message, "", "");
    EXPECT_EQ(r.m_scriptName, "vorna");
    EXPECT_EQ(r.m_callerId, "9");

    for (int bad : {0, -1}) {
        auto empty = Message("ctrl", buffer.data(), bad);
        auto e = Thrown<MalformedDataException>([&] { parseStandardRpcRequest(empty, "", ""); });
        EXPECT_EQ(std::string(e.GetMessage()).rfind(kMalformed, 0), 0u) << e.GetMessage();
    }
    auto none = Message("ctrl", nullptr, 10);
    Thrown<MalformedDataException>([&] { parseStandardRpcRequest(none, "", ""); });
}

} // namespace

} // namespace control_message_test
