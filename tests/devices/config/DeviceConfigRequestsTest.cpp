/*
 * Turns web page requests and REST requests into device records and checks what each record holds
 * or how the request is refused. Each test parses JSON text with web() or rest() and hands the
 * parameters to a DeviceConfig constructor, which does both the filling and the checking. The web
 * form needs only the parameters and refuses with InvalidArgumentException. The REST form also
 * takes the shared DaqFileConfig, whose serial line protocols decide which definition files suit a
 * line, and refuses with RestException. The last test goes the other way, from a record back to
 * both kinds of parameters.
 */
#include "devices/config/DeviceConfig.h"

#include "devices/config/DaqFileConfig.h"
#include "devices/config/DeviceParams.h"
#include "devices/model/SiTemplateFile.h"
#include "foundation/utils/Exceptions.h"
#include "settings/SerialParameters.h"
#include "support/DeviceFileBoard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace device_config_requests_test {

namespace {

using Devices::RestDeviceParams;
using Devices::WebDeviceParams;
using platform::DaqFileConfig;
using platform::DeviceConfig;

class DeviceConfigRequestsTest : public tolmtest::DeviceFileBoard {
protected:
    static std::unique_ptr<WebDeviceParams> web(const std::string& json) {
        auto params = std::make_unique<WebDeviceParams>();
        // fromJson answers with an error text, empty on success. EXPECT does not stop the test, so
        // the parameters are returned even after a failed parse and the JSON is printed as the
        // clue.
        EXPECT_EQ("", params->fromJson(json)) << json;
        return params;
    }
    static std::unique_ptr<RestDeviceParams> rest(const std::string& json) {
        auto params = std::make_unique<RestDeviceParams>();
        EXPECT_EQ("", params->fromJson(json)) << json;
        return params;
    }
    // The REST refusal of building the record, as "<status> <message> [<attributes>]".
    std::string restRefusal(const RestDeviceParams& params) {
        try {
            // Only the constructor matters here; the record is dropped at once. An exception of
            // another type is not turned into text and fails the test.
            DeviceConfig device(daqFile, params);
            return "accepted";
        } catch (const UtilsCpp::RestException& e) {
            std::string text = std::to_string(e.GetHttpStatus()) + " " + e.GetMessage() + " [";
            // Attributes are joined without a separator, so a single one reads "[address]" and two
            // would run together.
            for (const auto& attribute : e.GetAttributes())
                text += attribute;
            return text + "]";
        }
    }

    // GoogleTest builds a new fixture object for each test, so a line protocol changed in one test
    // does not reach the next.
    std::shared_ptr<DaqFileConfig> daqFile = std::make_shared<DaqFileConfig>();
};

TEST_F(DeviceConfigRequestsTest, WebDeviceFromAReferenceFileGetsItsOwnUserCopy) {
    auto params = web(R"({"daqId":"_new","name":"Meter A","acqPeriod":60,"defFile":"Acme_M1.csv",
        "deviceInterface":"serial1","respTimeout":1500,"address":9,"protocolType":"modbusRTU","modbusRTU":{"slave":9}})");
    DeviceConfig first(*params);
    ASSERT_TRUE(first.getTemplate());
    EXPECT_EQ("C01_modbusRTU_Meter_Acme_M1.csv", first.m_defFileName);
    // The path is relative, so the check depends on the working directory the test runs in.
    EXPECT_TRUE(std::filesystem::exists("data/config/template_dev/C01_modbusRTU_Meter_Acme_M1.csv.json"));
    EXPECT_EQ("Meter A", first.m_name);
    EXPECT_EQ(60, first.m_acqPeriod);
    // The digit of "serial1" is the bus itself, with no one subtracted. The names in V1 lines
    // differ: there SERIAL1 is bus 0.
    EXPECT_EQ(1, first.m_modbusRTU.m_bus);
    EXPECT_EQ(9, first.m_modbusRTU.m_slave);
    EXPECT_EQ(1500, first.m_modbusRTU.m_respTimeout);
    // The modbusRTU object of the request held only "slave"; the interface name was added to it
    // from "deviceInterface".
    EXPECT_EQ("serial1", params->getProtocolObject()->getString("interface"));

    // The same reference file is used again, yet both the file name and the template must differ,
    // so the two devices do not share one template.
    DeviceConfig second(*web(R"({"name":"Meter B","defFile":"Acme_M1.csv","deviceInterface":"serial0",
        "address":2,"protocolType":"modbusRTU","modbusRTU":{"slave":2}})"));
    EXPECT_NE(first.m_defFileName, second.m_defFileName);
    EXPECT_NE(first.m_siTemplate, second.m_siTemplate);
}

TEST_F(DeviceConfigRequestsTest, WebDeviceFromADefinitionFileRowSharesItsTemplate) {
    const std::string row = table().getDefFileIndex("tcp");
    // An empty index would make a request that names no row, and the checks below would then say
    // nothing about sharing.
    ASSERT_NE("", row);
    DeviceConfig device(*web(R"({"name":"Inv","defFileIndex":")" + row + R"(","deviceInterface":"ethernet1",
        "ipAddress":"10.0.0.5","ipPort":1502,"respTimeout":700,"address":4,"protocolType":"modbusTCP","modbusTCP":{"slave":4}})"));
    EXPECT_EQ("tcp", device.m_defFileName);
    // The template is compared with the one the manager hands out for "tcp": a definition file row
    // is used as it is, where a reference file is copied.
    EXPECT_EQ(manager().checkTemplateFromDefFile("tcp"), device.m_siTemplate);
    EXPECT_EQ("10.0.0.5", device.m_modbusTCP.m_ipAddress);
    EXPECT_EQ(1502, device.m_modbusTCP.m_port);
    EXPECT_EQ(4, device.m_modbusTCP.m_slave);
    EXPECT_EQ(700, device.m_modbusTCP.m_respTimeout);
}

TEST_F(DeviceConfigRequestsTest, WebBusSettingsAreChecked) {
    struct Case {
        std::string json;
        std::string refusal;
    };
    // The slave bounds differ by protocol: 248 is refused for RTU and 256 for TCP, while 0 is
    // refused for RTU. The last two cases carry no bus object, so "address" alone must reach the
    // check. "ethernet1" is no serial line, so that RTU case fails on its bus although slave 3 is
    // in range.
    const std::vector<Case> cases = {
        {R"({"defFile":"rtu","deviceInterface":"serial1","address":0,"protocolType":"modbusRTU","modbusRTU":{"slave":0}})",
         "Invalid slave address"},
        {R"({"defFile":"rtu","deviceInterface":"ethernet1","address":3,"protocolType":"modbusRTU","modbusRTU":{"slave":3}})",
         "Invalid serial index value: 2147483648"},
        {R"({"defFile":"tcp","deviceInterface":"ethernet1","ipAddress":"10.0.0.5","ipPort":0,
            "address":3,"protocolType":"modbusTCP","modbusTCP":{"slave":3}})",
         "Invalid port"},
        // A value the record's bounds refuse is refused, not left for the record's own to stand.
        {R"({"defFile":"rtu","deviceInterface":"serial1","address":248,"protocolType":"modbusRTU"})",
         "Invalid slave address"},
        {R"({"defFile":"tcp","deviceInterface":"ethernet1","ipAddress":"10.0.0.5","ipPort":502,
            "address":256,"protocolType":"modbusTCP"})",
         "Invalid slave address"},
    };
    for (const Case& c : cases) {
        auto params = web(c.json);
        try {
            DeviceConfig device(*params);
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const UtilsCpp::InvalidArgumentException& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.refusal)) << e.what();
        }
    }
}

// What the page's own keys give ("ipPort", "serialPort", the request's "respTimeout") is taken
// from them: a stale value of the bus object under the record's own name is neither used nor
// judged.
TEST_F(DeviceConfigRequestsTest, WebBusMembersThePagesOwnKeysGiveAreNotJudgedFromTheObject) {
    // A port of 0 is refused when it comes from "ipPort", and here the object's time-out is a
    // string. Building the record without a throw shows that neither was judged; 1502 and 700 show
    // where the values came from.
    const DeviceConfig tcp(*web(R"({"defFile":"tcp","deviceInterface":"ethernet1","ipAddress":"10.0.0.5",
        "ipPort":1502,"address":3,"respTimeout":700,"protocolType":"modbusTCP",
        "modbusTCP":{"slave":3,"port":0,"respTimeout":"700"}})"));
    EXPECT_EQ(1502, tcp.m_modbusTCP.m_port);
    EXPECT_EQ(700, tcp.m_modbusTCP.m_respTimeout);
    // Bus 99 and time-out -7 are stale in the same way; the line comes from "serial1" and the
    // time-out from the request's 800.
    const DeviceConfig rtu(*web(R"({"defFile":"rtu","deviceInterface":"serial1","address":3,"respTimeout":800,
        "protocolType":"modbusRTU","modbusRTU":{"slave":3,"bus":99,"respTimeout":-7}})"));
    EXPECT_EQ(800, rtu.m_modbusRTU.m_respTimeout);
    EXPECT_EQ(3, rtu.m_modbusRTU.m_slave);
}

TEST_F(DeviceConfigRequestsTest, WebDeviceOfAnUnknownDefinitionFileHasNoTemplate) {
    // The web form accepts an unknown file, by name or by row index, and leaves the record without
    // a template. The REST form refuses an unknown name with status 400.
    DeviceConfig named(*web(R"({"name":"X","defFile":"nothing.csv","deviceInterface":"serial0"})"));
    EXPECT_FALSE(named.getTemplate());
    DeviceConfig indexed(*web(R"({"name":"X","defFileIndex":"_999999","deviceInterface":"serial0"})"));
    EXPECT_FALSE(indexed.getTemplate());
}

TEST_F(DeviceConfigRequestsTest, RestInterfaceAndFileChecks) {
    daqFile->m_serialConfig[0]->m_protocol = "SMANET";
    struct Case {
        std::string json;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {R"({"name":"A","interfaceId":"Serial2","address":3,"defFileName":"rtu"})", "accepted"},
        {R"({"name":"A","interfaceId":"serial3","address":3,"defFileName":"rtu"})",
         "400 invalid interfaceId [interfaceId]"},
        {R"({"name":"A","interfaceId":"serialx","address":3,"defFileName":"rtu"})",
         "400 invalid interfaceId [interfaceId]"},
        {R"({"name":"A","interfaceId":"serial","address":3,"defFileName":"rtu"})",
         "400 invalid interfaceId [interfaceId]"},
        {R"({"name":"A","interfaceId":"serial12","address":3,"defFileName":"rtu"})",
         "400 invalid interfaceId [interfaceId]"},
        {R"({"name":"A","interfaceId":"serial0","address":3,"defFileName":"rtu"})",
         "400 File not suitable for this protocol [defFileName]"},
        {R"({"name":"A","interfaceId":"serial1","address":0,"defFileName":"rtu"})",
         "400 Invalid slave address [address]"},
        {R"({"name":"A","interfaceId":"ethernet","address":3,"defFileName":"rtu"})",
         "400 Not a modbus TCP File [defFileName]"},
        {R"({"name":"A","interfaceId":"ethernet","ipAddress":"999.1.1.1","address":3,"defFileName":"tcp"})",
         "400 Invalid IP address 999.1.1.1 [ipAddress]"},
        {R"({"name":"A","interfaceId":"serial1","address":3,"defFileName":"nothing.csv"})",
         "400 Invalid defFile name [defFileName]"},
        {R"({"name":"A","interfaceId":"serial1","address":3,"defFileName":""})",
         "400 Invalid defFile name [defFileName]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.refusal, restRefusal(*rest(c.json))) << c.json;
}

TEST_F(DeviceConfigRequestsTest, RestDevicesOnEachKindOfInterface) {
    // The "sma" file is accepted only on a line set to its protocol, so this must come before the
    // inverter is built on serial1.
    daqFile->m_serialConfig[1]->m_protocol = "SMANET";
    DeviceConfig rtu(daqFile, *rest(R"({"name":"M","interfaceId":"SERIAL2","address":5,"respTimeout":900,
        "acqPeriod":120,"defFileName":"rtu"})"));
    EXPECT_EQ(0u, rtu.m_daqId.getId());
    EXPECT_EQ(2, rtu.m_modbusRTU.m_bus);
    EXPECT_EQ(5, rtu.m_modbusRTU.m_slave);
    EXPECT_EQ(900, rtu.getTimeout());
    EXPECT_EQ(120, rtu.m_acqPeriod);

    DeviceConfig inverter(daqFile, *rest(R"({"name":"I","interfaceId":"serial1","address":7,"respTimeout":3000,
        "defFileName":"sma"})"));
    EXPECT_EQ(1, inverter.m_sma.m_bus);
    EXPECT_EQ(7, inverter.m_sma.m_slave);
    // For this protocol the request's respTimeout is kept as the scan delay, and getTimeout()
    // reads it from there.
    EXPECT_EQ(3000, inverter.m_sma.m_scanDelay);
    EXPECT_EQ(3000, inverter.getTimeout());

    DeviceConfig tcp(daqFile, *rest(R"({"name":"T","interfaceId":"ethernet","ipAddress":"10.0.0.9","ipPort":1502,
        "address":2,"respTimeout":400,"defFileName":"Acme_T1.csv"})"));
    // The request does not mention keepOpen; true is what the record has by default.
    EXPECT_TRUE(tcp.m_modbusTCP.m_keepOpen);
    EXPECT_EQ("10.0.0.9", tcp.m_modbusTCP.m_ipAddress);
    EXPECT_EQ(1502, tcp.m_modbusTCP.m_port);
    EXPECT_EQ("C01_modbusTCP_Meter_Acme_T1.csv", tcp.m_defFileName);
}

TEST_F(DeviceConfigRequestsTest, RecordsFilledFromADeviceBuildTheSameDevice) {
    DeviceConfig original(
        *web(R"({"daqId":"_4","name":"Pump","acqPeriod":90,"defFile":"rtu","deviceInterface":"serial2",
        "respTimeout":800,"address":11,"protocolType":"modbusRTU","modbusRTU":{"slave":11}})"));
    // Both parameter classes are filled from a shared record, so a copy is wrapped and the
    // original stays for the comparison.
    auto shared = std::make_shared<DeviceConfig>(original);
    WebDeviceParams asWeb(shared);
    EXPECT_EQ("serial2", asWeb.m_deviceInterface);
    DeviceConfig again(asWeb);
    // Comparing the whole JSON covers the id "_4" and the settings of unused protocols as well as
    // the fields set above.
    EXPECT_EQ(original.toJson(), again.toJson());

    RestDeviceParams asRest(shared);
    EXPECT_EQ("serial2", asRest.m_interfaceId);
    DeviceConfig fromRest(daqFile, asRest);
    EXPECT_EQ(2, fromRest.m_modbusRTU.m_bus);
    EXPECT_EQ(11, fromRest.m_modbusRTU.m_slave);
    EXPECT_EQ(800, fromRest.m_modbusRTU.m_respTimeout);
}

} // namespace

} // namespace device_config_requests_test
