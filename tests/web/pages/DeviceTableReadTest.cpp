// The device table's raw read against a real pymodbus server, through the central module as the
// shell starts it: the registers come back in hexadecimal, and refused requests are answered with
// their text.
#include "foundation/json/JsonVal.h"
#include "support/ModbusPeers.h"
#include "support/VornaBoard.h"
#include "web/pages/DeviceTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace device_table_read_test {

namespace {

// Calls the table's row action directly, without HTTP, while the central module does the reading.
class DeviceTableRead : public tolmtest::VornaBoard {
protected:
    // Returns the refusal text, or an empty string with the registers left in result. The row is
    // built on a null device: protocol, address and registers all come from the request data.
    std::string read(const std::string& data, std::shared_ptr<UtilsCpp::JsonVal> result) {
        auto body = std::make_shared<UtilsCpp::JsonVal>();
        body->parse(data);
        return table->rowActionRequest(result, "readRequest", std::make_shared<Devices::DeviceRow>(nullptr), body);
    }
    std::shared_ptr<Devices::DeviceTable> table = std::make_shared<Devices::DeviceTable>(17);
};

TEST_F(DeviceTableRead, RegistersComeBackInHexAndRefusalsAsText) {
    tolmtest::PymodbusServer server;
    startVorna();
    // Left open after "startRegister", so that each request adds its own size and timeout and the
    // two closing braces.
    const std::string tcp = R"({"protocol":"modbusTCP","parameters":{"ipAddr":"127.0.0.1","port":)" +
                            std::to_string(server.port()) + R"(,"slave":1,"readFunctionCode":3,"startRegister":10,)";
    auto result = std::make_shared<UtilsCpp::JsonVal>();
    EXPECT_EQ(read(tcp + R"("size":2,"timeout":2000}})", result), "");
    // Two registers of four digits and the final NUL take 9 of the 16 bytes.
    char expected[16];
    // Lower register first, no separator, padded with zeros: a register holding 0x2a gives "002a".
    std::snprintf(expected, sizeof expected, "%04x%04x", tolmtest::PymodbusServer::holding(10),
                  tolmtest::PymodbusServer::holding(11));
    EXPECT_EQ(result->getString("result"), expected);

    struct Case {
        std::string data, answer;
    };
    // 126 is one more than the 125 registers a single Modbus read can carry. The last three cases
    // need no server: the protocol is unknown, the parameters are missing or the protocol is not a
    // string.
    const std::vector<Case> cases{
        {tcp + R"("size":126,"timeout":2000}})", "Invalid value for size (126)."},
        {tcp + R"("size":2,"timeout":10001}})", "Invalid value for timeout (10001)."},
        {R"({"protocol":"x","parameters":{}})", "Protocol not handled"},
        {R"({"protocol":"modbusRTU"})", "No parameters given"},
        {R"({"protocol":7})", "protocol non 'string'"},
    };
    // Each case gets a fresh result, so nothing carries over from the successful read.
    for (const Case& c : cases)
        EXPECT_EQ(read(c.data, std::make_shared<UtilsCpp::JsonVal>()), c.answer) << c.data;
}

} // namespace

} // namespace device_table_read_test
