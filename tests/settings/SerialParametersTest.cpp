#include "settings/SerialParameters.h"

#include "foundation/base/SerialPort.h"
#include "foundation/json/JsonVal.h"
#include "foundation/utils/Exceptions.h"
#include "foundation/utils/Strings.h"
#include "settings/SerialBrands.h"
#include "support/LogCapture.h"
#include "support/OfflineConnection.h"
#include "support/RecordingStatusLog.h"
#include "support/V1Fields.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace serial_parameters_test {

namespace {

using Device::SerialBrands;
using Device::SerialParameters;
using tolmtest::Fields;

constexpr unsigned kAppLog = 12;
const std::string kHeader = "type;baudrate;data_bits;parity;stop_bits;wires;protocol;interframe(ms);forwarded_port\n";

// The device model's protocol names as far as these tests need them: compared without regard to
// case, anything else refused the way the model refuses it.
std::string FakeNormalize(const std::string& name) {
    for (const char* known : {"none", "modbusRTU", "modbusTCP", "DANFOSS", "DELTA", "FRONIUS", "INGETEAM", "KACO",
                              "PW1", "SMANET", "SOLARMAX"}) {
        if (UtilsCpp::CompareNoCase(name, known) == 0)
            return known;
    }
    if (UtilsCpp::CompareNoCase(name, "Modbus") == 0)
        return "modbusRTU";
    throw UtilsCpp::InvalidArgumentException("Unknown protocol name " + name);
}

std::string V1Line(const SerialParameters& record, int portIndex) {
    std::ostringstream out;
    record.writeV1File(out, portIndex);
    return out.str();
}

class SerialV1 : public ::testing::Test {
protected:
    void SetUp() override { SerialParameters::setProtocolNameNormalizer(FakeNormalize); }
    void TearDown() override { SerialParameters::setProtocolNameNormalizer(nullptr); }

    bool load(SerialParameters& record, const std::shared_ptr<UtilsCpp::JsonVal>& values) {
        return record.loadV1Config(std::make_shared<tolmtest::OfflineConnection>(m_status), values);
    }

    std::shared_ptr<tolmtest::RecordingStatusLog> m_status = std::make_shared<tolmtest::RecordingStatusLog>();
};

// A record whose every member differs from what a V1 line could give, to see what a load keeps.
SerialParameters Marked(int portIndex) {
    SerialParameters record(portIndex);
    record.m_mode = 0;
    record.m_protocol = "before";
    record.m_brand = "before";
    record.m_speed = 1;
    record.m_dataBits = 5;
    record.m_parity = 7;
    record.m_twoStopBits = true;
    record.m_forwardedTcpPort = 9999;
    record.m_interFrameMs = 77;
    return record;
}

TEST(SerialParameters, NamedAfterThePortWithTheDefaultsInJson) {
    for (int port : {0, 1, 2}) {
        SerialParameters record(port);
        EXPECT_EQ("serial" + std::to_string(port + 1), record.getConfigName());
        EXPECT_EQ(port, record.m_portIndex);
    }
    SerialParameters record(0);
    EXPECT_EQ(R"({"brand":"","dataBits":8,"forwardedTcpPort":-1,"interFrameMs":0,"mode":1,"parity":0,)"
              R"("protocol":"modbusRTU","speed":9600,"twoStopBits":false})",
              record.toJson());

    SerialParameters read(1);
    EXPECT_EQ("", read.fromJson(R"({"protocol":"Modbus","mode":2,"brand":"KACO","forwardedTcpPort":502})"));
    EXPECT_EQ("modbusRTU", read.m_protocol);
    EXPECT_EQ(2, read.m_mode);
    EXPECT_EQ("KACO", read.m_brand);
    EXPECT_EQ(502, read.m_forwardedTcpPort);
    EXPECT_EQ(1, read.m_portIndex);
}

TEST(SerialParameters, EqualityCoversEveryMemberAndThePort) {
    const SerialParameters base(0);
    EXPECT_TRUE(base == SerialParameters(0));
    EXPECT_FALSE(base == SerialParameters(1)) << "only the port index differs";
    void (*changes[])(SerialParameters&) = {
        [](SerialParameters& r) { r.m_mode = 2; },           [](SerialParameters& r) { r.m_protocol = "KACO"; },
        [](SerialParameters& r) { r.m_brand = "KACO"; },     [](SerialParameters& r) { r.m_speed = 19200; },
        [](SerialParameters& r) { r.m_dataBits = 7; },       [](SerialParameters& r) { r.m_parity = 2; },
        [](SerialParameters& r) { r.m_twoStopBits = true; }, [](SerialParameters& r) { r.m_forwardedTcpPort = 502; },
        [](SerialParameters& r) { r.m_interFrameMs = 5; },
    };
    for (auto change : changes) {
        SerialParameters other(0);
        change(other);
        EXPECT_FALSE(base == other);
        SerialParameters copy(other);
        EXPECT_TRUE(copy == other) << "a copy carries every member";
    }
    SerialParameters third(2);
    third.m_speed = 57600;
    SerialParameters assigned(0);
    assigned = third;
    EXPECT_TRUE(assigned == third);
    EXPECT_EQ("serial3", assigned.getConfigName());
    EXPECT_EQ("", assigned.fromJson(R"({"speed":1200})"));
    EXPECT_EQ(1200, assigned.m_speed) << "the bindings stay the assigned record's own";
    EXPECT_EQ(57600, third.m_speed);
}

TEST(SerialParameters, ThirdLineOnTheUsbAdapterIsAlwaysRs232) {
    struct Flag {
        Flag() { SerialParameters::s_serial3isUsb0 = true; }
        ~Flag() { SerialParameters::s_serial3isUsb0 = false; }
    };
    for (bool usb : {false, true}) {
        for (int port : {0, 1, 2}) {
            SCOPED_TRACE("usb " + std::to_string(usb) + " port " + std::to_string(port));
            SerialParameters record(port);
            record.m_mode = 2;
            record.m_speed = 115200;
            record.m_dataBits = 7;
            record.m_parity = 2;
            record.m_twoStopBits = true;
            tolmtest::LogCapture log(kAppLog);
            std::shared_ptr<U_SerialPortConf> conf;
            if (usb) {
                Flag flag;
                conf = record.getSerialPortConf();
            } else {
                conf = record.getSerialPortConf();
            }
            ASSERT_TRUE(conf);
            bool forced = usb && port == 2;
            EXPECT_EQ(forced ? 0u : 2u, conf->mode);
            EXPECT_EQ(forced, log.contains(">>> Force serial 3 to RS232"));
            EXPECT_EQ(115200u, conf->speed);
            EXPECT_EQ(7, conf->dataBits);
            EXPECT_EQ(2u, conf->parity);
            EXPECT_EQ(1, conf->twoStopBits);
            EXPECT_EQ(0, conf->hwFlowControl);
            EXPECT_EQ(2, record.m_mode) << "the record keeps its stored mode";
            EXPECT_NE(std::string::npos, record.toJson().find("\"mode\":2"));
        }
    }
}

TEST(SerialParameters, SetTakesTheFormatAndKeepsBrandAndForwardedPort) {
    SerialParameters record(1);
    record.m_brand = "SMANET";
    record.m_forwardedTcpPort = 502;
    U_SerialPortConf conf{0, 19200, 7, U_PARITY_ODD, 1, 0};
    record.set(conf, 40, "SMANET");
    EXPECT_EQ(0, record.m_mode);
    EXPECT_EQ(19200, record.m_speed);
    EXPECT_EQ(7, record.m_dataBits);
    EXPECT_EQ(1, record.m_parity);
    EXPECT_TRUE(record.m_twoStopBits);
    EXPECT_EQ(40, record.m_interFrameMs);
    EXPECT_EQ("SMANET", record.m_protocol);
    EXPECT_EQ("SMANET", record.m_brand);
    EXPECT_EQ(502, record.m_forwardedTcpPort);
}

TEST(SerialParameters, WritesItsV1LineAfterTheHeaderOfTheFirstLine) {
    EXPECT_EQ(kHeader + "SERIAL1;9600;8;N;1;2;Modbus;0;\n", V1Line(SerialParameters(0), 0));
    struct Case {
        void (*change)(SerialParameters&);
        int portIndex;
        const char* line;
    } cases[] = {
        {[](SerialParameters&) {}, 1, "SERIAL2;9600;8;N;1;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_mode = 0; }, 2, "SERIAL3;9600;8;N;1;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_mode = 2; }, 2, "SERIAL3;9600;8;N;1;4;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_parity = 1; }, 1, "SERIAL2;9600;8;O;1;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_parity = 2; }, 1, "SERIAL2;9600;8;E;1;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_parity = 7; }, 1, "SERIAL2;9600;8;;1;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_twoStopBits = true; }, 1, "SERIAL2;9600;8;N;2;2;Modbus;0;\n"},
        {[](SerialParameters& r) { r.m_brand = "FRONIUS"; }, 1, "SERIAL2;9600;8;N;1;2;FRONIUS;0;\n"},
        {[](SerialParameters& r) { r.m_brand = "modbusRTU"; }, 1, "SERIAL2;9600;8;N;1;2;modbusRTU;0;\n"},
        {[](SerialParameters& r) { r.m_protocol = "KACO"; }, 1, "SERIAL2;9600;8;N;1;2;KACO;0;\n"},
        {[](SerialParameters& r) { r.m_protocol = ""; }, 1, "SERIAL2;9600;8;N;1;2;;0;\n"},
        {[](SerialParameters& r) { r.m_forwardedTcpPort = 502; }, 1, "SERIAL2;9600;8;N;1;2;Modbus;0;502\n"},
        {[](SerialParameters& r) { r.m_forwardedTcpPort = 0; }, 1, "SERIAL2;9600;8;N;1;2;Modbus;0;0\n"},
        {[](SerialParameters& r) { r.m_interFrameMs = 250; }, 1, "SERIAL2;9600;8;N;1;2;Modbus;250;\n"},
        // A brand that never went through a check cannot add a column or a line.
        {[](SerialParameters& r) { r.m_brand = "A;B\r\nSERIAL9"; }, 1, "SERIAL2;9600;8;N;1;2;ABSERIAL9;0;\n"},
    };
    for (const Case& c : cases) {
        SerialParameters record(c.portIndex);
        c.change(record);
        EXPECT_EQ(c.line, V1Line(record, c.portIndex));
    }
}

TEST_F(SerialV1, ReadsEachColumnWithItsDefaults) {
    struct Case {
        const char* values;
        int64_t speed, dataBits;
        int32_t parity;
        bool twoStopBits;
        int32_t mode;
        const char *brand, *protocol;
        int64_t interFrameMs, forwardedTcpPort;
    } cases[] = {
        {"9600;8;E;1;4;Modbus;50;", 9600, 8, 2, false, 2, "modbusRTU", "modbusRTU", 50, -1},
        {"14400;9;n;1;2;none;0;", 115200, 8, 0, false, 1, "none", "", 0, -1},
        {";;;;;modbusrtu;;", 115200, 8, 0, false, 1, "modbusRTU", "modbusRTU", 0, -1},
        {"460800;7;o;2;2;SMANET;10;502", 460800, 7, 1, true, 1, "SMANET", "SMANET", 10, 502},
        // A pause is 0 to 10000 ms: anything else is the column's default.
        {"1200;8;X;3;3;delta;-4;0x1F6", 1200, 8, 0, false, 1, "DELTA", "DELTA", 0, 502},
        {"9600;8;N;1;2;Modbus;10000;", 9600, 8, 0, false, 1, "modbusRTU", "modbusRTU", 10000, -1},
        {"9600;8;N;1;2;Modbus;10001;", 9600, 8, 0, false, 1, "modbusRTU", "modbusRTU", 0, -1},
        {"9600;8;N;1;2;Modbus;4294967297;", 9600, 8, 0, false, 1, "modbusRTU", "modbusRTU", 0, -1},
        // Stop bits are words: " 2" is not "2". Numbers take a leading blank.
        {"19200;8;e; 2;4;kaco;0x10;65535", 19200, 8, 2, false, 2, "KACO", "KACO", 16, 65535},
        {" 19200; 7;e;2; 4;kaco;010;65535", 19200, 7, 2, true, 2, "KACO", "KACO", 8, 65535},
        {"9600;8;N;1;2;fronius;0;70000", 9600, 8, 0, false, 1, "FRONIUS", "modbusRTU", 0, -1},
        {"9600;8;N;1;2;Ingeteam;0;-5", 9600, 8, 0, false, 1, "INGETEAM", "modbusRTU", 0, -1},
        {"9600;8;N;1;2;SolarMax;0;-1", 9600, 8, 0, false, 1, "SOLARMAX", "SOLARMAX", 0, -1},
        {"9600;8;N;1;2;PW1;abc;x", 9600, 8, 0, false, 1, "PW1", "", 0, -1},
        // Known to the device model, not to the V1 lines.
        {"9600;8;N;1;2;DANFOSS;0;", 9600, 8, 0, false, 1, "none", "", 0, -1},
        {"9600;8;N;1;2;modbusTCP;0;", 9600, 8, 0, false, 1, "none", "", 0, -1},
        // Columns beyond the eighth are not read.
        {"9600;8;N;1;2;KACO;0;502;extra;;", 9600, 8, 0, false, 1, "KACO", "KACO", 0, 502},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        SerialParameters record = Marked(1);
        tolmtest::LogCapture log(kAppLog);
        ASSERT_TRUE(load(record, Fields(c.values)));
        EXPECT_EQ(c.speed, record.m_speed);
        EXPECT_EQ(c.dataBits, record.m_dataBits);
        EXPECT_EQ(c.parity, record.m_parity);
        EXPECT_EQ(c.twoStopBits, record.m_twoStopBits);
        EXPECT_EQ(c.mode, record.m_mode);
        EXPECT_EQ(c.brand, record.m_brand);
        EXPECT_EQ(c.protocol, record.m_protocol);
        EXPECT_EQ(c.interFrameMs, record.m_interFrameMs);
        EXPECT_EQ(c.forwardedTcpPort, record.m_forwardedTcpPort);
        EXPECT_EQ(1, record.m_portIndex);
        EXPECT_TRUE(log.contains(std::string("protocol = ") + c.protocol));
    }
    EXPECT_TRUE(m_status->lines().empty()) << "defaults are taken silently";
}

TEST_F(SerialV1, RefusedLineLeavesTheRecordAsItWas) {
    const char* refused[] = {
        "9600;8;E;1;4;XYZ;50;",   // a protocol the device model does not know
        "9600;8;E;1;4;;50;",      // nor the empty one
        "9600;8;E;1;4;Modbus;50", // seven values
        "9600;8;E;1",             // four
        "",
    };
    for (const char* values : refused) {
        SCOPED_TRACE(values);
        SerialParameters record = Marked(2);
        const SerialParameters before(record);
        EXPECT_FALSE(load(record, Fields(values)));
        EXPECT_TRUE(record == before);
    }
    SerialParameters record = Marked(0);
    const SerialParameters before(record);
    EXPECT_FALSE(load(record, nullptr));
    EXPECT_FALSE(load(record, std::make_shared<UtilsCpp::JsonVal>()));
    EXPECT_TRUE(record == before);

    SerialParameters::setProtocolNameNormalizer(nullptr);
    EXPECT_FALSE(load(record, Fields("9600;8;E;1;4;Modbus;50;"))) << "no protocol names without the device model";
    EXPECT_TRUE(record == before);
}

TEST_F(SerialV1, WrittenLineReadsBackTheSameRecord) {
    struct Case {
        void (*change)(SerialParameters&);
        int32_t modeBack;
    } cases[] = {
        {[](SerialParameters&) {}, 1},
        {[](SerialParameters& r) { r.m_mode = 0; }, 1}, // RS-232 has no column of its own
        {[](SerialParameters& r) {
             r.m_mode = 2;
             r.m_speed = 38400;
             r.m_dataBits = 7;
             r.m_parity = 1;
             r.m_twoStopBits = true;
             r.m_brand = "DELTA";
             r.m_protocol = "DELTA";
             r.m_interFrameMs = 120;
             r.m_forwardedTcpPort = 1502;
         },
         2},
        {[](SerialParameters& r) {
             r.m_brand = "FRONIUS";
             r.m_forwardedTcpPort = 0;
         },
         1},
    };
    for (const Case& c : cases) {
        SerialParameters written(1);
        c.change(written);
        std::string line = V1Line(written, 1);
        SCOPED_TRACE(line);
        ASSERT_EQ(0u, line.rfind("SERIAL2;", 0));
        SerialParameters read(1);
        ASSERT_TRUE(load(read, Fields(line.substr(8, line.size() - 9))));
        SerialParameters expected(written);
        expected.m_mode = c.modeBack;
        if (expected.m_brand.empty())
            expected.m_brand = "modbusRTU"; // the protocol column names the brand on the way back
        EXPECT_TRUE(read == expected) << read.toJson();
    }
}

TEST(SerialBrands, CodesAreExactAndGiveTheirLineProtocol) {
    EXPECT_EQ(19, SerialBrands::NB_BRANDS);
    struct Case {
        const char* code;
        int brand;
        const char* protocol;
    } cases[] = {
        {"DELTA", 0, "DELTA"},
        {"KACO", 1, "KACO"},
        {"SMANET", 2, "SMANET"},
        {"SOLARMAX", 3, "SOLARMAX"},
        {"ABB", 4, "modbusRTU"},
        {"FRONIUS", 7, "modbusRTU"},
        {"INGETEAM", 11, "modbusRTU"},
        {"KACO_MODBUS", 12, "modbusRTU"},
        {"SUNGROW", 17, "modbusRTU"},
        {"modbusRTU", 18, "modbusRTU"},
        {"kaco", 19, ""},
        {"ModbusRTU", 19, ""},
        {"none", 19, ""},
        {"PW1", 19, ""},
        {"", 19, ""},
        {"DELTA ", 19, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.brand, SerialBrands::getBrandFromStringCode(c.code)) << c.code;
        EXPECT_EQ(c.protocol, SerialBrands::getProtocolForBrand(c.brand)) << c.code;
    }
    EXPECT_EQ("", SerialBrands::getProtocolForBrand(-1));
    EXPECT_EQ("", SerialBrands::getProtocolForBrand(20));
}

} // namespace

} // namespace serial_parameters_test
