#include "web/rest/HttpConfigSerial.h"

#include "settings/ConfigListener.h"
#include "settings/SerialParameters.h"
#include "web/rest/RestBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace http_config_serial_test {

namespace {

using tolmtest::CurlReply;

constexpr const char* kDefaults = R"({"baudrate":"9600","brand":"modbusRTU","data_bits":"8","forwarded_tcp_port":"",)"
                                  R"("interFrameMs":0,"mode":"rs485_2","parity":"none","protocolName":"modbusRTU",)"
                                  R"("stop_bits":"1"})";

class HttpConfigSerialTest : public tolmtest::RestBoard {
protected:
    static std::shared_ptr<Device::SerialParameters> stored(int line) { return file().getSerialConfig(line); }
};

TEST_F(HttpConfigSerialTest, LinesAtTheirDefaultsAndIdsOutsideTheLines) {
    for (int line = 0; line < 3; ++line) {
        CurlReply reply = get("/model/serialPorts/" + std::to_string(line));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, kDefaults) << line;
    }
    for (const char* id : {"3", "-1"}) {
        CurlReply reply = get(std::string("/model/serialPorts/") + id);
        EXPECT_EQ(reply.status, 404) << id;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"Invalid port number"})") << id;
    }
    for (const char* id : {"abc", "", "99999999999999999999"})
        EXPECT_EQ(get(std::string("/model/serialPorts/") + id).body, R"({"attributes":[],"errorMessage":"Invalid id"})")
            << id;
    EXPECT_EQ(call("DELETE", "/model/serialPorts/0").status, 400);
}

TEST_F(HttpConfigSerialTest, TheProtocolFollowsTheBrand) {
    const struct {
        const char* brand;
        const char* protocol;
    } cases[] = {{"DELTA", "DELTA"}, {"FRONIUS", "modbusRTU"}, {"ACME", ""}, {"delta", ""}, {"", ""}};
    for (const auto& c : cases) {
        CurlReply reply =
            call("PUT", "/model/serialPorts/1", std::string(R"({"protocolName":"KACO","brand":")") + c.brand + "\"}");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(stored(1)->m_protocol, c.protocol) << c.brand;
        EXPECT_EQ(stored(1)->m_brand, c.brand);
        EXPECT_NE(reply.body.find(std::string(R"("protocolName":")") + c.protocol + "\""), std::string::npos)
            << reply.body;
    }
    ASSERT_EQ(call("PUT", "/model/serialPorts/1", R"({"brand":"DELTA"})").status, 200);
    CurlReply only = call("PUT", "/model/serialPorts/1", R"({"protocolName":"modbusRTU"})");
    EXPECT_NE(only.body.find(R"("protocolName":"DELTA")"), std::string::npos) << only.body;
}

TEST_F(HttpConfigSerialTest, LineFormatAndForwardedPort) {
    CurlReply changed = call("PUT", "/model/serialPorts/2",
                             R"({"mode":"rs232","baudrate":" 19200 ","data_bits":"7","parity":"even",)"
                             R"("stop_bits":"2","forwarded_tcp_port":"1502","interFrameMs":20})");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body, R"({"baudrate":"19200","brand":"modbusRTU","data_bits":"7","forwarded_tcp_port":"1502",)"
                            R"("interFrameMs":20,"mode":"rs232","parity":"even","protocolName":"modbusRTU",)"
                            R"("stop_bits":"2"})");
    EXPECT_EQ(stored(2)->m_forwardedTcpPort, 1502);
    EXPECT_TRUE(stored(2)->m_twoStopBits);
    // Absent keeps the port, and a string pause is ignored; empty means no forwarding.
    ASSERT_EQ(call("PUT", "/model/serialPorts/2", R"({"interFrameMs":"5"})").status, 200);
    EXPECT_EQ(stored(2)->m_forwardedTcpPort, 1502);
    EXPECT_EQ(stored(2)->m_interFrameMs, 20);
    ASSERT_EQ(call("PUT", "/model/serialPorts/2", R"({"forwarded_tcp_port":""})").status, 200);
    EXPECT_EQ(stored(2)->m_forwardedTcpPort, -1);
    EXPECT_EQ(get("/model/serialPorts/0").body, kDefaults) << "the other lines stay";
}

TEST_F(HttpConfigSerialTest, TextsThatDoNotReadAreRefusedNamingTheMemberAndChangeNothing) {
    const std::string before = devicesJson();
    const struct {
        const char* body;
        const char* member;
    } cases[] = {
        {R"({"mode":"rs485"})", "mode"},
        {R"({"mode":""})", "mode"},
        {R"({"baudrate":"fast"})", "baudrate"},
        {R"({"baudrate":"9601"})", "baudrate"},
        {R"({"baudrate":"-9600"})", "baudrate"},
        {R"({"baudrate":"99999999999"})", "baudrate"},
        {R"({"data_bits":"9"})", "data_bits"},
        {R"({"data_bits":"4"})", "data_bits"},
        {R"({"data_bits":""})", "data_bits"},
        {R"({"parity":"Even"})", "parity"},
        {R"({"stop_bits":"0"})", "stop_bits"},
        {R"({"stop_bits":"3"})", "stop_bits"},
        {R"({"forwarded_tcp_port":"70000"})", "forwarded_tcp_port"},
        {R"({"forwarded_tcp_port":"0"})", "forwarded_tcp_port"},
        {R"({"forwarded_tcp_port":"80x"})", "forwarded_tcp_port"},
        // The form's texts given as another kind do not read either.
        {R"({"baudrate":12345})", "baudrate"},
        {R"({"data_bits":8,"parity":"odd"})", "data_bits"},
        {R"({"stop_bits":2})", "stop_bits"},
        {R"({"interFrameMs":-1})", "interFrameMs"},
        // Past the longest pause a line takes; the second one wraps to 1 ms in 32 bits.
        {R"({"interFrameMs":10001})", "interFrameMs"},
        {R"({"interFrameMs":4294967297})", "interFrameMs"},
    };
    for (const auto& c : cases) {
        CurlReply reply = call("PUT", "/model/serialPorts/0", c.body);
        EXPECT_EQ(reply.status, 400) << c.body;
        EXPECT_NE(reply.body.find(std::string(R"("attributes":[")") + c.member + "\"]"), std::string::npos)
            << c.body << " " << reply.body;
        // What the setting takes, never where the code refused it.
        EXPECT_EQ(reply.body.find(".cpp"), std::string::npos) << c.body << " " << reply.body;
    }
    EXPECT_EQ(call("PUT", "/model/serialPorts/0", R"({"interFrameMs":10001})").body,
              R"({"attributes":["interFrameMs"],"errorMessage":"interFrameMs must be 0 to 10000"})");
    EXPECT_EQ(call("PUT", "/model/serialPorts/0", "{").status, 400);
    EXPECT_EQ(devicesJson(), before);
    EXPECT_EQ(get("/model/serialPorts/0").body, kDefaults);
}

TEST_F(HttpConfigSerialTest, StoredValuesWithoutTextShowEmpty) {
    auto record = std::make_shared<Device::SerialParameters>(*stored(0));
    record->m_mode = 7;
    record->m_parity = 9;
    file().preemptToChangeConfig("test", 0)->setSerialConfig(0, record, 0);
    CurlReply reply = get("/model/serialPorts/0");
    EXPECT_NE(reply.body.find(R"("mode":"")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("parity":"")"), std::string::npos) << reply.body;
}

TEST_F(HttpConfigSerialTest, ChangeMeetingAnotherHolderIsRefusedAndConcurrentChangesBothTakeEffect) {
    {
        auto held = file().preemptToChangeConfig("serial page", 0);
        CurlReply reply = call("PUT", "/model/serialPorts/0", R"({"baudrate":"19200"})");
        EXPECT_EQ(reply.status, 503);
        EXPECT_NE(reply.body.find("Failure because a concurrent operation is in progress"), std::string::npos);
    }
    CurlReply first, second;
    std::thread one([&] { first = call("PUT", "/model/serialPorts/0", R"({"baudrate":"19200"})"); });
    std::thread two([&] { second = call("PUT", "/model/serialPorts/0", R"({"brand":"DELTA"})"); });
    one.join();
    two.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(stored(0)->m_speed, 19200);
    EXPECT_EQ(stored(0)->m_protocol, "DELTA");
}

TEST(SerialConfigRestV2, MergeLeavesTheRecordsLineAndTakesEveryMember) {
    auto record = std::make_shared<Device::SerialParameters>(1);
    http::SerialConfigRestV2 form(record);
    form.m_baudrate = "115200";
    form.m_brand = "SMANET";
    form.mergeTo(record);
    EXPECT_EQ(record->m_portIndex, 1);
    EXPECT_EQ(record->m_speed, 115200);
    EXPECT_EQ(record->m_protocol, "SMANET");
    EXPECT_EQ(record->m_forwardedTcpPort, -1);
}

} // namespace

} // namespace http_config_serial_test
