// The Delta driver: frames, reply check and value reader as tables, the nine row sets against
// their golden files, then search, identification, collection, power limitation and definition
// file against simulated inverters.
#include "protocols/inverter/drivers/Delta.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "devices/config/DeviceConfig.h"
#include "devices/links/DeviceCommunicationErrors.h"
#include "protocols/inverter/InvDefinitions.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "LineReports.h"
#include "support/TempDir.h"
#include "support/WorkingDirectory.h"
#include "support/sim/DeltaSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace delta_test {

namespace {

using tolmsim::DeltaSim;
using tolmsim::InverterFault;
using tolmtest::bytes;
using tolmtest::driverEntry;
using tolmtest::raw;

TEST(DeltaFrameTest, TheCrcIsTheArcForm) {
    const std::string check = "x123456789";
    EXPECT_EQ(0xBB3D, DELTA_CRC(raw(check), 1, 9));
    EXPECT_EQ(0xBB3D, DeltaSim::crc(check.substr(1)));
}

TEST(DeltaFrameTest, RequestsCarryLengthCrcAndEtx) {
    const std::string id = bytes(DELTA_BuildRequest(1, 0, 0));
    const uint16_t c = DeltaSim::crc(std::string("\x05\x01\x02\x00\x00", 5));
    EXPECT_EQ(std::string("\x02\x05\x01\x02\x00\x00", 6) + static_cast<char>(c & 0xFF) + static_cast<char>(c >> 8) +
                  "\x03",
              id);
    const std::string power = bytes(DELTA_BuildRequest(7, 13, 136, {50}));
    ASSERT_EQ(10u, power.size());
    EXPECT_EQ(std::string("\x02\x05\x07\x03\x0D\x88\x32", 7), power.substr(0, 7));
    EXPECT_EQ('\x03', power.back());
}

TEST(DeltaFrameTest, RepliesAreCheckedAgainstTheirRequestAndTheBytesReceived) {
    const std::string good = DeltaSim::reply(3, 96, 1, "ABCDEF");
    std::string longer = good;
    longer[3] = 12; // announces more than came
    std::string tiny = DeltaSim::reply(3, 96, 1, "");
    tiny[3] = 1;
    std::string noEtx = good;
    noEtx.back() = '\x04';
    std::string noStx = good;
    noStx[0] = '\x7F';
    std::string unknown = good;
    unknown[1] = '\x07';
    const std::string over = DeltaSim::reply(3, 96, 1, std::string(250, 'x')) + std::string(80, '\0');
    struct Case {
        const char* what;
        std::string reply;
        DeltaReply result;
    };
    const Case cases[] = {
        {"good", good, DELTA_REPLY_OK},
        {"with bytes after it", good + "zz", DELTA_REPLY_OK},
        {"nothing", "", DELTA_REPLY_NOTHING},
        {"no STX", noStx, DELTA_REPLY_NO_STX},
        {"refused", DeltaSim::reply(3, 96, 1, "", true), DELTA_REPLY_NAK},
        {"neither ACK nor NAK", unknown, DELTA_REPLY_UNKNOWN},
        {"another address", DeltaSim::reply(4, 96, 1, "ABCDEF"), DELTA_REPLY_OTHER_ADDRESS},
        {"another command", DeltaSim::reply(3, 96, 2, "ABCDEF"), DELTA_REPLY_OTHER_COMMAND},
        {"a bad CRC", DeltaSim().breakCheck(good), DELTA_REPLY_BAD_CRC},
        {"no ETX", noEtx, DELTA_REPLY_NO_ETX},
        {"a length over the bytes", longer, DELTA_REPLY_BAD_LENGTH},
        {"a length below 2", tiny, DELTA_REPLY_BAD_LENGTH},
        {"cut in the header", good.substr(0, 4), DELTA_REPLY_BAD_LENGTH},
        {"cut before the ETX", good.substr(0, good.size() - 1), DELTA_REPLY_BAD_LENGTH},
        {"over 320 bytes", over, DELTA_REPLY_TOO_LONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, DELTA_CheckReply(raw(c.reply), static_cast<uint32_t>(c.reply.size()), 3, 96, 1));
    }
}

TEST(DeltaFrameTest, ValuesAreReadMostSignificantFirstWithinTheBlock) {
    const std::string block = std::string("\x12\x34\x56\x78\xFF\xFE", 6) + "ABC" + std::string("\0DE", 3);
    struct Case {
        long offset;
        int size;
        bool read;
        uint64_t number;
        std::string text;
    };
    const Case cases[] = {
        {0, 1, true, 0x12, ""},
        {0, 2, true, 0x1234, ""},
        {4, -2, true, 0xFFFE, ""},
        {0, 4, true, 0x12345678, ""},
        {0, 8, true, 0x12345678FFFE4142ull, ""},
        {1, 3, true, 0x785634, "52.86.120"},
        {1, 11, true, 0, std::string("\x34\x56\x78\xFF\xFE", 5) + "ABC"},
        {6, 13, false, 0, ""}, // past the block
        {10, 2, true, 0x4445, ""},
        {11, 2, false, 0, ""},
        {-1, 1, false, 0, ""},
        {0, 5, false, 0, ""}, // no such size code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << c.size);
        uint64_t number = 0;
        std::string text;
        EXPECT_EQ(c.read,
                  DELTA_ReadValue(raw(block), static_cast<uint32_t>(block.size()), c.offset, c.size, &number, &text));
        if (c.read) {
            EXPECT_EQ(c.number, number);
            EXPECT_EQ(c.text, text);
        }
    }
}

TEST(DeltaFrameTest, TheTypeFollowsTheSizeCodeNotTheOffset) {
    const std::pair<const char*, int> cases[] = {{"1", 3},   {"2", 5},   {"-2", 4},  {"3", 11},  {"4", 9}, {"8", 14},
                                                 {"11", 11}, {"13", 11}, {"18", 11}, {"20", 11}, {"7", 5}, {"", 5}};
    for (const auto& [size, type] : cases) {
        ts_DefVariable2 def{};
        def.info2 = size;
        def.info1 = "96-1";
        def.info3 = "18";
        EXPECT_EQ(type, DELTA_GetType(&def)) << size;
    }
    EXPECT_EQ(5, DELTA_GetType(nullptr));
}

TEST(DeltaTablesTest, EachGroupMatchesItsGoldenFile) {
    const std::pair<int, const char*> groups[] = {{1, "a"},  {3, "b"},  {4, "c"},  {15, "d"}, {27, "e"},
                                                  {53, "f"}, {85, "g"}, {99, "h"}, {212, "i"}};
    const size_t counts[] = {69, 71, 76, 69, 90, 86, 94, 186, 94};
    for (size_t g = 0; g < 9; ++g) {
        SCOPED_TRACE(groups[g].second);
        const std::string golden =
            tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + "/delta_" + groups[g].second + ".def");
        const auto lines = tolmtest::textLines(golden);
        ASSERT_EQ(counts[g], lines.size());
        EXPECT_EQ(golden, DELTA_DefinitionLines(groups[g].first, 0));
        // Only the last row carries a tenth column, the power row's tag.
        EXPECT_EQ(lines.back().substr(lines.back().find(";13-136;")),
                  ";13-136;Maximum power in percentage;;1;0;0;cmdPwrWatt");
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(8, std::count(lines[i].begin(), lines[i].end(), ';')) << lines[i];
    }
}

TEST(DeltaTablesTest, OffsetsRestartWithEachCommandAndFollowTheSizes) {
    for (int variant : {1, 3, 4, 15, 27, 53, 85, 99, 212}) {
        SCOPED_TRACE(variant);
        std::string command;
        long next = 0;
        for (const std::string& line : tolmtest::textLines(DELTA_DefinitionLines(variant, 0))) {
            char cmd[16] = {0};
            int row = 0, offset = 0, size = 0;
            ASSERT_EQ(4, sscanf(line.c_str(), "%d;%d;%d;%15[0-9-]", &row, &offset, &size, cmd));
            if (command != cmd) {
                command = cmd;
                next = 0;
            }
            EXPECT_EQ(next, offset) << line;
            next = offset + static_cast<long>(DELTA_SizeBytes(size));
        }
    }
    // A 13-byte serial number moves every later row of 96-1 by five bytes.
    const auto g = tolmtest::textLines(DELTA_DefinitionLines(85, 0));
    const auto i = tolmtest::textLines(DELTA_DefinitionLines(212, 0));
    EXPECT_EQ("4;29;4;96-1;SAP date code;;1;0;4", g[3]);
    EXPECT_EQ("4;24;4;96-1;SAP date code;;1;0;4", i[3]);
    EXPECT_EQ("64;0;2;96-2;Grid overvoltage setpoint;V;0.1;0;1", i[63]);
}

TEST(DeltaTablesTest, VariantsChooseTheirGroupAndSerialPlace) {
    const std::string groups = "ABCDEFGHI";
    const std::map<char, std::vector<int>> members = {
        {'A', {1}},
        {'B', {3}},
        {'C', {4, 14, 63}},
        {'D', {15, 18, 20, 31, 34, 36, 38, 39, 55, 58, 60}},
        {'E', {27, 28, 43, 44, 89, 91, 93, 95, 200, 206}},
        {'F', {53, 73, 102, 103, 105, 107, 109, 111, 113, 114, 120, 125}},
        {'G', {85, 88, 207, 211}},
        {'H', {99, 100}},
        {'I', {212, 221}},
        {0, {0, 2, 16, 17, 21, 37, 56, 101, 126, 199, 222, 255}},
    };
    for (const auto& [group, variants] : members)
        for (int v : variants)
            EXPECT_EQ(group, DELTA_Group(v)) << v;
    struct Place {
        int variant;
        uint8_t command, subCommand;
        uint32_t offset, length;
    };
    const Place places[] = {{1, 96, 1, 11, 18},  {16, 96, 1, 11, 18},  {211, 96, 1, 11, 18}, {99, 96, 0, 0, 18},
                            {100, 96, 0, 0, 18}, {212, 96, 1, 11, 13}, {221, 96, 1, 11, 13}, {2, 0, 0, 0, 0},
                            {40, 0, 0, 0, 0},    {101, 0, 0, 0, 0},    {222, 0, 0, 0, 0}};
    for (const Place& p : places) {
        SCOPED_TRACE(p.variant);
        const DeltaSerialPlace place = DELTA_SerialPlace(p.variant);
        EXPECT_EQ(p.length, place.length);
        if (p.length != 0) {
            EXPECT_EQ(p.command, place.command);
            EXPECT_EQ(p.subCommand, place.subCommand);
            EXPECT_EQ(p.offset, place.offset);
        }
    }
    EXPECT_EQ("", DELTA_DefinitionLines(1, 2));
    EXPECT_EQ("", DELTA_DefinitionLines(16, 0));
}

TEST(DeltaTablesTest, TheLayersLineReaderTakesEveryRow) {
    for (int variant : {1, 99}) {
        std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
        const inv::LineContext context{"DELTA", 19, DELTA_GetType};
        const auto lines = tolmtest::textLines(DELTA_DefinitionLines(variant, 0));
        for (const std::string& line : lines)
            inv::parseTolm1Line(inv::LineForm::Delta, context, line, variables);
        ASSERT_EQ(lines.size(), variables.size());
        EXPECT_EQ("cmdPwrWatt", variables.back()->m_tag);
        EXPECT_EQ("13-136", variables.back()->m_info1);
        EXPECT_EQ("", variables.front()->m_tag);
    }
}

// A Delta line with inverters at their addresses.
class DeltaLine {
public:
    explicit DeltaLine(std::map<uint8_t, DeltaSim::Device> devices)
        : line(tolmtest::simWith<DeltaSim>(std::move(devices))) {
        DeltaInitInterface(&line.iface, 0);
        // A silent address costs the first-byte time-out (5 s in a search): a twentieth here.
        COM_SetTimeDivisor(20);
    }
    DeltaSim::Device device(uint8_t address) {
        DeltaSim::Device d;
        line.sim->withFamily([&](tolmsim::InverterFamily& f) { d = static_cast<DeltaSim&>(f).devices[address]; });
        return d;
    }
    // The commands asked, as "address:command/subcommand".
    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const auto& r : line.sim->requests())
            out.push_back(std::to_string(static_cast<uint8_t>(r[2])) + ":" +
                          std::to_string(static_cast<uint8_t>(r[4])) + "/" +
                          std::to_string(static_cast<uint8_t>(r[5])));
        return out;
    }
    tolmtest::DriverLine line;
};

using Found = tolmtest::FoundDevices;

void expectLineTimeouts() {
    tolmtest::expectPortTimeouts(3000, 100);
}

TEST(DeltaSearchTest, ATargetTriesThatAddressAloneAndOutOfRangeNone) {
    DeltaLine delta({{5, DeltaSim::inverter(85, "SN-FIVE")}, {6, DeltaSim::inverter(85, "SN-SIX")}});
    Found found;
    EXPECT_EQ(1,
              DELTA_RequestSearch2(&delta.line.iface, 1, 6, &delta.line.iface.abortEvent, 0, Found::add2, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 SN-SIX V85 Inverter 6 1"}), found.lines);
    EXPECT_EQ((std::vector<std::string>{"6:0/0", "6:96/1"}), delta.asked());
    expectLineTimeouts();
    for (long target : {0xFFFFL, 0L, 255L}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(1, DELTA_RequestSearch2(&delta.line.iface, 0, target, nullptr, 0, Found::add2, &found, 19));
        EXPECT_EQ(0, DELTA_RequestSearch2(&delta.line.iface, 1, target, nullptr, 0, Found::add2, &found, 19));
    }
    EXPECT_EQ(2u, delta.line.sim->requestCount());
    expectLineTimeouts();
}

TEST(DeltaSearchTest, ASearchStopsAtTheNumberWantedAndSkipsUnknownVariants) {
    DeltaLine delta({{1, DeltaSim::inverter(40, "SN-UNKNOWN")},
                     {2, DeltaSim::inverter(99, "SN-RACK")},
                     {3, DeltaSim::inverter(212, "SN-THIRTEEN-AND-MORE")},
                     {4, DeltaSim::inverter(1, "SN-FOUR")}});
    Found found;
    EXPECT_EQ(1, DELTA_RequestSearch(&delta.line.iface, 2, &delta.line.iface.abortEvent, Found::add, &found, 19));
    // The serial number is cut to its class's length.
    EXPECT_EQ((std::vector<std::string>{"0 SN-RACK V99 2", "1 SN-THIRTEEN-A V212 3"}), found.lines);
    EXPECT_EQ((std::vector<std::string>{"1:0/0", "2:0/0", "2:96/0", "3:0/0", "3:96/1"}), delta.asked());
    expectLineTimeouts();
}

TEST(DeltaSearchTest, TheSerialNumberHasFiveAttemptsPerInverter) {
    DeltaLine delta({{1, DeltaSim::inverter(85, "SN-ONE")}, {2, DeltaSim::inverter(85, "SN-TWO")}});
    // Inverter 1: identification, then five silent serial reads; inverter 2: two, then it answers.
    delta.line.sim->pushFault({});
    for (int i = 0; i < 5; ++i)
        delta.line.sim->pushFault({InverterFault::Silence, 0});
    delta.line.sim->pushFault({});
    delta.line.sim->pushFault({InverterFault::BadCheck, 0});
    delta.line.sim->pushFault({InverterFault::Silence, 0});
    Found found;
    EXPECT_EQ(1, DELTA_RequestSearch2(&delta.line.iface, 1, -1, nullptr, 0, Found::add2, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 SN-TWO V85 Inverter 2 1"}), found.lines);
    EXPECT_EQ(6u + 4u, delta.line.sim->requestCount());
}

TEST(DeltaSearchTest, AnAbortedSearchReportsNothing) {
    DeltaLine delta({{1, DeltaSim::inverter(85, "SN-ONE")}});
    ASSERT_EQ(0, U_EventSignalAll(&delta.line.iface.abortEvent));
    Found found;
    EXPECT_EQ(0, DELTA_RequestSearch(&delta.line.iface, 1, &delta.line.iface.abortEvent, Found::add, &found, 19));
    EXPECT_TRUE(found.lines.empty());
    EXPECT_EQ(0u, delta.line.sim->requestCount());
    expectLineTimeouts();
}

TEST(DeltaInfoTest, IdentificationComparesTheSerialNumberReadApart) {
    struct Case {
        const char* what;
        const char* configured;
        uint32_t address;
        uint8_t variant;
        InverterFault serialFault;
        int result;
        int lastError;
        size_t requests;
    };
    const Case cases[] = {
        {"the same serial", "SN-0042", 3, 85, {}, 1, 0, 2},
        {"trailing blanks aside", "SN-0042   ", 3, 85, {}, 1, 0, 2},
        {"another serial", "SN-0043", 3, 85, {}, 0, 0, 2},
        {"a serial that cannot be read", "SN-0042", 3, 85, {InverterFault::Silence, 0}, 0, 1, 2},
        {"a serial with a bad CRC", "SN-0042", 3, 85, {InverterFault::BadCheck, 0}, 0, 3, 2},
        {"none configured: by address", "", 3, 85, {InverterFault::Silence, 0}, 1, 1, 2},
        {"none configured, unknown variant", "", 3, 40, {}, 1, 0, 1},
        {"unknown variant of a configured serial", "SN-0042", 3, 40, {}, 0, 0, 1},
        {"address 0", "SN-0042", 0, 85, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaLine delta({{3, DeltaSim::inverter(c.variant, "SN-0042", "MODEL-OF-TWENTY-FIVE-CHAR,EU")}});
        delta.line.sim->pushFault({});
        delta.line.sim->pushFault(c.serialFault);
        // The configured text is the caller's: the driver only reads it.
        char configured[12] = {0};
        snprintf(configured, sizeof(configured), "%s", c.configured);
        const std::string before(configured, sizeof(configured));
        delta.line.iface.lastErrorType = 7;
        ts_InvDeviceElement element{c.address, strdup("old"), 0};
        EXPECT_EQ(c.result, DELTA_Device_GetInfo(&delta.line.iface, configured, &element, &element.buffer));
        EXPECT_EQ(std::string(configured, sizeof(configured)), before);
        EXPECT_STREQ(c.result ? "MODEL-OF-TWENTY-FIVE" : "old", static_cast<char*>(element.buffer));
        if (c.address != 0) {
            EXPECT_EQ(c.lastError, delta.line.iface.lastErrorType);
        }
        EXPECT_EQ(c.requests, delta.line.sim->requestCount());
        free(element.buffer);
    }
}

TEST(DeltaInfoTest, TheInverterInformationGivesSerialAndModel) {
    DeltaLine delta({{3, DeltaSim::inverter(99, "RACK-0001", "RACK")}});
    char serial[128] = {0};
    char model[128] = {0};
    EXPECT_EQ(0, DELTA_GetInverterInfo2(&delta.line.iface, 3, serial, sizeof(serial), model, sizeof(model), 19));
    EXPECT_STREQ("RACK-0001", serial);
    EXPECT_STREQ("RACK", model);
    char small[4] = {0};
    EXPECT_EQ(0, DELTA_GetInverterInfo2(&delta.line.iface, 3, small, sizeof(small), model, sizeof(model), 19));
    EXPECT_STREQ("RAC", small);
    EXPECT_EQ(-1, DELTA_GetInverterInfo2(&delta.line.iface, 4, serial, sizeof(serial), model, sizeof(model), 19));
}

// Entries as the layer fills them from Delta lines: offset, command text, size code.
ts_VarList2 entry(int index, int offset, const char* command, const char* size, int action = 4) {
    ts_VarList2 e = driverEntry(index, offset, command, size, action);
    snprintf(e.name, sizeof(e.name), "var%d", index);
    return e;
}

void release(std::vector<ts_VarList2>& entries) {
    for (auto& e : entries) {
        free(e.valueText);
        e.valueText = nullptr;
    }
}

TEST(DeltaCollectTest, ValuesComeBlockByBlockAndRefusedOrMissingOnesGiveNone) {
    DeltaSim::Device d = DeltaSim::inverter(85, "SN-0042");
    std::string& b1 = d.blocks[{96, 1}];
    b1.replace(55, 4, std::string("\x09\x60\xFF\x38", 4));
    b1.replace(200, 8, std::string("\x00\x00\x00\x01\x00\x00\x00\x02", 8));
    d.blocks[{96, 2}].replace(0, 2, std::string("\x01\x02", 2));
    d.blocks.erase({96, 64}); // refused
    DeltaLine delta({{3, d}});
    std::vector<ts_VarList2> entries = {
        entry(1, 55, "96-1", "2"),    entry(2, 57, "96-1", "-2", 2), entry(3, 11, "96-1", "18", 8),
        entry(4, 0, "96-2", "2"),     entry(5, 200, "96-1", "8"),    entry(6, 0, "96-64", "2"),
        entry(7, 0, "96", "2"),       entry(8, 249, "96-1", "2"),    entry(9, 0, "96-1", "5"),
        entry(10, 0, "96-1", "2", 1), entry(11, 0, "96-1", "3"),     entry(12, 0, "13-136", "1", 0),
        entry(13, 0, "96-x", "2"),
    };
    // 1, 2 (action 2: 3), 3, 4, 5, 11.
    EXPECT_EQ(1 + 3 + 1 + 1 + 1 + 1,
              DELTA_Data_Collect2(&delta.line.iface, 3, entries.data(), static_cast<int>(entries.size()), nullptr, 19));
    // 96-1 again after 96-2; the refused 96-64 costs its exchange, "96" and "96-x" none.
    EXPECT_EQ((std::vector<std::string>{"3:96/1", "3:96/2", "3:96/1", "3:96/64"}), delta.asked());
    auto value = [&](int row) { return tolmtest::entryValue(DELTA_Data_GetValue, entries[row - 1]); };
    // Texts and versions give no number (rows 3 and 11), their text below.
    const std::vector<std::string> expected = {"2400", "-200", "0",    "258", "4294967298", "none", "none",
                                               "none", "none", "none", "0",   "none",       "none"};
    for (int row = 1; row <= 13; ++row)
        EXPECT_EQ(expected[row - 1], value(row)) << row;
    char* text = nullptr;
    double number = 0;
    EXPECT_EQ(1, DELTA_Data_GetValue(&entries[2], &number, &text));
    EXPECT_STREQ("SN-0042", text);
    EXPECT_EQ(1, DELTA_Data_GetValue(&entries[10], &number, &text));
    EXPECT_STREQ("0.0.0", text);

    // A second pass whose block does not come gives no value at all, not the last ones.
    delta.line.sim->setLastingFault({InverterFault::Silence, 0});
    EXPECT_EQ(0, DELTA_Data_Collect2(&delta.line.iface, 3, entries.data(), 5, nullptr, 19));
    EXPECT_EQ("none", value(1));
    EXPECT_EQ(0, DELTA_Data_GetValue(&entries[2], &number, &text));
    release(entries);
}

// A temperature below zero: the row of a signed word is read by the layer as a signed 16-bit
// variable, and the recorded block's FF 38 gives -200 (-20.0 C with the row's coefficient).
TEST(DeltaCollectTest, ASignedWordRowIsASignedVariableAndReadsBelowZero) {
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    const inv::LineContext context{"DELTA", 19, DELTA_GetType};
    int variant = 1;
    auto row = variables.end();
    for (; variant < 256 && row == variables.end(); ++variant) {
        variables.clear();
        for (const std::string& line : tolmtest::textLines(DELTA_DefinitionLines(variant, 0)))
            inv::parseTolm1Line(inv::LineForm::Delta, context, line, variables);
        row = std::find_if(variables.begin(), variables.end(),
                           [](const auto& v) { return v->m_name == "Calculated temperature at ntc (DC side)"; });
    }
    ASSERT_NE(row, variables.end());
    --variant;
    EXPECT_EQ(Common::VAR2_INT16, (*row)->m_variableType);
    ASSERT_EQ("-2", (*row)->m_info4);

    DeltaSim::Device d = DeltaSim::inverter(static_cast<uint8_t>(variant), "SN-0042");
    const int offset = std::stoi((*row)->m_info2);
    d.blocks[{96, 1}].replace(static_cast<size_t>(offset), 2, std::string("\xFF\x38", 2));
    DeltaLine delta({{3, d}});
    std::vector<ts_VarList2> entries = {entry(1, offset, (*row)->m_info1.c_str(), (*row)->m_info4.c_str())};
    EXPECT_EQ(1, DELTA_Data_Collect2(&delta.line.iface, 3, entries.data(), 1, nullptr, 19));
    EXPECT_EQ("-200", tolmtest::entryValue(DELTA_Data_GetValue, entries[0]));
    release(entries);
}

TEST(DeltaCollectTest, AnInverterAnsweringWronglyIsTracedOnceAPeriodWithACount) {
    struct Case {
        const char* what;
        InverterFault fault;
        std::string line; // the line, or its beginning
    };
    const Case cases[] = {
        {"a bad CRC", {InverterFault::BadCheck, 0}, "DELTA_SendCommand; erreur CRC (high:"},
        {"another address",
         {InverterFault::WrongAddress, 0},
         "DELTA_SendCommand; erreur la reponse ne provient pas de l'equipement interrog\xEF\xBF\xBD (4/3)"},
        {"cut in the header", {InverterFault::Truncate, 3}, "DELTA_SendCommand; erreur longueur (0/3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeltaLine delta({{3, DeltaSim::inverter(85, "SN-0042")}});
        // The collection's time-outs: an answer ends at the first gap between its bytes.
        COM_SetTimeouts(INV_Port(&delta.line.iface), 3000, 100);
        delta.line.sim->setLastingFault(c.fault);
        tolmtest::ExpectReportedOnceAPeriod(
            [&delta] {
                uint8_t reply[DELTA_BUFFER_SIZE] = {0};
                uint32_t length = 0;
                EXPECT_EQ(0, DELTA_SendCommand(&delta.line.iface, 3, 96, 1, 0, nullptr, reply, &length));
            },
            c.line, 10);
    }
}

TEST(DeltaCollectTest, AFailedExchangeKeepsTheRememberedBlockAndFilesItsError) {
    tolmtest::TempDir work;
    tolmtest::WorkingDirectory cwd(work.path());
    std::filesystem::create_directories("data");
    Device::DeviceCommunicationErrors::releaseInstance();
    auto device = std::make_shared<platform::DeviceConfig>();
    device->m_daqId.setId(3);
    device->m_name = "delta3";

    DeltaSim::Device d = DeltaSim::inverter(85, "SN-0042");
    d.blocks[{96, 1}][0] = 7;
    DeltaLine delta({{3, d}});
    std::vector<ts_VarList2> entries = {entry(1, 0, "96-1", "1"), entry(2, 0, "96-2", "1"), entry(3, 0, "96-1", "1")};
    delta.line.sim->pushFault({});
    delta.line.sim->pushFault({InverterFault::Silence, 0});
    EXPECT_EQ(2, DELTA_Data_Collect2(&delta.line.iface, 3, entries.data(), 3, &device, 19));
    EXPECT_EQ((std::vector<std::string>{"3:96/1", "3:96/2"}), delta.asked());
    EXPECT_EQ("7", tolmtest::entryValue(DELTA_Data_GetValue, entries[2]));
    EXPECT_EQ("none", tolmtest::entryValue(DELTA_Data_GetValue, entries[1]));
    const std::string errors = Device::DeviceCommunicationErrors::getConcreteInstance()->getRestErrorsTable()->toJson();
    EXPECT_NE(std::string::npos, errors.find("Error reading var2.")) << errors;
    Device::DeviceCommunicationErrors::releaseInstance();
}

TEST(DeltaPowerTest, ThePowerLimitationHasAtMostThreeAttempts) {
    struct Case {
        int refusals;
        int result;
        size_t requests;
        int power;
    };
    const Case cases[] = {{0, 1, 1, 60}, {2, 1, 3, 60}, {3, 0, 3, -1}, {10, 0, 3, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        DeltaSim::Device d = DeltaSim::inverter(85, "SN-0042");
        d.powerRefusals = c.refusals;
        DeltaLine delta({{3, d}});
        EXPECT_EQ(c.result, DELTA_Set_Power(&delta.line.iface, 3, 13, 136, 60));
        EXPECT_EQ(c.requests, delta.line.sim->requestCount());
        EXPECT_EQ(c.power, delta.device(3).power);
    }
    DeltaLine silent({});
    EXPECT_EQ(0, DELTA_Set_Power(&silent.line.iface, 3, 13, 136, 60));
    EXPECT_EQ(3u, silent.line.sim->requestCount());
}

TEST(DeltaDefFileTest, TheVariantChoosesTheRows) {
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/delta.def";
    DeltaSim::Device incompatible = DeltaSim::inverter(1, "SN-1");
    incompatible.type = 2;
    DeltaLine delta({{1, DeltaSim::inverter(1, "SN-1")},
                     {2, incompatible},
                     {3, DeltaSim::inverter(100, "SN-3")},
                     {4, DeltaSim::inverter(16, "SN-4")}});
    const std::pair<unsigned long, std::string> cases[] = {{1, "/delta_a.def"}, {2, ""}, {3, "/delta_h.def"}, {4, ""}};
    for (const auto& [address, golden] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(1, DELTA_DefFile_Create(&delta.line.iface, address, path.c_str(), 19));
        EXPECT_EQ(golden.empty() ? std::string() : tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + golden),
                  tolmtest::driverFile(path));
    }
    const size_t before = delta.line.sim->requestCount();
    EXPECT_EQ(0, DELTA_DefFile_Create(&delta.line.iface, 9, path.c_str(), 19));
    EXPECT_EQ(before + 3, delta.line.sim->requestCount());
    EXPECT_EQ("", tolmtest::driverFile(path));
    EXPECT_EQ(0, DELTA_DefFile_Create(&delta.line.iface, 1, (dir.path() + "/no/delta.def").c_str(), 19));
    EXPECT_EQ(before + 3, delta.line.sim->requestCount());
}

} // namespace

} // namespace delta_test
