// The Power-One driver: requests, the answer check and the 95 rows as tables and a golden file,
// then search, exploration, identification and collection against simulated inverters.
#include "protocols/inverter/drivers/PowerOne.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "protocols/inverter/InvDefinitions.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/TempDir.h"
#include "support/sim/PowerOneSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace power_one_test {

namespace {

using tolmsim::InverterFault;
using tolmsim::PowerOneSim;
using tolmtest::bytes;
using tolmtest::raw;

TEST(PowerOneFrameTest, RequestsCarryTheirCrcLowByteFirst) {
    const std::string request = bytes(PW1_BuildRequest(2, 59, 1, 1));
    const std::string head("\x02\x3B\x01\x01\x00\x00\x00\x00", 8);
    const uint16_t c = PowerOneSim::crc(head);
    EXPECT_EQ(head + static_cast<char>(c & 0xFF) + static_cast<char>(c >> 8), request);
    // Parameters are cut to a byte.
    EXPECT_EQ(bytes(PW1_BuildRequest(2, 59, 1, 1)), bytes(PW1_BuildRequest(2, 59 + 256, 257, 1)));
    uint8_t none[2] = {9, 9};
    PW1_CalcCRC(none, 0);
    EXPECT_EQ(0, none[0] | none[1]);
}

TEST(PowerOneFrameTest, AnswersAreEightBytesWithTheirCrc) {
    const std::string good = PowerOneSim::answerOf(std::string("\x00\x06\x00\x00\x01\x02", 6));
    struct Case {
        const char* what;
        std::string answer;
        Pw1Result result;
    };
    const Case cases[] = {
        {"good", good, PW1_OK},
        {"nothing", "", PW1_SILENCE},
        {"7 bytes", good.substr(0, 7), PW1_SHORT},
        {"7 bytes whose last two are the CRC of the others",
         PowerOneSim::answerOf("12345").substr(0, 5) + good.substr(6), PW1_SHORT},
        {"a wrong CRC", PowerOneSim().breakCheck(good), PW1_BAD_CRC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, PW1_CheckAnswer(raw(c.answer), static_cast<uint32_t>(c.answer.size())));
    }
    EXPECT_TRUE(PW1_checkCRC(raw(good), 8));
}

TEST(PowerOneTablesTest, TheRowsMatchTheGoldenFileAndTheirTypesTheirValues) {
    const std::string golden = tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + "/powerone.def");
    EXPECT_EQ(golden, PW1_DefinitionLines());
    ASSERT_EQ(95u, tolmtest::textLines(golden).size());
    const std::pair<const char*, int> types[] = {
        {"52", 11},  {"58", 11}, {"63", 11}, {"65", 11}, {"72", 11}, {"105", 11}, {"107", 11}, {"59", 10}, {"68", 10},
        {"201", 10}, {"67", 9},  {"70", 9},  {"78", 9},  {"80", 9},  {"101", 9},  {"103", 14}, {"50", 5},  {"", 5}};
    for (const auto& [command, type] : types) {
        ts_DefVariable2 def{};
        def.info1 = command;
        EXPECT_EQ(type, PW1_GetType(&def)) << command;
    }
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    const inv::LineContext context{"PW1", 19, PW1_GetType};
    for (const std::string& line : tolmtest::textLines(golden))
        inv::parseTolm1Line(inv::LineForm::Layer, context, line, variables);
    EXPECT_EQ(95u, variables.size());
}

class PowerOneLine {
public:
    explicit PowerOneLine(std::map<int, PowerOneSim::Device> devices, unsigned divisor = 20, int serialLine = 1)
        : line(tolmtest::simWith<PowerOneSim>(std::move(devices)), serialLine) {
        Pw1InitInterface(&line.iface, static_cast<uint32_t>(serialLine - 1));
        COM_SetTimeDivisor(divisor);
    }
    // The requests as "address:command".
    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const auto& r : line.sim->requests())
            out.push_back(std::to_string(static_cast<uint8_t>(r[0])) + ":" +
                          std::to_string(static_cast<uint8_t>(r[1])));
        return out;
    }
    tolmtest::DriverLine line;
};

PowerOneSim::Device inverter(const std::string& serial, const std::string& version = "AB1C") {
    PowerOneSim::Device d;
    d.serial = serial;
    d.version = version;
    return d;
}

using Found = tolmtest::FoundDevices;

TEST(PowerOneSearchTest, TheSearchReportsSerialAndVersionOrInconnu) {
    PowerOneLine pw1({{2, inverter("SN0002")}, {3, inverter("SN0003", std::string("\0ZZZ", 4))}});
    Found found;
    EXPECT_EQ(PW1_OK,
              PW1_RequestSearch_NoAutoAddress(&pw1.line.iface, 2, &pw1.line.iface.abortEvent, Found::add, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 SN0002 AB1C 2", "1 SN0003 inconnu 3"}), found.lines);
    EXPECT_EQ((std::vector<std::string>{"1:63", "1:63", "1:63", "2:63", "2:58", "3:63", "3:58"}), pw1.asked());
    ASSERT_EQ(0, U_EventSignalAll(&pw1.line.iface.abortEvent));
    EXPECT_EQ(PW1_SILENCE,
              PW1_RequestSearch_NoAutoAddress(&pw1.line.iface, 2, &pw1.line.iface.abortEvent, Found::add, &found, 19));
    EXPECT_EQ(7u, pw1.line.sim->requestCount());
}

TEST(PowerOneInfoTest, EveryInverterOfTheLineIsFoundAtTheAddressItAnswersAt) {
    // The counts below hold only when every answer comes within its (shortened) wait: at a 100th of
    // the real waits, an answer late under a loaded sanitizer build was taken for the next address's.
    PowerOneLine pw1({{5, inverter("SN0005")}, {9, inverter("SN0009", "XY2Z")}}, 25);
    ts_InvDeviceElement first{1, nullptr, 0};
    EXPECT_EQ(1, PW1_Device_GetInfo(&pw1.line.iface, "SN0005", &first, &first.buffer));
    EXPECT_EQ(5u, first.Device_Adresse);
    EXPECT_STREQ("AB1C", static_cast<char*>(first.buffer));
    // The whole bus was explored once, four reads per silent address.
    EXPECT_EQ(61u * 4 + 2 + 1, pw1.line.sim->requestCount());
    ts_InvDeviceElement second{1, nullptr, 0};
    EXPECT_EQ(1, PW1_Device_GetInfo(&pw1.line.iface, "SN0009", &second, &second.buffer));
    EXPECT_EQ(9u, second.Device_Adresse);
    EXPECT_STREQ("XY2Z", static_cast<char*>(second.buffer));
    EXPECT_EQ(61u * 4 + 4, pw1.line.sim->requestCount());
    ts_InvDeviceElement absent{7, nullptr, 0};
    EXPECT_EQ(0, PW1_Device_GetInfo(&pw1.line.iface, "SN0007", &absent, &absent.buffer));
    EXPECT_EQ(7u, absent.Device_Adresse);
    EXPECT_EQ(61u * 4 + 4, pw1.line.sim->requestCount());
    free(first.buffer);
    free(second.buffer);
}

TEST(PowerOneInfoTest, TwoLinesAtOnceEachKeepTheirOwnSerialTable) {
    // Each line explores its own bus and remembers where its serials answer, on threads of its
    // own, as two inverter layers do: a table shared by the lines would find a serial of one line
    // on the other, or lose one (and race, which ThreadSanitizer reports).
    PowerOneLine first({{5, inverter("SN0005")}, {9, inverter("SN0009")}}, 100, 1);
    PowerOneLine second({{3, inverter("SN1003")}, {9, inverter("SN1009", "XY2Z")}}, 100, 2);
    struct Asked {
        PowerOneLine* line;
        std::vector<std::string> serials;
        std::vector<std::string> found;
    };
    Asked asks[] = {{&first, {"SN0005", "SN0009", "SN1003"}, {}}, {&second, {"SN1009", "SN1003", "SN0005"}, {}}};
    std::vector<std::thread> threads;
    for (Asked& ask : asks)
        threads.emplace_back([&ask] {
            for (const std::string& serial : ask.serials) {
                ts_InvDeviceElement device{1, nullptr, 0};
                const int identified =
                    PW1_Device_GetInfo(&ask.line->line.iface, serial.c_str(), &device, &device.buffer);
                ask.found.push_back(serial +
                                    (identified == 1 ? " at " + std::to_string(device.Device_Adresse) : " no"));
                free(device.buffer);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ((std::vector<std::string>{"SN0005 at 5", "SN0009 at 9", "SN1003 no"}), asks[0].found);
    EXPECT_EQ((std::vector<std::string>{"SN1009 at 9", "SN1003 at 3", "SN0005 no"}), asks[1].found);
}

ts_VarList2 entry(int command, int b2, int b3, int action) {
    return tolmtest::driverEntry(command, command, std::to_string(b3), std::to_string(b2), action);
}

void release(std::vector<ts_VarList2>& entries) {
    for (auto& e : entries) {
        free(e.valueText);
        e.valueText = nullptr;
    }
}

TEST(PowerOneCollectTest, EachVariableIsOneExchangeAndRefusedOrFailedOnesGiveNoValue) {
    PowerOneSim::Device d = inverter("SN0002");
    d.states[0] = 3; // the state request is answered with status 3
    d.numbers[{59, 1, 1}] = PowerOneSim::floatBits(231.5f);
    d.numbers[{59, 3, 0}] = PowerOneSim::floatBits(1500.0f);
    d.numbers[{78, 5, 0}] = 123456789;
    d.numbers[{103, 0, 0}] = 0x0102030405ull;
    d.numbers[{80, 0, 0}] = 42;
    d.status[80] = 7; // counters refused
    d.texts[72] = "F1.2";
    PowerOneLine pw1({{2, d}});
    std::vector<ts_VarList2> entries = {entry(50, 1, 0, 4), entry(59, 1, 1, 2),  entry(59, 3, 0, 4),
                                        entry(78, 5, 0, 4), entry(103, 0, 0, 1), entry(63, 0, 0, 1),
                                        entry(72, 1, 0, 1), entry(80, 0, 0, 4),  entry(59, 9, 0, 2)};
    const int n = static_cast<int>(entries.size());
    EXPECT_EQ(1 + 3 + 1 + 1 + 1 + 1 + 1, PW1_Data_Collect2(&pw1.line.iface, 2, entries.data(), n, nullptr, 19));
    // The state asks with parameters 0; the unheld measure gets three attempts.
    EXPECT_EQ(1u + 7 + 3, pw1.line.sim->requestCount());
    EXPECT_EQ(std::string(1, '\0'), pw1.line.sim->requests()[0].substr(2, 1));
    const std::vector<std::string> expected = {"0", "231.5", "1500", "123456789", "4328719365",
                                               "0", "0",     "none", "none"};
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(expected[static_cast<size_t>(i)],
                  tolmtest::entryValue(PW1_Data_GetValue, entries[static_cast<size_t>(i)]))
            << i;
    EXPECT_EQ(3, entries[0].reserved1[PW1_VALUE_STATUS]);
    EXPECT_EQ(7, entries[7].reserved1[PW1_VALUE_STATUS]);
    char* text = nullptr;
    double number = 0;
    ASSERT_EQ(1, PW1_Data_GetValue(&entries[5], &number, &text));
    EXPECT_STREQ("SN0002", text);
    ASSERT_EQ(1, PW1_Data_GetValue(&entries[6], &number, &text));
    EXPECT_STREQ("F1.2", text);
    release(entries);
}

TEST(PowerOneCollectTest, AServedStateGivesItsByteAndAFailedPassNothing) {
    PowerOneLine pw1({{2, inverter("SN0002")}});
    std::vector<ts_VarList2> entries = {entry(50, 2, 0, 4), entry(50, 5, 0, 8)};
    EXPECT_EQ(2, PW1_Data_Collect2(&pw1.line.iface, 2, entries.data(), 2, nullptr, 19));
    EXPECT_EQ("2", tolmtest::entryValue(PW1_Data_GetValue, entries[0]));
    EXPECT_EQ("0", tolmtest::entryValue(PW1_Data_GetValue, entries[1]));
    pw1.line.sim->setLastingFault({InverterFault::BadCheck, 0});
    EXPECT_EQ(0, PW1_Data_Collect2(&pw1.line.iface, 2, entries.data(), 2, nullptr, 19));
    EXPECT_EQ("none", tolmtest::entryValue(PW1_Data_GetValue, entries[0]));
}

TEST(PowerOneDefFileTest, TheFileIsWrittenWithoutAnExchange) {
    tolmtest::TempDir dir;
    PowerOneLine pw1({});
    const std::string path = dir.path() + "/pw1.def";
    EXPECT_EQ(1, PW1_DefFile_Create(&pw1.line.iface, 4, path.c_str(), 19));
    EXPECT_EQ(PW1_DefinitionLines(), tolmtest::driverFile(path));
    EXPECT_EQ(0, PW1_DefFile_Create(&pw1.line.iface, 4, (dir.path() + "/no/pw1.def").c_str(), 19));
    EXPECT_EQ(0u, pw1.line.sim->requestCount());
}

} // namespace

} // namespace power_one_test
