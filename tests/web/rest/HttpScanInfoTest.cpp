/*
 * Asks the test board's web server over HTTP which scan choices an interface offers and which
 * serial settings suit a brand, and checks the replies. The tests change the stored serial records
 * or the TIC port flag and then send a request, so each reply must reflect the state at that
 * moment. Replies are compared as literal text, whole or in part, which makes the order and
 * quoting of JSON members part of what is checked.
 */
#include "web/rest/HttpScanInfo.h"

#include "settings/SerialParameters.h"
#include "web/rest/ScanBoard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http_scan_info_test {

namespace {

using tolmtest::CurlReply;

class HttpScanInfoTest : public tolmtest::ScanBoard {
protected:
    void setSerial(int line, const std::string& brand, int parity, bool twoStopBits) {
        auto record = std::make_shared<Device::SerialParameters>(*file().getSerialConfig(line));
        record->m_brand = brand;
        record->m_parity = parity;
        record->m_twoStopBits = twoStopBits;
        // The object that grants the change is a temporary and ends with this statement, so it is
        // no longer held when the next request arrives.
        file().preemptToChangeConfig("test", 0)->setSerialConfig(line, record, 0);
    }
    // Counts scannable entries by their opening text. The search resumes one character after each
    // hit, so no entry is counted twice, and an empty list gives 0.
    static size_t entries(const std::string& body) {
        size_t n = 0;
        for (size_t at = body.find(R"({"label":)"); at != std::string::npos; at = body.find(R"({"label":)", at + 1))
            ++n;
        return n;
    }
};

TEST_F(HttpScanInfoTest, SerialLinesDescribeTheirSettingsAndTheFamiliesOfTheirBrand) {
    CurlReply first = get("/views/scanInfo/serial0");
    ASSERT_EQ(first.status, 200) << first.body;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(
        first.body.rfind(R"({"interfaceParameters":"Serial 1 settings: Modbus, 9600, 8, N, 1","scannables":[)", 0), 0u)
        << first.body;
    EXPECT_NE(first.body.find(R"({"label":"SunSpec","value":"GENERIC_SUNSPEC"})"), std::string::npos) << first.body;
    EXPECT_EQ(entries(first.body), 21u) << first.body;
    EXPECT_EQ(first.body.find(R"("value":"TIC")"), std::string::npos);

    // Parity 2 and two stop bits must come out as "E, 2". The stored KOSTAL is shown as Kostal and
    // still offers the 21 entries of a Modbus line.
    setSerial(2, "KOSTAL", 2, true);
    CurlReply even = get("/views/scanInfo/serial2");
    EXPECT_NE(even.body.find(R"("Serial 3 settings: Kostal, 9600, 8, E, 2")"), std::string::npos) << even.body;
    EXPECT_EQ(entries(even.body), 21u);
    setSerial(1, "SMANET", 1, false);
    CurlReply sma = get("/views/scanInfo/serial1");
    EXPECT_NE(sma.body.find(R"("Serial 2 settings: SMANET, 9600, 8, O, 1")"), std::string::npos) << sma.body;
    EXPECT_EQ(entries(sma.body), 1u) << sma.body;
    // An unknown brand is no error: its name is left blank, the line settings are still given and
    // the list is empty.
    setSerial(0, "ACME", 0, false);
    EXPECT_EQ(get("/views/scanInfo/serial0").body,
              R"({"interfaceParameters":"Serial 1 settings: , 9600, 8, N, 1","scannables":[]})");
}

TEST_F(HttpScanInfoTest, EthernetAndTicAndNamesOfNoInterface) {
    CurlReply eth = get("/views/scanInfo/ethernet1");
    ASSERT_EQ(eth.status, 200) << eth.body;
    // Ethernet names count from one, so "ethernet1" is network record 0. The closing quote in the
    // expected text makes sure nothing follows the mask.
    EXPECT_EQ(eth.body.rfind(std::string(R"({"interfaceParameters":"IP: )") + file().getNetworkConfig(0)->m_ip +
                                 ", mask: " + file().getNetworkConfig(0)->m_netmask + "\"",
                             0),
              0u)
        << eth.body;
    EXPECT_EQ(entries(eth.body), 21u);
    EXPECT_EQ(get("/views/scanInfo/ethernet2").status, 200);
    // A name that continues after "tic" gets the same answer as "tic" itself.
    for (const char* name : {"tic", "ticX"})
        EXPECT_EQ(get(std::string("/views/scanInfo/") + name).body,
                  R"({"interfaceParameters":"absent","scannables":[{"label":"TIC","value":"TIC"}]})")
            << name;
    tic->ticPortPresent = true;
    EXPECT_NE(get("/views/scanInfo/tic").body.find(R"("present")"), std::string::npos);
    // Near misses of the valid names: one past the last serial line, a missing or doubled digit,
    // and the numbers on either side of ethernet1 and ethernet2.
    for (const char* name : {"serial3", "serial", "serial00", "ethernet", "ethernet0", "ethernet3", "io", ""}) {
        CurlReply reply = get(std::string("/views/scanInfo/") + name);
        EXPECT_EQ(reply.status, 404) << name;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"No interface"})") << name;
    }
}

TEST_F(HttpScanInfoTest, BrandListEndsWithTheManualModbusChoice) {
    CurlReply list = get("/views/deviceBrands/list");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.rfind(R"([{"id":"DELTA","name":"DELTA"},{"id":"KACO","name":"KACO"},)", 0), 0u) << list.body;
    // The x delimiter is needed because the text itself contains a parenthesis followed by a
    // quote, which would end a plain raw string.
    const std::string last =
        R"x({"id":"SUNGROW","name":"Sungrow"},{"id":"modbusRTU","name":"None (Manual modbus settings)"}])x";
    // Stops the test on a shorter body, where the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(list.body.size(), last.size());
    EXPECT_EQ(list.body.substr(list.body.size() - last.size()), last);
    // The first and last occurrence coincide only if the manual choice is listed once.
    EXPECT_EQ(list.body.find("modbusRTU"), list.body.rfind("modbusRTU"));
    EXPECT_NE(list.body.find(R"({"id":"CEFEM","name":"Cefem"})"), std::string::npos);
}

TEST_F(HttpScanInfoTest, UsualSettingsOfABrand) {
    const struct {
        const char* brand;
        const char* reply;
    } cases[] = {
        {"SOLIS", R"({"baudrate":"9600","brand":"SOLIS","data_bits":"8","forwarded_tcp_port":"","interFrameMs":300,)"
                  R"("mode":"rs485_2","parity":"none","protocolName":"modbusRTU","stop_bits":"1"})"},
        {"SMANET", R"({"baudrate":"1200","brand":"SMANET","data_bits":"8","forwarded_tcp_port":"","interFrameMs":0,)"
                   R"("mode":"rs485_2","parity":"none","protocolName":"SMANET","stop_bits":"1"})"},
        {"KOSTAL", R"({"baudrate":"19200","brand":"KOSTAL","data_bits":"8","forwarded_tcp_port":"",)"
                   R"("interFrameMs":0,"mode":"rs485_2","parity":"even","protocolName":"modbusRTU","stop_bits":"1"})"},
        {"GROWATT", R"({"baudrate":"9600","brand":"GROWATT","data_bits":"8","forwarded_tcp_port":"",)"
                    R"("interFrameMs":850,"mode":"rs485_2","parity":"none","protocolName":"modbusRTU",)"
                    R"("stop_bits":"1"})"},
    };
    for (const auto& c : cases) {
        CurlReply reply = post("/views/deviceBrands/defaultConfig", std::string(R"({"brand":")") + c.brand + "\"}");
        EXPECT_EQ(reply.status, 200) << c.brand;
        EXPECT_EQ(reply.body, c.reply) << c.brand;
    }
    // Each body is valid JSON without a usable brand: unknown, the manual choice of the list,
    // absent, a number, or no object at all. The answer is the same for all five.
    for (const char* body : {R"({"brand":"fronius"})", R"({"brand":"modbusRTU"})", "{}", R"({"brand":7})", "[]"}) {
        CurlReply reply = post("/views/deviceBrands/defaultConfig", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, R"({"attributes":[],"errorMessage":"brand not found"})") << body;
    }
    EXPECT_EQ(post("/views/deviceBrands/defaultConfig", "{").status, 400);
    EXPECT_EQ(get("/views/deviceBrands/defaultConfig").status, 400);
}

} // namespace

} // namespace http_scan_info_test
