/*
 * Checks the two interface lists of the web server, one for acquisition and one for diagnostics,
 * against the protocols stored for the serial lines. A test stores a protocol through setProtocol
 * and then requests the list, whose names must show the new value.
 */
#include "web/rest/HttpViewsInterfaces.h"

#include "settings/SerialParameters.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http_views_interfaces_test {

namespace {

using tolmtest::CurlReply;

class HttpViewsInterfacesTest : public tolmtest::RestBoard {
protected:
    // Works on a copy of the stored record, so only the protocol differs when it is stored again.
    void setProtocol(int line, const std::string& protocol) {
        auto record = std::make_shared<Device::SerialParameters>(*file().getSerialConfig(line));
        record->m_protocol = protocol;
        file().preemptToChangeConfig("test", 0)->setSerialConfig(line, record, 0);
    }
};

TEST_F(HttpViewsInterfacesTest, AcquisitionInterfacesFollowTheStoredProtocols) {
    CurlReply reply = get("/views/interfaces");
    EXPECT_EQ(reply.status, 200);
    // The whole body is compared, which fixes the order too: serial lines, Ethernet, then I/O. The
    // id counts from zero and the name from one, so serial0 is "Serial 1".
    EXPECT_EQ(reply.body, R"([{"interfaceId":"serial0","interfaceType":"serial","name":"Serial 1 - modbusRTU",)"
                          R"("protocolName":"modbusRTU"},)"
                          R"({"interfaceId":"serial1","interfaceType":"serial","name":"Serial 2 - modbusRTU",)"
                          R"("protocolName":"modbusRTU"},)"
                          R"({"interfaceId":"serial2","interfaceType":"serial","name":"Serial 3 - modbusRTU",)"
                          R"("protocolName":"modbusRTU"},)"
                          R"({"interfaceId":"ethernet","interfaceType":"ethernet","name":"Ethernet",)"
                          R"("protocolName":"modbusTCP"},)"
                          R"({"interfaceId":"io","interfaceType":"io","name":"I/O","protocolName":"io"}])");
    setProtocol(1, "DELTA");
    // An empty protocol keeps its line in the list, with a name that ends right after the dash.
    setProtocol(2, "");
    const std::string changed = get("/views/interfaces").body;
    EXPECT_NE(changed.find(R"("name":"Serial 2 - DELTA","protocolName":"DELTA")"), std::string::npos) << changed;
    EXPECT_NE(changed.find(R"("name":"Serial 3 - ","protocolName":"")"), std::string::npos) << changed;
    EXPECT_EQ(call("POST", "/views/interfaces").status, 400);
}

TEST_F(HttpViewsInterfacesTest, DiagnosticsInterfacesBeginWithDisabledAndEndWithTic) {
    setProtocol(0, "DELTA");
    CurlReply reply = get("/views/diagInterfaces");
    EXPECT_EQ(reply.status, 200);
    // Unlike the acquisition list, this one carries neither type nor protocol members, has no I/O
    // entry, and opens with an empty id that stands for "Disabled".
    EXPECT_EQ(reply.body, R"([{"interfaceId":"","name":"Disabled"},)"
                          R"({"interfaceId":"serial0","name":"Serial 1 - DELTA"},)"
                          R"({"interfaceId":"serial1","name":"Serial 2 - modbusRTU"},)"
                          R"({"interfaceId":"serial2","name":"Serial 3 - modbusRTU"},)"
                          R"({"interfaceId":"ethernet","name":"Ethernet"},{"interfaceId":"tic","name":"TIC"}])");
}

} // namespace

} // namespace http_views_interfaces_test
