// The KACO driver: requests, the decoding of both generations and the rows of the seven kinds as
// tables and golden files, then search, identification, collection and definition file against
// simulated inverters.
#include "protocols/inverter/drivers/Kaco.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "protocols/inverter/InvDefinitions.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "LineReports.h"
#include "support/AssertCapture.h"
#include "support/TempDir.h"
#include "support/sim/KacoSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kaco_test {

namespace {

using tolmsim::InverterFault;
using tolmsim::KacoSim;
using tolmtest::bytes;
using tolmtest::raw;

// Both members start at zero, so a field the parser does not fill reads as kind 0 or an empty
// text, which the cases below count on.
struct Parsed {
    int valid = 0;
    ts_KacTrame frame{};
};

// Address and command are those of the request the answer should belong to; the parser compares
// the answer with them and does not merely read them from it.
Parsed parse(const std::string& answer, int address, char command) {
    Parsed p;
    p.valid = KAC_ParseTrame(raw(answer), &p.frame, static_cast<int>(answer.size()), address, command);
    return p;
}

TEST(KacoFrameTest, RequestsAndTheCrc) {
    // A request is '#', the address in two decimal digits, the command character and a carriage
    // return, with no checksum. Address 7 is padded to "07".
    EXPECT_EQ(std::string("\x23\x30\x37\x30\x0D"), bytes(KAC_BuildRequest(7, '0')));
    EXPECT_EQ("#42s\r", bytes(KAC_BuildRequest(42, 's')));
    const std::string check = "123456789";
    EXPECT_EQ(0x906E, KACO_calcChecksum(raw(check), 9));
    EXPECT_EQ(0x906E, KacoSim::crc(check));
    // This CRC starts at 0xFFFF and is inverted at the end, so no input gives 0.
    EXPECT_EQ(0, KACO_calcChecksum(raw(check), 0));
}

TEST(KacoFrameTest, AnswersAreCheckedAndDecodedByGeneration) {
    const std::vector<std::string> nine = {"4", "363.2", "1.21", "439", "229.8", "1.86", "427", "41", "2310"};
    const std::string old = KacoSim::oldData(7, '0', nine, "1501xi");
    std::string zeroSum = old;
    // In an old answer the byte after "2310 ", the last of the nine values, is the sum. It is raw
    // and not text, so it lies five characters past the start of that value.
    zeroSum[old.find("2310 ") + 5] = '\0';
    std::string badSum = old;
    badSum[old.find("2310 ") + 5] = static_cast<char>(badSum[old.find("2310 ") + 5] + 1);
    // The announced N is two more than the number of values: 21 values give N=23, 14 give 16 and
    // 15 give 17.
    const std::string ng = KacoSim::newData(7, "TL3", std::vector<std::string>(21, "1.5"));
    std::string lower = ng;
    // The last five characters are the four hexadecimal digits of the CRC and the carriage return,
    // which tolower leaves alone.
    std::transform(lower.end() - 5, lower.end(), lower.end() - 5, [](char c) { return static_cast<char>(tolower(c)); });
    std::string badCrc = KacoSim().breakCheck(ng);
    // The trace names the sum read from the answer first and the calculated one second.
    const auto sumLine = [](unsigned read, unsigned sum) {
        char text[64];
        snprintf(text, sizeof(text), ";INV;KAC_ParseTrame;Error CheckSum %X=%X", read, sum);
        return std::string(text);
    };
    const unsigned sum = static_cast<uint8_t>(old[old.find("2310 ") + 5]);
    struct Case {
        const char* what;
        std::string answer;
        char command;
        int valid;
        int kind;
        std::string typeName;
        // The trace line a refused answer gives, at most once a period (none for most).
        std::string line = {};
    };
    // For command 0 the kind follows from the answer's form: 1 for the old nine values, 3 with a
    // further value behind the type, 2 for the three-phase mark, and for the new generation 4, 5,
    // 6 or 7 at N=23, 20, 16 or 17. For other commands typeName can hold a plain value, as "i"
    // does after the extended versions.
    const Case cases[] = {
        {"old single-phase", old, '0', 1, 1, "1501xi"},
        {"old with total energy", KacoSim::oldData(7, '0', nine, "1501xi", {"99999"}), '0', 1, 3, "1501xi"},
        {"old with a sum byte of 0", zeroSum, '0', 0, 1, "", sumLine(0, sum)},
        {"old with a wrong sum", badSum, '0', 0, 1, "", sumLine(sum + 1, sum)},
        {"old without CR", old.substr(0, old.size() - 1), '0', 0, 0, ""},
        {"old cut before its sum", KacoSim::plain(7, '0', nine), '0', 0, 1, ""},
        {"another address", KacoSim::oldData(8, '0', nine, "1501xi"), '0', 0, 0, ""},
        {"no line feed", old.substr(1), '0', 0, 0, ""},
        {"three-phase mark", KacoSim::plain(7, '4', {}), '0', 1, 2, ""},
        {"phase 2", KacoSim::phase(7, '2', nine, "P3"), '2', 1, 2, "P3"},
        {"phase 3 of 54 bytes", KacoSim::phase(7, '3', nine, "P3"), '3', 1, 2, "P3"},
        {"phase answer of another command", KacoSim::phase(7, '1', nine, "P3"), '2', 1, 1, "P3"},
        {"new generation N=23", ng, '0', 1, 4, "TL3"},
        {"lowercase CRC", lower, '0', 1, 4, "TL3"},
        {"new generation bad CRC", badCrc, '0', 0, 4, ""},
        {"N=16", KacoSim::newData(7, "A", std::vector<std::string>(14, "2")), '0', 1, 6, "A"},
        {"N=17", KacoSim::newData(7, "A", std::vector<std::string>(15, "2")), '0', 1, 7, "A"},
        {"N=20", KacoSim::newData(7, "A", std::vector<std::string>(18, "2")), '0', 1, 5, "A"},
        {"ends before field N", KacoSim::withCrc(7, 'n', {"20", "A", "1", "2"}), '0', 0, 5, "A"},
        {"no CRC field", KacoSim::plain(7, 'n', {"4", "A", "1", "2"}), '0', 0, 4, "A"},
        {"serial", KacoSim::withCrc(7, 's', {"SN123"}), 's', 1, 0, "SN123"},
        {"serial without CRC", KacoSim::plain(7, 's', {"SN123"}), 's', 0, 0, "SN123"},
        {"type with CRC", KacoSim::withCrc(7, '9', {"TL3"}), '9', 1, 0, "TL3"},
        {"yield counters", KacoSim::plain(7, '3', {"1", "2", "3", "4", "5", "6", "7", "8"}), '3', 1, 0, "7"},
        {"extended versions", KacoSim::withCrc(7, 'v', {"X", "a", "b", "c", "d", "e", "f", "g", "h", "i"}), 'v', 1, 0,
         "i"},
        {"extended versions, fewer than announced", KacoSim::withCrc(7, 'v', {"X", "a", "b"}), 'v', 1, 0, "b"},
        {"extended versions without CRC", KacoSim::plain(7, 'v', {"X", "a", "b"}), 'v', 0, 0, ""},
        {"accepted without decoding", KacoSim::plain(7, '7', {"whatever"}), '7', 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        const Parsed p = parse(c.answer, 7, c.command);
        // Captured output may still sit in the C library's buffer; without the flush the checks on
        // the printed text could pass for want of text.
        fflush(stdout);
        // The traces of every answer print; a refused one's line goes to the trace log only.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string::npos, printed.find("Error CheckSum")) << printed;
        EXPECT_EQ(std::string::npos, printed.find("CRC16 error")) << printed;
        EXPECT_EQ(c.valid, p.valid);
        // Kind and type are compared for accepted answers alone; a refused one may have been
        // partly decoded before the error was met.
        if (c.valid) {
            EXPECT_EQ(c.kind, p.frame.kind);
            EXPECT_EQ(c.typeName, p.frame.typeName);
        }
        if (!c.line.empty())
            tolmtest::ExpectReportedOnceAPeriod([&c] { (void)parse(c.answer, 7, c.command); }, c.line);
    }
    // Positions: the old values 0 to 8, the type at 9, more at 10; new ones from 1 after the type.
    const Parsed o = parse(KacoSim::oldData(7, '0', nine, "1501xi", {"99999"}), 7, '0');
    // The nine values fill positions 0 to 8, so the last of them is at 8 and the type follows
    // directly.
    EXPECT_STREQ("2310", o.frame.values[8]);
    EXPECT_STREQ("1501xi", o.frame.values[9]);
    EXPECT_STREQ("99999", o.frame.values[10]);
    EXPECT_EQ('0', o.frame.replyCommand);
    // An extended version list shorter than its first field announces: the CRC is no value.
    const Parsed v = parse(KacoSim::withCrc(7, 'v', {"X", "a", "b"}), 7, 'v');
    // X, a and b stand at 0, 1 and 2. Position 3 would hold the CRC text if the parser went by the
    // announced number alone.
    EXPECT_STREQ("b", v.frame.values[2]);
    EXPECT_STREQ("", v.frame.values[3]);
    const Parsed n = parse(KacoSim::newData(7, "A", {"4", "5"}), 7, '0');
    // In a new answer the type takes position 0 and pushes the values up by one: 4 is at 1 and 5
    // at 2.
    EXPECT_STREQ("A", n.frame.values[0]);
    EXPECT_STREQ("5", n.frame.values[2]);
}

TEST(KacoFrameTest, TheTypeAnswerTakesASumOrACrc) {
    std::string summed = "\n*079 TL3 ";
    // The sum covers the answer from '*' on, including the blank before the sum; the leading line
    // feed is left out.
    summed += static_cast<char>(KacoSim::sum(summed.substr(1)));
    summed += "\r";
    EXPECT_EQ(1, parse(summed, 7, '9').valid);
    std::string wrong = summed;
    // The second byte from the end is the sum, just before the carriage return.
    wrong[wrong.size() - 2] = static_cast<char>(wrong[wrong.size() - 2] + 1);
    EXPECT_EQ(0, parse(wrong, 7, '9').valid);
    // Two characters are neither a one-byte sum nor a CRC of four digits, so the answer is
    // refused.
    EXPECT_EQ(0, parse("\n*079 TL3 AB\r", 7, '9').valid);
    const std::string badCrc = KacoSim().breakCheck(KacoSim::withCrc(7, '9', {"TL3"}));
    EXPECT_EQ(0, parse(badCrc, 7, '9').valid);
    // A refused sum or CRC is traced when it starts, then once a period with the count.
    const unsigned sum = static_cast<uint8_t>(summed[summed.size() - 2]);
    char sumLine[64];
    snprintf(sumLine, sizeof(sumLine), ";INV;_KAC_Parse_InverterType;Error CheckSum %X=%X", sum + 1, sum);
    // Four CRC digits and a carriage return follow the checked text, so the digits start five from
    // the end.
    const size_t crcAt = badCrc.size() - 5;
    char crcLine[80];
    // The CRC skips the line feed at index 0 and runs up to the digits, hence the pointer moved by
    // one and the length shortened by one. This line names the calculated value first, the reverse
    // of the sum's line.
    snprintf(crcLine, sizeof(crcLine), ";INV;_KAC_Parse_InverterType;CRC16 error calc %X, read %X",
             KACO_calcChecksum(raw(badCrc) + 1, static_cast<uint32_t>(crcAt - 1)),
             static_cast<unsigned>(strtoul(badCrc.substr(crcAt, 4).c_str(), nullptr, 16)));
    const std::pair<std::string, std::string> refused[] = {{wrong, sumLine}, {badCrc, crcLine}};
    for (const auto& [answer, line] : refused) {
        SCOPED_TRACE(line);
        tolmtest::ExpectReportedOnceAPeriod([&answer] { (void)parse(answer, 7, '9'); }, line);
    }
}

TEST(KacoFrameTest, OnlyTwentyThreeValuesAndTextsUnderFortyCharactersAreKept) {
    std::vector<std::string> values;
    for (int i = 0; i < 30; ++i)
        values.push_back(std::to_string(100 + i));
    // The type stands before the values, so values[i] lands at position i + 1: the 40 characters
    // belong to position 5 and the 39 to position 6.
    values[4] = std::string(40, 'x');
    values[5] = std::string(39, 'y');
    const Parsed p = parse(KacoSim::newData(7, "A", values), 7, '0');
    ASSERT_EQ(1, p.valid);
    EXPECT_EQ(4, p.frame.kind);
    EXPECT_STREQ("103", p.frame.values[4]);
    // A text that is too long leaves its position empty and is not cut. The positions after it do
    // not shift, so 107, the value with index 7, is still found at 8.
    EXPECT_STREQ("", p.frame.values[5]);
    EXPECT_EQ(std::string(39, 'y'), p.frame.values[6]);
    EXPECT_STREQ("107", p.frame.values[8]);
    // Position 22 is the last of the 23 kept, counted from 0 with the type. It holds values[21],
    // which is 121, and the eight values after it are dropped.
    EXPECT_STREQ("121", p.frame.values[22]);
}

TEST(KacoTablesTest, EachKindMatchesItsGoldenFile) {
    const size_t counts[] = {17, 32, 11, 43, 40, 36, 23};
    // Kinds run from 1, so the expected number of rows is at counts[kind - 1]. The count is
    // checked beside the text so that a golden file cut short together with the rows would still
    // be noticed.
    for (int kind = 1; kind <= 7; ++kind) {
        SCOPED_TRACE(kind);
        const std::string golden =
            tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + "/kaco_" + std::to_string(kind) + ".def");
        EXPECT_EQ(golden, KAC_DefinitionLines(kind));
        EXPECT_EQ(counts[kind - 1], tolmtest::textLines(golden).size());
    }
    // Kinds outside 1 to 7 give no rows, so kind 0, the value of an undecoded frame, cannot pick a
    // table by accident.
    EXPECT_EQ("", KAC_DefinitionLines(0));
    EXPECT_EQ("", KAC_DefinitionLines(8));
    const auto two = tolmtest::textLines(KAC_DefinitionLines(2));
    EXPECT_EQ("15;4;2;6;Grid Voltage L2;V;1;0;2", two[14]);
    EXPECT_EQ("11;0;2;6;Status L2;-;1;0;4", two[10]);
    // Command 100 is not one that is sent to the inverter: the collection test below sees only the
    // three phase requests and still gets this total.
    EXPECT_EQ("31;0;100;10;Grid Power Total;W;1;0;4", two[30]);
    // Kinds 6 and 7 part at position 12, CosPhi in one and Frequency in the other. A wrong kind
    // would therefore give plausible numbers under the wrong names.
    EXPECT_EQ("13;12;0;11;CosPhi;-;1;0;2", tolmtest::textLines(KAC_DefinitionLines(6))[12]);
    EXPECT_EQ("13;12;0;6;Frequency;Hz;1;0;2", tolmtest::textLines(KAC_DefinitionLines(7))[12]);
}

// The entries the layer fills from KACO lines: position from field 2, command from field 3, the
// type from field 4 through the driver's type function.
std::vector<ts_VarList2> entriesOf(const std::string& lines) {
    std::vector<std::shared_ptr<Modbus::DefVariable2>> variables;
    const inv::LineContext context{"KACO", 19, KAC_GetType};
    for (const std::string& line : tolmtest::textLines(lines))
        inv::parseTolm1Line(inv::LineForm::Kaco, context, line, variables);
    std::vector<ts_VarList2> entries;
    for (const auto& v : variables) {
        // The position comes from m_info2 and becomes the entry's number, while the command from
        // m_info1 becomes its first text. Swapping them would still compile after a conversion but
        // would ask for the wrong command.
        ts_VarList2 e = tolmtest::driverEntry(static_cast<int>(v->m_index), inv::entryNumber(v->m_info2), v->m_info1,
                                              v->m_info3, v->m_action);
        snprintf(e.name, sizeof(e.name), "%s", v->m_name.c_str());
        // The type is set separately because driverEntry is not given it; entries built by hand in
        // the tests below set it themselves.
        e.type = inv::getTolm1Type(v->m_variableType);
        entries.push_back(e);
    }
    return entries;
}

// The collected value texts are on the heap and belong to the entries. The pointer is cleared
// after the free, so a second release does no harm.
void release(std::vector<ts_VarList2>& entries) {
    for (auto& e : entries) {
        free(e.valueText);
        e.valueText = nullptr;
    }
}

TEST(KacoTablesTest, TheLayersLineReaderTakesEveryRow) {
    for (int kind = 1; kind <= 7; ++kind) {
        const auto entries = entriesOf(KAC_DefinitionLines(kind));
        ASSERT_EQ(tolmtest::textLines(KAC_DefinitionLines(kind)).size(), entries.size()) << kind;
    }
    const auto one = entriesOf(KAC_DefinitionLines(1));
    // Row 10 of kind 1 points at position 9 of the answer to command 0, which is where the parser
    // puts the type of an old inverter.
    EXPECT_EQ(9, static_cast<int>(one[9].VarDescription.Champ2));
    EXPECT_STREQ("0", one[9].text1);
    EXPECT_EQ(11, one[9].type);
    EXPECT_EQ(10, one[2].type);
    EXPECT_EQ(9, one[0].type);
}

class KacoLine {
public:
    explicit KacoLine(std::map<int, KacoSim::Device> devices) : line(tolmtest::simWith<KacoSim>(std::move(devices))) {
        KacInitInterface(&line.iface, 0);
        // The driver's time-outs shortened five times (a first byte in 200 ms, 20 ms between
        // bytes): enough for the simulator on a loaded machine, so that only a silent address is
        // asked again and the requests each test counts stay the same.
        COM_SetTimeDivisor(5);
    }
    // Takes the address digits and the command out of each request and drops '#' and the carriage
    // return: "#031\r" becomes "031 ". The string thus shows the order of the requests and the
    // repeats.
    std::string asked() const {
        std::string out;
        for (const auto& r : line.sim->requests())
            out += r.substr(1, 3) + " ";
        return out;
    }
    tolmtest::DriverLine line;
};

using Found = tolmtest::FoundDevices;

// The values the initialisation sets, undivided. The search tests call this at their end to check
// what the driver leaves on the port.
void expectLineTimeouts() {
    tolmtest::expectPortTimeouts(1000, 100);
}

TEST(KacoSearchTest, BothGenerationsAreFoundAndTheThreePhaseOneByItsPhaseOne) {
    KacoLine kaco(
        {{2, KacoSim::oldSinglePhase(2)}, {3, KacoSim::oldThreePhase(3)}, {5, KacoSim::newGeneration(5, 17)}});
    Found found;
    // Other time-outs are put on the port first, so the check at the end can only pass if the
    // search sets the driver's own.
    COM_SetTimeouts(0, 2000, 50);
    EXPECT_EQ(1, KAC_RequestSearch(&kaco.line.iface, 3, &kaco.line.iface.abortEvent, Found::add, &found, 19));
    // A report is the index, the serial number, the type and the address. No serial request
    // appears among the requests below: ADDR2 is made from the address.
    EXPECT_EQ((std::vector<std::string>{"0 ADDR2 1501xi 2", "1 ADDR3 P3-1 3", "2 ADDR5 bp5.0TL3 5"}), found.lines);
    // Address 1 and 4 are silent: three attempts each.
    EXPECT_EQ("010 010 010 020 030 031 040 040 040 050 ", kaco.asked());
    expectLineTimeouts();
}

TEST(KacoSearchTest, TargetsAndCounts) {
    KacoLine kaco({{2, KacoSim::oldSinglePhase(2)}, {99, KacoSim::oldSinglePhase(99)}});
    Found found;
    // The second argument is the number wanted and the third the target: only address 2 is asked,
    // and one request is enough.
    EXPECT_EQ(1, KAC_RequestSearch2(&kaco.line.iface, 1, 2, nullptr, 0, Found::add2, &found, 19));
    EXPECT_EQ((std::vector<std::string>{"0 ADDR2 1501xi Inverter 2 0"}), found.lines);
    // 0: nothing probed; above 99: 99 alone; maxDevices 0: one address, then done.
    EXPECT_EQ(0, KAC_RequestSearch2(&kaco.line.iface, 1, 0, nullptr, 0, Found::add2, &found, 19));
    EXPECT_EQ(1u, kaco.line.sim->requestCount());
    tolmtest::AssertCapture asserts;
    // Two digits cannot hold 150. The driver asserts and goes on with 99, the highest address, so
    // the search still finds the inverter there.
    EXPECT_EQ(1, KAC_RequestSearch2(&kaco.line.iface, 1, 150, nullptr, 0, Found::add2, &found, 19));
    EXPECT_TRUE(asserts.contains("protocolAddr <= KAC_ADDR_DEVICE_MAX"));
    EXPECT_EQ("0 ADDR99 1501xi Inverter 99 0", found.lines.back());
    // A target of -1 walks from address 1. That address is silent and gets its three attempts; the
    // result is 1 because none were wanted.
    EXPECT_EQ(1, KAC_RequestSearch2(&kaco.line.iface, 0, -1, nullptr, 0, Found::add2, &found, 19));
    EXPECT_EQ("020 990 010 010 010 ", kaco.asked());
    ASSERT_EQ(0, U_EventSignalAll(&kaco.line.iface.abortEvent));
    EXPECT_EQ(0, KAC_RequestSearch(&kaco.line.iface, 1, &kaco.line.iface.abortEvent, Found::add, &found, 19));
    // Still five, so the signalled event stopped the search before it sent anything.
    EXPECT_EQ(5u, kaco.line.sim->requestCount());
    expectLineTimeouts();
}

TEST(KacoInfoTest, IdentificationNeedsASerialAndAnAddressAndGivesTheType) {
    KacoSim::Device untyped;
    // An old answer with an empty type name, for which the driver must hand out a text of its own.
    untyped.answers['0'] = KacoSim::oldData(4, '0', {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "");
    KacoLine kaco({{2, KacoSim::oldSinglePhase(2)}, {3, KacoSim::oldThreePhase(3)}, {4, untyped}});
    struct Case {
        const char* serial;
        uint32_t address;
        int result;
        const char* type;
    };
    // The serial number must not be empty or null, but it is not compared with the inverter: "X"
    // succeeds at address 4. Addresses 0 and 100 lie outside the range, and address 6 has no
    // inverter. In the failing cases the old text must stay.
    const Case cases[] = {{"ADDR2", 2, 1, "1501xi"}, {"ADDR3", 3, 1, "P3-1"},   {"X", 4, 1, "GENERIC"},
                          {"", 2, 0, "old"},         {nullptr, 2, 0, "old"},    {"ADDR2", 0, 0, "old"},
                          {"ADDR6", 6, 0, "old"},    {"ADDR100", 100, 0, "old"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ts_InvDeviceElement element{c.address, strdup("old"), 0};
        EXPECT_EQ(c.result, KAC_Device_GetInfo(&kaco.line.iface, c.serial, &element, &element.buffer));
        EXPECT_STREQ(c.type, static_cast<char*>(element.buffer));
        EXPECT_EQ(c.address, element.Device_Adresse);
        free(element.buffer);
    }
    // Nothing sent for the empty serial, address 0 and address 100.
    EXPECT_EQ("020 030 031 040 060 060 060 ", kaco.asked());
    char type[6] = {0};
    // This function answers 0 for success and -1 for failure, where the identification above gives
    // 1 and 0. A null serial buffer of size 0 is accepted when only the type is wanted.
    EXPECT_EQ(0, KAC_GetInverterInfo2(&kaco.line.iface, 3, nullptr, 0, type, sizeof(type), 19));
    EXPECT_STREQ("P3-1", type);
    EXPECT_EQ(-1, KAC_GetInverterInfo2(&kaco.line.iface, 0, nullptr, 0, type, sizeof(type), 19));
}

TEST(KacoCollectTest, TheThreePhasesAndTheirTotalsComeOneRequestPerCommand) {
    KacoLine kaco({{3, KacoSim::oldThreePhase(3)}});
    std::vector<ts_VarList2> entries = entriesOf(KAC_DefinitionLines(2));
    ASSERT_EQ(32u, entries.size());
    // Per phase: status 1, 8 values of action 2 (3 each, 7 rows), energy 1... as the actions say.
    const int collected = KAC_Data_Collect(&kaco.line.iface, 3, entries.data(), 32, nullptr, 19);
    // An entry with action 2 counts three times. Each phase gives 1 + 21 + 1 + 1 = 24, so three
    // phases and the two totals make 74 for the 32 rows.
    EXPECT_EQ(3 * (1 + 7 * 3 + 1 + 1) + 2, collected);
    // Ten rows share each phase, yet it is asked once: the answer serves the following rows of the
    // same command.
    EXPECT_EQ("031 032 033 ", kaco.asked());
    auto value = [&](size_t row) { return tolmtest::entryValue(KAC_Data_GetValue, entries[row]); };
    EXPECT_EQ("4", value(0));
    EXPECT_EQ("402", value(11));
    EXPECT_EQ("103", value(26));
    EXPECT_EQ("306", value(30));
    EXPECT_EQ("606", value(31));
    char* text = nullptr;
    double number = 0;
    // Text values come back through the third argument, so the getter is called directly here. Row
    // 30 holds the type that phase 3 reports.
    EXPECT_EQ(1, KAC_Data_GetValue(&entries[29], &number, &text));
    EXPECT_STREQ("P3-3", text);
    release(entries);
}

TEST(KacoCollectTest, FailedCommandsAndPositionsGiveNoValue) {
    KacoLine kaco({{5, KacoSim::newGeneration(5, 23)}});
    std::vector<ts_VarList2> entries = entriesOf(KAC_DefinitionLines(4));
    // Copied before the collection, while the entry has no value text, so the later pass does not
    // share a pointer with entries.
    const ts_VarList2 first = entries[1];
    // The last position is 22, so 23 is the first one outside; the next entry tries the other side
    // with -1.
    entries.push_back(tolmtest::driverEntry(99, 23, "0", "6", 4)); // past the 23 positions
    entries.push_back(tolmtest::driverEntry(98, -1, "0", "6", 4));
    entries.back().type = 9;
    entries[entries.size() - 2].type = 9;
    // Command 0 fails three times, the rest answers.
    for (int i = 0; i < 3; ++i)
        kaco.line.sim->pushFault({InverterFault::Silence, 0});
    const int n = static_cast<int>(entries.size());
    const int collected = KAC_Data_Collect(&kaco.line.iface, 5, entries.data(), n, nullptr, 19);
    EXPECT_EQ(7 + 1 + 4 + 1 + 6, collected);
    // The failed command is not repeated for its other rows. The closing 050 serves the two added
    // entries: command 0 comes back after other commands and is asked afresh. It answers this
    // time, but neither position exists, so both stay without a value.
    EXPECT_EQ("050 050 050 053 05s 058 059 05v 050 ", kaco.asked());
    EXPECT_EQ("none", tolmtest::entryValue(KAC_Data_GetValue, entries[1]));
    EXPECT_EQ("1234560", tolmtest::entryValue(KAC_Data_GetValue, entries[25]));
    EXPECT_EQ("none", tolmtest::entryValue(KAC_Data_GetValue, entries[n - 2]));
    EXPECT_EQ("none", tolmtest::entryValue(KAC_Data_GetValue, entries[n - 1]));
    char* text = nullptr;
    double number = 0;
    ASSERT_EQ(1, KAC_Data_GetValue(&entries[29], &number, &text));
    EXPECT_STREQ("NG-SERIAL-0001", text);
    // The next pass answers: the status is back.
    std::vector<ts_VarList2> again = {first};
    // The three faults are used up, and the failure of the earlier pass must not be carried over
    // into this one.
    EXPECT_EQ(1, KAC_Data_Collect(&kaco.line.iface, 5, again.data(), 1, nullptr, 19));
    EXPECT_EQ("4", tolmtest::entryValue(KAC_Data_GetValue, again[0]));
    release(entries);
}

TEST(KacoDefFileTest, TheKindOfTheStandardDataChoosesTheRows) {
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/kaco.def";
    KacoLine kaco({{2, KacoSim::oldSinglePhase(2)},
                   {3, KacoSim::oldThreePhase(3)},
                   {4, KacoSim::newGeneration(4, 16)},
                   {5, KacoSim::newGeneration(5, 17)}});
    // Each inverter's kind is read from its answer to command 0: N=16 gives kind 6 and N=17 gives
    // kind 7.
    const std::pair<unsigned long, int> cases[] = {{2, 1}, {3, 2}, {4, 6}, {5, 7}};
    for (const auto& [address, kind] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(1, KAC_DefFile_Create(&kaco.line.iface, address, path.c_str(), 19));
        EXPECT_EQ(KAC_DefinitionLines(kind), tolmtest::driverFile(path));
    }
    // One request per inverter is enough, even for the three-phase one, whose phases are not
    // asked. This is checked before the failing calls below, which would add requests.
    EXPECT_EQ("020 030 040 050 ", kaco.asked());
    EXPECT_EQ(0, KAC_DefFile_Create(&kaco.line.iface, 9, path.c_str(), 19));
    // The file still held the rows of kind 7 from the loop. After a silent address it must be
    // empty, so that the rows of another inverter are not taken for this one's.
    EXPECT_EQ("", tolmtest::driverFile(path));
    EXPECT_EQ(0, KAC_DefFile_Create(&kaco.line.iface, 2, (dir.path() + "/no/kaco.def").c_str(), 19));
}

} // namespace

} // namespace kaco_test
