// The Siemens driver: requests, the answer check, the value formats and the 24 rows as tables and
// a golden file, then search, identification and collection against simulated inverters.
#include "protocols/inverter/drivers/Siemens.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "protocols/inverter/InvDefinitions.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "LineReports.h"
#include "support/TempDir.h"
#include "support/sim/SiemensSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace siemens_test {

namespace {

using tolmsim::InverterFault;
using tolmsim::SiemensSim;
using tolmtest::bytes;
using tolmtest::raw;

// An answer passes only when its length, address, parameter, sub-index, type and checksum all fit
// the request. Each way to fail is tried on its own, so a refusal can be traced to one rule.
TEST(SiemensFrameTest, RequestsAndAnswers) {
    // The explicit length 7 keeps the two zero bytes, which would otherwise end the literal. 1106
    // is 0x452 and sits in the low 12 bits of 0x6452; 0x16 is 22, the bytes that follow it in the
    // 24-byte frame.
    std::string expected("\x02\x16\x03\x64\x52\x00\x00", 7);
    expected += std::string(16, '\0');
    char x = 0;
    // The last byte is the XOR of all those before it. Here 02, 16, 03, 64 and 52 give 0x21, and
    // the zeros change nothing.
    for (char c : expected)
        x ^= c;
    EXPECT_EQ(expected + x, bytes(SIEMENS_BuildRequest(3, 1106, 0)));
    const std::string good = SiemensSim::reply(3, 1106, 1, 0x41200000);
    std::string otherSub = SiemensSim::reply(3, 1106, 2, 0x41200000);
    struct Case {
        const char* what;
        std::string answer;
        bool valid;
        // The trace line a refused answer gives, at most once a period.
        std::string line;
    };
    // The size actually received is appended to this prefix, then the fields as read from the
    // answer. An empty answer prints them all as zero.
    const std::string frameError = "SIEMENS_SendCommand; frame Error=> @:0x03 sizeFrame:";
    const Case cases[] = {
        {"good", good, true, ""},
        {"type 5", SiemensSim::reply(3, 1106, 1, 1, 5), true, ""},
        {"type 6", SiemensSim::reply(3, 1106, 1, 1, 6), false,
         "SIEMENS_SendCommand; frame Error => @:0x03 wrong frame Type:0x06"},
        {"23 bytes", good.substr(0, 23), false, frameError + "23  frame: 0x02 0x16 0x03 PIDW:0x452 type:0x01"},
        {"25 bytes", good + "x", false, frameError + "25  frame: 0x02 0x16 0x03 PIDW:0x452 type:0x01"},
        {"30 bytes", good + "xxxxxx", false, frameError + "30  frame: 0x02 0x16 0x03 PIDW:0x452 type:0x01"},
        {"another sub-index", otherSub, false, frameError + "24  frame: 0x02 0x16 0x03 PIDW:0x452 type:0x02"},
        {"another parameter", SiemensSim::reply(3, 1107, 1, 1), false,
         frameError + "24  frame: 0x02 0x16 0x03 PIDW:0x453 type:0x01"},
        {"another address", SiemensSim().wrongAddress(good), false,
         frameError + "24  frame: 0x02 0x16 0x04 PIDW:0x452 type:0x01"},
        {"a wrong checksum", SiemensSim().breakCheck(good), false, "SIEMENS_SendCommand; Checksumm error"},
        {"nothing", "", false, frameError + "0  frame: 0x00 0x00 0x00 PIDW:0x00 type:0x00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Address 3, parameter 1106 and sub-index 1 stay fixed while the answer varies, so the
        // sub-index 2 answer is refused although it is well formed.
        auto check = [&c] {
            return SIEMENS_CheckAnswer(raw(c.answer), static_cast<uint32_t>(c.answer.size()), 3, 1106, 1);
        };
        EXPECT_EQ(c.valid, check());
        if (!c.valid)
            tolmtest::ExpectReportedOnceAPeriod([&check] { (void)check(); }, c.line);
    }
}

// The same four bytes mean different numbers under different formats. FF 38 at the end is -200 as
// a signed 16-bit value (format 3) and 65336 as an unsigned one (format 6), and formats 2 and 5
// take just the last byte.
TEST(SiemensFrameTest, FormatsDecodeTheValueBytesAndNameTheirTypes) {
    struct Case {
        std::string bytes;
        int format;
        bool decoded;
        double value;
        uint8_t type;
    };
    // The bytes are high byte first: 41 20 00 00 is the float 10.0. Formats 9 and 1 are refused by
    // the decoder but still get a type, 11 and 5.
    const Case cases[] = {
        {std::string("\x41\x20\x00\x00", 4), 8, true, 10.0, 10},
        {std::string("\x00\x00\xFF\x38", 4), 3, true, -200, 4},
        {std::string("\x00\x00\xFF\x38", 4), 6, true, 65336, 5},
        {std::string("\xFF\xFF\xFF\xFE", 4), 4, true, -2, 8},
        {std::string("\xFF\xFF\xFF\xFE", 4), 7, true, 4294967294.0, 9},
        {std::string("\x01\x02\x03\x04", 4), 2, true, 4, 3},
        {std::string("\x01\x02\x03\x04", 4), 5, true, 4, 3},
        {std::string("\x01\x02\x03\x04", 4), 9, false, 0, 11},
        {std::string("\x01\x02\x03\x04", 4), 1, false, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        double value = 0;
        EXPECT_EQ(c.decoded, SIEMENS_DecodeValue(raw(c.bytes), c.format, &value));
        // For a refused format only the return value is checked, not what was left in the output.
        if (c.decoded) {
            EXPECT_EQ(c.value, value);
        }
        char format[4];
        // The type lookup reads the format as hexadecimal text, while the decoder takes it as a
        // number. Four characters leave room for three digits and the terminator.
        snprintf(format, sizeof(format), "%X", c.format);
        ts_DefVariable2 def{};
        def.info3 = format;
        EXPECT_EQ(c.type, SIEMENS_GetType(&def));
    }
}

// The generated lines must equal the golden file exactly, and the golden lines must also parse
// into one variable each, so a change to a row needs a matching change in the file.
TEST(SiemensTablesTest, TheRowsMatchTheGoldenFile) {
    const std::string golden = tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + "/siemens.def");
    EXPECT_EQ(golden, SIEMENS_DefinitionLines());
    EXPECT_EQ(24u, tolmtest::textLines(golden).size());
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    const inv::LineContext context{"SIEMENS", 19, SIEMENS_GetType};
    for (const std::string& line : tolmtest::textLines(golden))
        inv::parseTolm1Line(inv::LineForm::Layer, context, line, variables);
    // An assertion that stops the test, because the checks below index up to row 20.
    ASSERT_EQ(24u, variables.size());
    EXPECT_EQ(Common::VAR2_FLOAT32, variables[0]->m_variableType);
    EXPECT_EQ(Common::VAR2_INT16, variables[15]->m_variableType);
    EXPECT_EQ(Common::VAR2_UINT32, variables[20]->m_variableType);
}

// Holds a simulated line with its devices keyed by address. The line is built first because the
// driver is then initialised on its interface.
class SiemensLine {
public:
    explicit SiemensLine(std::map<int, SiemensSim::Device> devices)
        : line(tolmtest::simWith<SiemensSim>(std::move(devices))) {
        SiemensInitInterface(&line.iface, 0);
        // Waits are cut to a fiftieth, since silent addresses run into timeouts on every attempt.
        COM_SetTimeDivisor(50);
    }
    tolmtest::DriverLine line;
};

using Found = tolmtest::FoundDevices;

// The search walks the addresses upward and stops once it has the two inverters asked for, so the
// one at 12 is not reported. The silent addresses on the way are 1, 2, 3, 5, 6, 7 and 8.
TEST(SiemensSearchTest, InvertersAreNamedByTheirAddress) {
    SiemensLine siemens({{4, {}}, {9, {}}, {12, {}}});
    Found found;
    EXPECT_EQ(1, SIEMENS_RequestSearch(&siemens.line.iface, 2, &siemens.line.iface.abortEvent, Found::add, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 ADDR4 GENERIC 4", "1 ADDR9 GENERIC 9"}), found.lines);
    // Three attempts at each silent address before 9.
    EXPECT_EQ(7u * 3 + 2, siemens.line.sim->requestCount());
    // The number in the element selects the inverter and the serial text is not compared:
    // "whatever" succeeds with 12, while "ADDR4" fails with 0. The returned text is heap memory
    // that the caller frees.
    ts_InvDeviceElement element{12, nullptr, 0};
    EXPECT_EQ(1, SIEMENS_Device_GetInfo(&siemens.line.iface, "whatever", &element, &element.buffer));
    EXPECT_STREQ("GENERIC", static_cast<char*>(element.buffer));
    ts_InvDeviceElement none{0, nullptr, 0};
    EXPECT_EQ(0, SIEMENS_Device_GetInfo(&siemens.line.iface, "ADDR4", &none, &none.buffer));
    free(element.buffer);
}

TEST(SiemensCollectTest, EachVariableIsOneExchangeDecodedByItsFormat) {
    SiemensSim::Device d;
    d.values[{1106, 0}] = SiemensSim::floatBits(2500.5f);
    d.values[{92, 1}] = 0xFF38;
    d.values[{1151, 0}] = 123456;
    SiemensLine siemens({{3, d}});
    std::vector<ts_VarList2> entries = {
        tolmtest::driverEntry(1, 1106, "8", "0", 2), tolmtest::driverEntry(2, 92, "3", "1", 2),
        tolmtest::driverEntry(3, 1151, "7", "0", 4), tolmtest::driverEntry(4, 1191, "3", "0", 0),
        tolmtest::driverEntry(5, 1152, "7", "0", 4)};
    // An entry with action 2 adds 3 to the result when it is read and one with action 4 adds 1,
    // hence 7. Parameter 1191 has action 0 and is not requested; 1152 has no value in the device
    // and costs three attempts.
    EXPECT_EQ(3 + 3 + 1, SIEMENS_Data_Collect2(&siemens.line.iface, 3, entries.data(), 5, nullptr, 19));
    EXPECT_EQ(3u + 3, siemens.line.sim->requestCount());
    const std::vector<std::string> expected = {"2500.5", "-200", "123456", "none", "none"};
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(expected[i], tolmtest::entryValue(SIEMENS_Data_GetValue, entries[i])) << i;
    // Entry 0 still holds 2500.5 from the first collection. A failed one must clear it, so that an
    // old reading is not taken for a new one.
    siemens.line.sim->setLastingFault({InverterFault::BadCheck, 0});
    EXPECT_EQ(0, SIEMENS_Data_Collect2(&siemens.line.iface, 3, entries.data(), 1, nullptr, 19));
    EXPECT_EQ("none", tolmtest::entryValue(SIEMENS_Data_GetValue, entries[0]));
}

// The rows are fixed, so the file can be written with no device on the line. A missing directory
// makes the call return 0.
TEST(SiemensDefFileTest, TheFileIsWrittenWithoutAnExchange) {
    tolmtest::TempDir dir;
    SiemensLine siemens({});
    const std::string path = dir.path() + "/siemens.def";
    EXPECT_EQ(1, SIEMENS_DefFile_Create(&siemens.line.iface, 3, path.c_str(), 19));
    EXPECT_EQ(SIEMENS_DefinitionLines(), tolmtest::driverFile(path));
    EXPECT_EQ(0, SIEMENS_DefFile_Create(&siemens.line.iface, 3, (dir.path() + "/no/s.def").c_str(), 19));
    EXPECT_EQ(0u, siemens.line.sim->requestCount());
}

} // namespace

} // namespace siemens_test
