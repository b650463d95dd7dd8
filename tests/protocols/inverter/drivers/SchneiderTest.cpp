// The Schneider driver: frames, the answer check and the rows of the descriptions as tables, then
// registration, search, identification, collection and definition file against simulated
// inverters whose answers collide while they have no address.
#include "protocols/inverter/drivers/Schneider.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/TempDir.h"
#include "support/sim/SchneiderSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace schneider_test {

namespace {

using tolmsim::SchneiderSim;
using tolmtest::bytes;
using tolmtest::raw;

TEST(SchneiderFrameTest, TheBroadcastsAndTheRegistration) {
    EXPECT_EQ(std::string("\xAA\xAA\x01\x00\x00\x00\x00\x04\x00\x01\x59", 11), bytes(SCH_BuildRequest(0, 0, 4)));
    const std::string serial = "ABCDEFGHIJ";
    std::vector<uint8_t> data(serial.begin(), serial.end());
    data.push_back(2);
    const std::string reg = bytes(SCH_BuildRequest(7, 0, 1, data));
    ASSERT_EQ(22u, reg.size());
    EXPECT_EQ(std::string("\xAA\xAA\x01\x00\x00\x00\x00\x01\x0B", 9) + serial + "\x02", reg.substr(0, 20));
    unsigned sum = 0;
    for (size_t i = 0; i < 20; ++i)
        sum += static_cast<uint8_t>(reg[i]);
    EXPECT_EQ(sum >> 8 & 0xFF, static_cast<uint8_t>(reg[20]));
    EXPECT_EQ(sum & 0xFF, static_cast<uint8_t>(reg[21]));
    // Requests to an inverter carry its address.
    EXPECT_EQ(std::string("\x00\x05", 2), bytes(SCH_BuildRequest(5, 1, 2)).substr(4, 2));
}

TEST(SchneiderFrameTest, AnswersAreCheckedInOrder) {
    const std::string good = SchneiderSim::reply(5, 1, 0x82, "\x01\x02");
    std::string otherDestination = good;
    otherDestination[4] = 0x02;
    struct Case {
        const char* what;
        std::string answer;
        SchResult result;
    };
    const Case cases[] = {
        {"data", good, SCH_DATA},
        {"no data", SchneiderSim::reply(5, 1, 0x82, ""), SCH_NO_DATA},
        {"nothing", "", SCH_NOTHING},
        {"longer than the message's longest", good + std::string(260, 'x'), SCH_TOO_LONG},
        {"no header", "\xAB" + good.substr(1), SCH_NO_HEADER},
        {"another source", SchneiderSim::reply(6, 1, 0x82, "\x01\x02"), SCH_OTHER_SOURCE},
        {"another destination", otherDestination, SCH_OTHER_DESTINATION},
        {"another control", SchneiderSim::reply(5, 2, 0x82, "\x01\x02"), SCH_OTHER_CONTROL},
        {"function 0x02 for 0x82", SchneiderSim::reply(5, 1, 0x02, "\x01\x02"), SCH_OTHER_FUNCTION},
        {"a wrong sum", SchneiderSim().breakCheck(good), SCH_BAD_SUM},
        {"cut before its sum", good.substr(0, good.size() - 1), SCH_BAD_SUM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = 99;
        EXPECT_EQ(c.result, SCH_CheckAnswer(raw(c.answer), static_cast<uint32_t>(c.answer.size()), 5, 1, 2, &n));
        EXPECT_EQ(c.result == SCH_DATA ? 2u : 0u, n);
    }
    // Two offline answers at once are longer than one.
    const std::string one = SchneiderSim::reply(0, 0, 0x80, "0123456789");
    uint32_t n = 0;
    EXPECT_EQ(SCH_DATA, SCH_CheckAnswer(raw(one), static_cast<uint32_t>(one.size()), 0, 0, 0, &n));
    EXPECT_EQ(SCH_TOO_LONG, SCH_CheckAnswer(raw(one + one), static_cast<uint32_t>(2 * one.size()), 0, 0, 0, &n));
}

TEST(SchneiderTablesTest, DescriptionsGiveRowsWithTheirOffsets) {
    struct Case {
        std::string codes;
        std::string rows;
    };
    const Case cases[] = {
        {std::string("\x07\x01", 2), "1;2;7;0;E-Total;kW.Hr;0.1;0;4\n2;2;1;4;Vpv1;V;0.1;0;2\n"},
        {std::string("\x07\x08\x0B", 3), "1;2;7;0;E-Total;kW.Hr;0.1;0;4\n2;2;11;4;Pac;W;1;0;2\n"},
        {"\x8B\xBB", "1;2;139;0;Mode;-;1;0;8\n2;2;187;2;TmpFaultValue;\xEF\xBF\xBD"
                     "C;0.1;0;1\n"},
        {"\x89\x7E\x3F\x01", "1;2;137;0;unknownData;unknown;1;0;0\n2;2;126;0;Error message;-;1;0;8\n"
                             "3;2;1;4;Vpv1;V;0.1;0;2\n"},
        {std::string("\x00", 1), "1;2;0;0;Temperature;\xEF\xBF\xBD"
                                 "C;0.1;0;2\n"},
    };
    for (const Case& c : cases) {
        int row = 1;
        EXPECT_EQ(c.rows, SCH_MeasureRows(raw(c.codes), static_cast<uint32_t>(c.codes.size()), &row));
    }
    int row = 8;
    const std::string settings("\x00\x14\x03", 3);
    EXPECT_EQ("8;4;0;0;Vpv-Start;V;0.1;0;1\n9;4;4;2;Vac-Min;V;0.1;0;1\n10;4;3;4;unknown Writable Param;unknown;1;0;1\n",
              SCH_SettingRows(raw(settings), 3, &row));
    for (const auto& [code, type] : std::vector<std::pair<const char*, int>>{
             {"7", 9}, {"71", 9}, {"62", 9}, {"254", 9}, {"9", 9}, {"1", 5}, {"8", 5}}) {
        ts_DefVariable2 def{};
        def.info2 = code;
        EXPECT_EQ(type, SCH_GetType(&def)) << code;
    }
}

class SchneiderLine {
public:
    explicit SchneiderLine(std::vector<SchneiderSim::Device> devices)
        : line(tolmtest::simWith<SchneiderSim>(std::move(devices))) {
        SchInitInterface(&line.iface, 0);
        COM_SetTimeDivisor(20);
    }
    std::vector<SchneiderSim::Device> devices() {
        std::vector<SchneiderSim::Device> out;
        line.sim->withFamily([&](tolmsim::InverterFamily& f) { out = static_cast<SchneiderSim&>(f).devices; });
        return out;
    }
    tolmtest::DriverLine line;
};

using Found = tolmtest::FoundDevices;

TEST(SchneiderSearchTest, TwoCollidingInvertersAreRegisteredAtTwoAndThree) {
    SchneiderLine sch({SchneiderSim::inverter("SN00000001"), SchneiderSim::inverter("SN00000002", "Other")});
    Found found;
    EXPECT_EQ(1, SCH_RequestSearch(&sch.line.iface, 2, &sch.line.iface.abortEvent, Found::add, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 SN00000001 Xantrex_GT_5 2", "1 SN00000002 Other 3"}), found.lines);
    const auto devices = sch.devices();
    EXPECT_EQ(2, devices[0].address);
    EXPECT_EQ(3, devices[1].address);
    EXPECT_EQ(std::string("\xAA\xAA\x01\x00\x00\x00\x00\x04\x00\x01\x59", 11), sch.line.sim->requests().front());
    int first = 0, inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(1000, first);

    // Both are then collected at their addresses, each from one measure answer.
    std::vector<ts_VarList2> entries = {
        tolmtest::driverEntry(1, 2, "0", "0", 2), tolmtest::driverEntry(2, 2, "6", "7", 4),
        tolmtest::driverEntry(3, 2, "12", "68", 4), tolmtest::driverEntry(4, 2, "13", "68", 4),
        tolmtest::driverEntry(5, 2, "0", "0", 1)};
    for (uint32_t address : {2u, 3u}) {
        SCOPED_TRACE(address);
        const size_t before = sch.line.sim->requestCount();
        EXPECT_EQ(3 + 1 + 1, SCH_Data_Collect(&sch.line.iface, address, entries.data(), 5, nullptr, 19));
        // The registration round's query and the measure request.
        EXPECT_EQ(before + 2, sch.line.sim->requestCount());
        EXPECT_EQ("400", tolmtest::entryValue(SCH_Data_GetValue, entries[0]));
        EXPECT_EQ("100000", tolmtest::entryValue(SCH_Data_GetValue, entries[1]));
        EXPECT_EQ("1500", tolmtest::entryValue(SCH_Data_GetValue, entries[2]));
        EXPECT_EQ("none", tolmtest::entryValue(SCH_Data_GetValue, entries[3])); // past the measures
        EXPECT_EQ("none", tolmtest::entryValue(SCH_Data_GetValue, entries[4]));
    }
}

TEST(SchneiderSearchTest, AnInverterThatNeverAcknowledgesEndsTheSearch) {
    SchneiderSim::Device refusing = SchneiderSim::inverter("SN00000001");
    refusing.acknowledges = false;
    SchneiderLine sch({refusing});
    Found found;
    EXPECT_EQ(0, SCH_RequestSearch(&sch.line.iface, 1, nullptr, Found::add, &found, 19));
    EXPECT_TRUE(found.lines.empty());
    // Bounded: per round one query, eight registration requests and the query that ends the round.
    EXPECT_EQ(1u + 20 * (1 + 8 + 1), sch.line.sim->requestCount());
}

TEST(SchneiderInfoTest, AConfiguredInverterGetsItsConfiguredAddress) {
    SchneiderLine sch({SchneiderSim::inverter("SN00000001"), SchneiderSim::inverter("SN00000009-XTRA")});
    ts_InvDeviceElement element{5, nullptr, 0};
    // Matched on the first ten characters of the block's serial number.
    EXPECT_EQ(1, SCH_Device_GetInfo(&sch.line.iface, "SN00000009", &element, &element.buffer));
    EXPECT_STREQ("Xantrex_GT_5", static_cast<char*>(element.buffer));
    auto devices = sch.devices();
    EXPECT_EQ(5, devices[1].address);
    EXPECT_EQ(2, devices[0].address);
    ts_InvDeviceElement other{2, nullptr, 0};
    EXPECT_EQ(0, SCH_Device_GetInfo(&sch.line.iface, "SN00000003", &other, &other.buffer));
    const size_t before = sch.line.sim->requestCount();
    for (uint32_t address : {0u, 1u}) {
        ts_InvDeviceElement low{address, nullptr, 0};
        EXPECT_EQ(0, SCH_Device_GetInfo(&sch.line.iface, "SN00000001", &low, &low.buffer));
    }
    EXPECT_EQ(before, sch.line.sim->requestCount());
    free(element.buffer);
    free(other.buffer);
}

TEST(SchneiderDefFileTest, TheRowsComeFromTheDescriptions) {
    tolmtest::TempDir dir;
    SchneiderLine sch({SchneiderSim::inverter("SN00000001")});
    EXPECT_EQ(1, SCH_RequestSearch(&sch.line.iface, 1, nullptr, nullptr, nullptr, 19));
    const std::string path = dir.path() + "/sch.def";
    EXPECT_EQ(1, SCH_DefFile_Create(&sch.line.iface, 2, path.c_str(), 19));
    const auto lines = tolmtest::textLines(tolmtest::driverFile(path));
    ASSERT_EQ(7u + 3 + 6, lines.size());
    EXPECT_EQ("1;3;1;0;Phase number;-;1;0;1", lines[0]);
    EXPECT_EQ("10;4;5;4;Vac-Max;V;0.1;0;1", lines[9]);
    EXPECT_EQ("14;2;7;6;E-Total;kW.Hr;0.1;0;4", lines[13]);
    EXPECT_EQ("16;2;68;12;Pac;W;1;0;2", lines[15]);
    // An inverter that gives no description: the identification rows alone.
    EXPECT_EQ(1, SCH_DefFile_Create(&sch.line.iface, 9, path.c_str(), 19));
    EXPECT_EQ(7u, tolmtest::textLines(tolmtest::driverFile(path)).size());
    EXPECT_EQ(0, SCH_DefFile_Create(&sch.line.iface, 2, (dir.path() + "/no/sch.def").c_str(), 19));
}

} // namespace

} // namespace schneider_test
