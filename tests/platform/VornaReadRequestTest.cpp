/*
 * Hands JSON read requests to the module and compares the returned text: an empty string means the
 * read succeeded, other text is the reason for refusal. The first tests use a bare module with no
 * protocol layer, so their answers must come from the request's own content. The fixture tests
 * then start the module with its Modbus TCP layer and read from a live server. A second, silent
 * server counts connections there, to show that refused reads stay off the network.
 */
#include "foundation/json/JsonVal.h"
#include "platform/ReadRequestParams.h"
#include "platform/Vorna.h"
#include "support/AssertCapture.h"
#include "support/ModbusPeers.h"
#include "support/SilentTcpServer.h"
#include "support/VornaBoard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vorna_read_request_test {

namespace {

// A request as the web device table builds it from its JSON text.
std::shared_ptr<platform::ReadRequestParams> Request(const std::string& json) {
    auto request = std::make_shared<platform::ReadRequestParams>();
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions only work in functions
    // returning void; after a mismatch the request is still returned and the test goes on.
    EXPECT_EQ(request->fromJson(json), "") << json;
    return request;
}

// Requests a module without any layer answers from the parameters alone: each refusal is the
// text the user sees, whichever layer would have served the read.
TEST(VornaReadRequest, RefusalsAreAnswerTexts) {
    struct Case {
        const char* name;
        std::string json;
        std::string answer;
    };
    // Both fragments leave out size and timeout, and this one also bus, so that each case can put
    // its own values in front. The case then appends "}}" to close the parameters and the request.
    const std::string rtu = R"("readFunctionCode":3,"slave":1,"startRegister":0)";
    const std::string tcp = R"("ipAddr":"127.0.0.1","port":502,"readFunctionCode":3,"slave":1,"startRegister":0)";
    // The cases also pin the order of the checks: with no layer present, size 0 on bus 0 answers
    // the size text, while size 2 on bus 1 gets as far as "No hal". Modbus allows 125 registers or
    // 2000 coils per read, so 126 and 2001 are the first sizes beyond. 4294967296 is 2^32, which
    // would become 0 in 32 bits; the answer must show it whole.
    const std::vector<Case> cases{
        {"tic", R"({"protocol":"tic","parameters":{}})", "Protocol not handled"},
        {"missing protocol", R"({"parameters":{"bus":0}})", "Protocol not handled"},
        {"case variant", R"({"protocol":"ModbusRTU","parameters":{"bus":0}})", "Protocol not handled"},
        {"rtu without parameters", R"({"protocol":"modbusRTU"})", "No parameters given"},
        {"tcp without parameters", R"({"protocol":"modbusTCP"})", "No parameters given"},
        {"bus 3", R"({"protocol":"modbusRTU","parameters":{"bus":3,"size":2,"timeout":500,)" + rtu + "}}",
         "Incorrect serial port number"},
        {"bus -1", R"({"protocol":"modbusRTU","parameters":{"bus":-1,"size":2,"timeout":500,)" + rtu + "}}",
         "Incorrect serial port number"},
        {"port without layer", R"({"protocol":"modbusRTU","parameters":{"bus":1,"size":2,"timeout":500,)" + rtu + "}}",
         "No hal"},
        {"tcp without layer", R"({"protocol":"modbusTCP","parameters":{"size":2,"timeout":500,)" + tcp + "}}",
         "No hal"},
        {"rtu size 0", R"({"protocol":"modbusRTU","parameters":{"bus":0,"size":0,"timeout":500,)" + rtu + "}}",
         "Invalid value for size (0)."},
        {"rtu 126 registers", R"({"protocol":"modbusRTU","parameters":{"bus":0,"size":126,"timeout":500,)" + rtu + "}}",
         "Invalid value for size (126)."},
        {"tcp huge size", R"({"protocol":"modbusTCP","parameters":{"size":4294967296,"timeout":500,)" + tcp + "}}",
         "Invalid value for size (4294967296)."},
        {"2001 coils",
         R"({"protocol":"modbusTCP","parameters":{"ipAddr":"127.0.0.1","port":502,"readFunctionCode":1,"slave":1,)"
         R"("startRegister":0,"size":2001,"timeout":500}})",
         "Invalid value for size (2001)."},
        {"write function code",
         R"({"protocol":"modbusRTU","parameters":{"bus":0,"readFunctionCode":6,"size":1,"timeout":500,"slave":1}})",
         "Invalid value for readFunctionCode (6)."},
        {"timeout 0", R"({"protocol":"modbusRTU","parameters":{"bus":0,"size":2,"timeout":0,)" + rtu + "}}",
         "Invalid value for timeout (0)."},
        {"timeout 9001", R"({"protocol":"modbusTCP","parameters":{"size":2,"timeout":9001,)" + tcp + "}}",
         "Invalid value for timeout (9001)."},
    };
    // One module serves the whole table, so a refusal must not change the answer to the next
    // request.
    platform::Vorna vorna;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = std::make_shared<UtilsCpp::JsonVal>();
        EXPECT_EQ(vorna.executeReadRequest(Request(c.json), output, 0), c.answer);
    }
}

// Request() expects fromJson to return an empty string even for these values, so the type mismatch
// has to surface later, in the answer of executeReadRequest.
TEST(VornaReadRequest, ParametersOfTheWrongKindAnswerTheirProblems) {
    platform::Vorna vorna;
    for (const char* json : {R"({"protocol":"modbusRTU","parameters":{"bus":0,"slave":"one"}})",
                             R"({"protocol":"modbusTCP","parameters":{"ipAddr":1,"size":2}})"}) {
        SCOPED_TRACE(json);
        const std::string answer = vorna.executeReadRequest(Request(json), std::make_shared<UtilsCpp::JsonVal>(), 0);
        EXPECT_NE(answer, "");
        // No layer exists here either, so this shows that the mismatch is reported ahead of the
        // layer lookup; the next check rules out the range texts.
        EXPECT_NE(answer, "No hal");
        EXPECT_EQ(answer.find("Invalid value"), std::string::npos) << answer;
    }
}

TEST(VornaReadRequest, BusBeyondTheIntRangeIsReported) {
    tolmtest::AssertCapture asserts; // before the module's executor thread exists
    platform::Vorna vorna;
    EXPECT_EQ(
        vorna.executeReadRequest(
            Request(R"({"protocol":"modbusRTU","parameters":{"bus":4294967296,"size":2,"timeout":500}})"), nullptr, 0),
        "Incorrect serial port number");
    // The low 32 bits of 4294967296 are all zero, so an unchecked conversion to a 32-bit int would
    // select bus 0, a valid port. The string is the text of the asserted condition and must follow
    // if that expression is reworded.
    EXPECT_TRUE(asserts.contains("IsNumberInRangeOf<int>(requestParameters->m_bus)"));
}

// The module as the shell starts it, with its Modbus TCP layer, reading a real pymodbus server.
class VornaReadRequestOnBoard : public tolmtest::VornaBoard {
protected:
    // The read text is spliced in as it stands: it must be a non-empty list of JSON members with
    // no comma at either end.
    static std::string Tcp(uint16_t port, const std::string& read) {
        return R"({"protocol":"modbusTCP","parameters":{"ipAddr":"127.0.0.1","port":)" + std::to_string(port) +
               R"(,"slave":1,)" + read + "}}";
    }
};

TEST_F(VornaReadRequestOnBoard, TcpLayerReadsTheServerAndRefusedReadsSendNothing) {
    tolmtest::PymodbusServer server;
    tolmtest::SilentTcpServer silent;
    startVorna();

    auto output = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(vorna().executeReadRequest(
                  Request(Tcp(server.port(), R"("readFunctionCode":3,"startRegister":10,"size":2,"timeout":2000)")),
                  output, 0),
              "");
    // Each register gives four hex digits with leading zeros, in address order: 0x0102 and 0x0a0b
    // would give "01020a0b". Eight digits and the terminator fit in the 16 bytes.
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04x%04x", tolmtest::PymodbusServer::holding(10),
                  tolmtest::PymodbusServer::holding(11));
    // The closing quote is part of the search, so a result with extra registers would not match.
    EXPECT_NE(output->toJson().find(std::string("\"result\":\"") + expected + "\""), std::string::npos)
        << output->toJson();

    struct Case {
        std::string read;
        std::string answer;
    };
    const std::vector<Case> refused{
        {R"("readFunctionCode":3,"startRegister":0,"size":0,"timeout":2000)", "Invalid value for size (0)."},
        {R"("readFunctionCode":4,"startRegister":0,"size":126,"timeout":2000)", "Invalid value for size (126)."},
        {R"("readFunctionCode":3,"startRegister":0,"size":2,"timeout":0)", "Invalid value for timeout (0)."},
        {R"("readFunctionCode":3,"startRegister":0,"size":2,"timeout":9001)", "Invalid value for timeout (9001)."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.read);
        // The TCP layer is running now, so these answers cannot come from a missing layer. The
        // requests name the silent server's port, where an attempted connection would be counted.
        EXPECT_EQ(vorna().executeReadRequest(Request(Tcp(silent.port(), c.read)), output, 0), c.answer);
    }
    // A text where the unit identifier goes: the record's own problem text.
    const std::string problems = vorna().executeReadRequest(
        Request(R"({"protocol":"modbusTCP","parameters":{"ipAddr":"127.0.0.1","port":)" +
                std::to_string(silent.port()) + R"(,"slave":"one","readFunctionCode":3,"size":2,"timeout":500}})"),
        output, 0);
    EXPECT_NE(problems, "");
    EXPECT_EQ(problems.find("Invalid value"), std::string::npos) << problems;
    // Checked once, after the four range refusals and the wrongly typed slave, so it covers all
    // five.
    EXPECT_EQ(silent.accepted(), 0u) << "a refused read reached the network";

    EXPECT_EQ(vorna().executeReadRequest(Request(R"({"protocol":"tic","parameters":{}})"), output, 0),
              "Protocol not handled");
    // Bus 3 is the first index past the serial ports 0 to 2; a running TCP layer must not alter
    // the answer given without one.
    EXPECT_EQ(vorna().executeReadRequest(
                  Request(R"({"protocol":"modbusRTU","parameters":{"bus":3,"readFunctionCode":3,"size":2,)"
                          R"("slave":1,"timeout":500}})"),
                  output, 0),
              "Incorrect serial port number");
}

} // namespace

} // namespace vorna_read_request_test
