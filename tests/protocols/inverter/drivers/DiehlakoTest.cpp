// The Diehl AKO driver: frames, stuffing, checks, serial numbers and description lists as tables,
// then the tree search, identification, collection and definition file against simulated
// inverters that garble when several answer at once.
#include "protocols/inverter/drivers/Diehlako.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/TempDir.h"
#include "support/sim/DiehlakoSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace diehlako_test {

namespace {

using tolmsim::DiehlakoSim;
using tolmtest::driverEntry;

constexpr uint32_t kMaster = 0x4C0CC601;

std::string text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::string unstuffed(const std::string& wire) {
    return text(DIEHLAKO_Unstuff(reinterpret_cast<const uint8_t*>(wire.data()), static_cast<uint32_t>(wire.size())));
}

TEST(DiehlakoFrameTest, RequestsAreFramedStuffedAndChecked) {
    const std::vector<uint8_t> read = DIEHLAKO_BuildFrame(0x12345678, 0xF2, 0x80, {0x00, 0x43});
    ASSERT_EQ(19u, read.size());
    EXPECT_EQ(std::string("\x16\x10\x02\x12\x34\x56\x78\x4C\x0C\xC6\x01\xF2\x80\x00\x43\x10\x03", 17),
              text(read).substr(0, 17));
    EXPECT_EQ(DiehlakoSim::frame(0x12345678, kMaster, 0xF2, 0x80, std::string("\x00\x43", 2)),
              text(DIEHLAKO_Stuff(read)));
    EXPECT_EQ(1, DIEHLAKO_verifyCheckSum(read.data(), 19));
    EXPECT_EQ(0, DIEHLAKO_calcChecksum(read.data(), 5));
    // A payload 0x10 goes out twice and comes back once.
    const std::vector<uint8_t> dle = DIEHLAKO_BuildFrame(0x10101010, 0xF2, 0x80, {0x10, 0x10});
    const std::string wire = text(DIEHLAKO_Stuff(dle));
    EXPECT_EQ(DiehlakoSim::frame(0x10101010, kMaster, 0xF2, 0x80, "\x10\x10"), wire);
    EXPECT_EQ(dle.size() + 6, wire.size());
    EXPECT_EQ(text(dle), unstuffed(wire));
    // Check bytes equal to 0x10 go out once: find an object whose checksum begins with one.
    for (uint32_t object = 0; object < 0x10000; ++object) {
        const std::vector<uint8_t> f = DIEHLAKO_BuildFrame(1, 0xF2, 0x80, {uint8_t(object >> 8), uint8_t(object)});
        if (f[f.size() - 2] != 0x10 || f[13] == 0x10 || f[14] == 0x10)
            continue;
        EXPECT_EQ(f.size(), DIEHLAKO_Stuff(f).size());
        EXPECT_EQ(text(f), unstuffed(text(DIEHLAKO_Stuff(f))));
        break;
    }
    std::vector<uint8_t> broken = read;
    broken[14] ^= 1;
    EXPECT_EQ(0, DIEHLAKO_verifyCheckSum(broken.data(), 19));
    EXPECT_EQ(0, DIEHLAKO_verifyCheckSum(broken.data(), 7));
}

TEST(DiehlakoFrameTest, SerialNumbersAndAddressesConvert) {
    const uint32_t address = 1u << 28 | 1u << 21 | 3u << 12 | 69u;
    char serial[24];
    DIEHLAKO_convertAddr2Sn(address, serial, sizeof(serial));
    EXPECT_STREQ("1001.000300069", serial);
    EXPECT_EQ(address, DIEHLAKO_convertSn2Addr(serial));
    const uint32_t masked = DIEHLAKO_convertSn2Addr("1234.567890123");
    EXPECT_EQ(1u << 28 | 7u << 24 | 4u << 21 | 24u << 16 | 14u << 12 | 26u << 7 | 123u, masked);
    DIEHLAKO_convertAddr2Sn(masked, serial, sizeof(serial));
    EXPECT_STREQ("1074.241426123", serial);
    DIEHLAKO_convertAddr2Sn(0xF0000000, serial, sizeof(serial));
    EXPECT_STREQ("15000.000000000", serial);
    EXPECT_NE(0xF0000000, DIEHLAKO_convertSn2Addr(serial));
    for (const char* bad : std::vector<const char*>{"1234567890123", "123.567890123", "1234.56789012",
                                                    "1234.567890123456789", "", nullptr})
        EXPECT_EQ(0u, DIEHLAKO_convertSn2Addr(bad)) << (bad ? bad : "null");
}

TEST(DiehlakoFrameTest, CodeTypesNameTheModel) {
    EXPECT_STREQ("6300TL", DIEHLAKO_getProductNumberBycodeType(65));
    EXPECT_STREQ("6300TL", DIEHLAKO_getProductNumberBycodeType(0x8041));
    EXPECT_STREQ("125CTL", DIEHLAKO_getProductNumberBycodeType(113));
    EXPECT_STREQ("GENERIC", DIEHLAKO_getProductNumberBycodeType(9));
}

std::string entry(uint16_t object, uint16_t format, const std::string& name, const std::string& unit) {
    std::string e = {static_cast<char>(object >> 8), static_cast<char>(object & 0xFF), static_cast<char>(format >> 8),
                     static_cast<char>(format & 0xFF), static_cast<char>(name.size())};
    return e + name + static_cast<char>(unit.size()) + unit;
}

TEST(DiehlakoFrameTest, TheDescriptionListBecomesCleanDefinitionLines) {
    const std::string list = entry(0x0011, 0x0030, "DC Voltage", "V") + entry(0x0014, 0x0037, "DC Current", "A") +
                             entry(0x0005, 0x0455, "Compensation", "") + entry(0x0020, 0x0036, "Max Power", "W") +
                             entry(0x0021, 0x0036, "Minimum", "W") + entry(0x0022, 0x0060, "Unknown class", "") +
                             entry(0x0023, 0x0084, "Temp;\r\nerature", "C\n") +
                             entry(0x0030, 0x00A0, std::string(40, 'N'), std::string(12, 'u')) +
                             entry(0x0031, 0x0030, "Cut", "V").substr(0, 7);
    const std::string lines =
        DIEHLAKO_DescriptionLines(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size()));
    EXPECT_EQ("1;0;0011;0006;DC Voltage;V;1;0;4\n"
              "2;0;0014;0006;DC Current;A;0.1;0;4\n"
              "3;0;0005;0007;Compensation;;0.001;0;1\n"
              "4;0;0023;0008;Temp   erature;C ;10000;0;4\n"
              "5;0;0030;0009;" +
                  std::string(29, 'N') + ";" + std::string(9, 'u') + ";1;0;4\n",
              lines);
    EXPECT_EQ("", DIEHLAKO_DescriptionLines(nullptr, 0));
}

TEST(DiehlakoFrameTest, TheFixedLinesAreTheGoldenOnes) {
    EXPECT_EQ(tolmtest::driverFile(TOLM_DRIVER_GOLDEN "/diehl_fixed.def"), DIEHLAKO_FixedLines());
    EXPECT_EQ(43u, tolmtest::textLines(DIEHLAKO_FixedLines()).size());
}

TEST(DiehlakoFrameTest, TypeCodesFollowTheValuesRepresentation) {
    const std::pair<const char*, int> cases[] = {{"0002", 3}, {"0003", 4},  {"0004", 8},  {"0005", 3},
                                                 {"0006", 5}, {"0007", 9},  {"0008", 10}, {"0009", 11},
                                                 {"030A", 4}, {"090A", 11}, {"000B", 5},  {"", 5}};
    for (const auto& [info3, type] : cases) {
        ts_DefVariable2 def{};
        def.info3 = info3;
        EXPECT_EQ(type, DIEHLAKO_GetType(&def)) << info3;
    }
}

// A Diehl AKO bus with inverters at their addresses.
class DiehlakoLine {
public:
    explicit DiehlakoLine(std::map<uint32_t, DiehlakoSim::Device> devices)
        : line(tolmtest::simWith<DiehlakoSim>(std::move(devices))) {
        DiehlakoInitInterface(&line.iface, 0);
        COM_SetTimeDivisor(5);
    }
    size_t countCommand(uint8_t command) const {
        size_t n = 0;
        for (const auto& r : line.sim->requests()) {
            const std::string f = DiehlakoSim::unstuff(r);
            n += f.size() > 11 && static_cast<uint8_t>(f[11]) == command;
        }
        return n;
    }
    tolmtest::DriverLine line;
};

DiehlakoSim::Device inverter(uint16_t codeType = 65) {
    DiehlakoSim::Device d;
    d.codeType = codeType;
    d.objects = {{0x0043, std::string("\x06"
                                      "6300TL",
                                      7)},
                 {0x0011, std::string("\x01\x2C", 2)},
                 {0x100E, std::string("\xFF\xF6", 2)},
                 {0x0025, std::string("\x00\x01\x00\x00", 4)},
                 {0x0040, std::string("\x42\x48\x00\x00", 4)},
                 {0x0028, std::string("\x05Plant", 6)},
                 {0x0050, "12;-7;;3.5"},
                 {0x0060, ""}};
    return d;
}

struct Found {
    std::vector<std::string> lines;
    static void add(uint16_t index, const char* serial, const char* model, unsigned long address, void* self) {
        char line[96];
        snprintf(line, sizeof(line), "%u %s %s %08lX", index, serial, model, address);
        static_cast<Found*>(self)->lines.push_back(line);
    }
};

TEST(DiehlakoTest, ATreeSearchFindsEveryInverterThoughSeveralAnswersGarble) {
    DiehlakoLine dk({{0x12345678, inverter(65)}, {0x12345679, inverter(80)}, {0x80000001, inverter(9)}});
    Found found;
    EXPECT_EQ(0, DIEHLAKO_RequestSearch(&dk.line.iface, 5, nullptr, Found::add, &found, 0));
    EXPECT_EQ((std::vector<std::string>{"0 1021.200512120 6300TL 12345678", "1 1021.200512121 13000TL 12345679",
                                        "2 8000.000000001 GENERIC 80000001"}),
              found.lines);
    EXPECT_EQ(3u, dk.countCommand(DIEHLAKO_CMD_PASSIVE));
    EXPECT_EQ(5u, dk.countCommand(DIEHLAKO_CMD_RESET));
}

TEST(DiehlakoTest, ASearchEndsOnTheWantedCountOrOnADeviceThatWillNotBeSilenced) {
    DiehlakoLine dk({{0x12345678, inverter()}, {0x80000001, inverter()}});
    Found found;
    EXPECT_EQ(1, DIEHLAKO_RequestSearch(&dk.line.iface, 1, nullptr, Found::add, &found, 0));
    EXPECT_EQ(1u, found.lines.size());
    DiehlakoSim::Device stubborn = inverter();
    stubborn.staysActive = true;
    DiehlakoLine noisy({{0x00000003, stubborn}});
    Found repeated;
    EXPECT_EQ(0, DIEHLAKO_RequestSearch(&noisy.line.iface, 2, nullptr, Found::add, &repeated, 0));
    EXPECT_EQ(1u, repeated.lines.size());
    DiehlakoLine idle({});
    EXPECT_EQ(0, DIEHLAKO_RequestSearch(&idle.line.iface, 2, nullptr, Found::add, &repeated, 0));
    EXPECT_EQ(4u + 1 + 1, idle.line.sim->requestCount());
}

TEST(DiehlakoTest, IdentificationChecksTheSerialNumberOfTheAddress) {
    struct Case {
        const char* what;
        const char* serial;
        uint32_t address;
        int result;
        uint32_t after;
    };
    const Case cases[] = {
        {"by address", "1021.200512120", 0x12345678, 1, 0x12345678},
        {"by serial number", " 1021.200512120 ", 0, 1, 0x12345678},
        {"another serial number", "1021.200512121", 0x12345678, 0, 0x12345678},
        {"nobody there", "1021.200512122", 0, 0, 0},
        {"no address at all", "garbage", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiehlakoLine dk({{0x12345678, inverter()}});
        ts_InvDeviceElement element{c.address, nullptr, 0};
        EXPECT_EQ(c.result, DIEHLAKO_Device_GetInfo(&dk.line.iface, c.serial, &element, &element.buffer));
        EXPECT_EQ(c.after, element.Device_Adresse);
        EXPECT_STREQ(c.result ? "6300TL" : nullptr, static_cast<char*>(element.buffer));
        free(element.buffer);
    }
}

TEST(DiehlakoTest, ACollectionReadsEachObjectOnceAndGivesNoValueForAFailedOne) {
    DiehlakoLine dk({{0x12345678, inverter()}});
    std::vector<ts_VarList2> entries = {driverEntry(1, 0, "0006", "0011", 4),  driverEntry(2, 0, "0003", "100E", 2),
                                        driverEntry(3, 0, "0007", "0025", 4),  driverEntry(4, 0, "0008", "0040", 4),
                                        driverEntry(5, 0, "0009", "0028", 4),  driverEntry(6, 0, "0006", "0099", 4),
                                        driverEntry(7, 0, "040A", "0050", 4),  driverEntry(8, 1, "040A", "0050", 4),
                                        driverEntry(9, 2, "040A", "0050", 4),  driverEntry(10, 3, "080A", "0050", 4),
                                        driverEntry(11, 0, "0006", "0000", 4), driverEntry(12, 0, "0006", "0011", 1)};
    EXPECT_EQ(1 + 3 + 1 + 1 + 1 + 0 + 1 + 1 + 0 + 1 + 0,
              DIEHLAKO_Data_Collect2(&dk.line.iface, 0x12345678, entries.data(), 12, nullptr, 0));
    // Objects 0011, 100E, 0025, 0040, 0028, 0050 once each; 0099 four times; 0000 never.
    EXPECT_EQ(6u + 4, dk.countCommand(DIEHLAKO_CMD_READ));
    const std::string values[] = {"300", "-10", "65536", "50",  "none", "none",
                                  "12",  "-7",  "none",  "3.5", "none", "none"};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(values[i], tolmtest::entryValue(DIEHLAKO_Data_GetValue, entries[i])) << i;
    char* out = nullptr;
    double number = 0;
    ASSERT_EQ(1, DIEHLAKO_Data_GetValue(&entries[4], &number, &out));
    EXPECT_STREQ("Plant", out);
    free(entries[4].valueText);
}

TEST(DiehlakoTest, AReadAnsweredWithoutDataIsAskedAgainWithControlZero) {
    DiehlakoLine dk({{0x12345678, inverter()}});
    uint8_t data[128];
    uint32_t length = 0;
    EXPECT_EQ(0, DIEHLAKO_SendCommand(&dk.line.iface, 0x12345678, 0x0060, data, sizeof(data), &length));
    const auto requests = dk.line.sim->requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_EQ('\x80', DiehlakoSim::unstuff(requests[0])[12]);
    EXPECT_EQ('\x00', DiehlakoSim::unstuff(requests[1])[12]);
    EXPECT_EQ('\x00', DiehlakoSim::unstuff(requests[3])[12]);
}

TEST(DiehlakoTest, TheDefinitionFileComesFromTheDescriptionListOrTheFixedLines) {
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/dk.def";
    DiehlakoSim::Device described = inverter();
    described.packets = {entry(0x0011, 0x0030, "DC Voltage", "V") + entry(0x0014, 0x0037, "DC Cur", "A"),
                         entry(0x0020, 0x0036, "AC Power", "W")};
    DiehlakoSim::Device announcingTooMany = described;
    announcingTooMany.packets.resize(128, "");
    DiehlakoSim::Device empty = inverter();
    empty.packets = {""};
    struct Case {
        const char* what;
        DiehlakoSim::Device device;
        std::string lines;
    };
    const Case cases[] = {
        {"a list in two packets", described,
         "1;0;0011;0006;DC Voltage;V;1;0;4\n2;0;0014;0006;DC Cur;A;0.1;0;4\n3;0;0020;0006;AC Power;W;0.01;0;4\n"},
        {"no list", inverter(), DIEHLAKO_FixedLines()},
        {"128 packets announced", announcingTooMany, DIEHLAKO_FixedLines()},
        {"a list without data", empty, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiehlakoLine dk({{0x12345678, c.device}});
        EXPECT_EQ(1, DIEHLAKO_DefFile_Create(&dk.line.iface, 0x12345678, path.c_str(), 0));
        EXPECT_EQ(c.lines, tolmtest::driverFile(path));
    }
    DiehlakoLine dk({{0x12345678, described}});
    EXPECT_EQ(0, DIEHLAKO_DefFile_Create(&dk.line.iface, 0x12345678, (dir.path() + "/no/dk.def").c_str(), 0));
}

TEST(DiehlakoTest, ADeviceAnsweringTheListWithAnotherCodeEndsTheReading) {
    DiehlakoSim::Device d = inverter();
    d.packets = {entry(0x0011, 0x0030, "DC Voltage", "V"), entry(0x0014, 0x0037, "DC Cur", "A")};
    DiehlakoLine dk({{0x12345678, d}});
    // After the first packet every request gets a read reply instead.
    dk.line.sim->setReply(text(DIEHLAKO_Stuff(DIEHLAKO_BuildFrame(0x12345678, DIEHLAKO_CMD_LIST, 1, {0xFF}))),
                          {DiehlakoSim::frame(kMaster, 0x12345678, 0x72, 0x80, "\x01")});
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/dk.def";
    EXPECT_EQ(1, DIEHLAKO_DefFile_Create(&dk.line.iface, 0x12345678, path.c_str(), 0));
    EXPECT_EQ("1;0;0011;0006;DC Voltage;V;1;0;4\n", tolmtest::driverFile(path));
    EXPECT_EQ(1u + 5, dk.countCommand(DIEHLAKO_CMD_LIST));
}

} // namespace

} // namespace diehlako_test
