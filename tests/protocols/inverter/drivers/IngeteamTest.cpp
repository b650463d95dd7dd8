// The Ingeteam driver: requests and replies as tables of frames, the register count and value
// reader, then search, identification and collection against simulated inverters.
#include "protocols/inverter/drivers/Ingeteam.h"
#include "protocols/inverter/drivers/DriverChecks.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/ModbusPeers.h"
#include "support/TempDir.h"
#include "support/sim/IngeteamSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ingeteam_test {

namespace {

using tolmsim::IngeteamSim;
using tolmsim::InverterFault;
using tolmtest::bytes;
using tolmtest::driverEntry;
using tolmtest::raw;

// The driver's CRC and the simulator's own are held to the same published value, because the later
// tests build their expected frames with IngeteamSim and a shared error would otherwise go unseen.
TEST(IngeteamFrameTest, TheChecksMeetTheirCatalogueValues) {
    const std::string check = "123456789";
    EXPECT_EQ(0x4B37, ING_crc16(raw(check), 9));
    EXPECT_EQ(0x4B37, IngeteamSim::crc(check));
    // Length 0 leaves the start value 0xFFFF untouched, whatever the buffer holds.
    EXPECT_EQ(0xFFFF, ING_crc16(raw(check), 0));
    // The Modbus CRC uses the same reflected polynomial but starts at 0xFFFF; a seed of 0 turns
    // 0x4B37 into 0xBB3D, so the seed must not be changed without thought.
    EXPECT_EQ(0xBB3D, INV_Crc16Reflected(raw(check), 9, 0));
    EXPECT_EQ(0xD64E, INV_Crc16Genibus(raw(check), 9));
}

TEST(IngeteamFrameTest, RequestsCarryTheirFunctionsForm) {
    // Function 0x11 takes no start or count, so the two zeros leave no trace: the frame is
    // address, function and CRC, four bytes in all.
    EXPECT_EQ(std::string("\x05\x11", 2) + "\xC2\xEC", bytes(ING_BuildRequest(5, 0x11, 0, 0)));
    const std::string block = bytes(ING_BuildRequest(1, 0x04, 0, 27));
    ASSERT_EQ(8u, block.size());
    // The explicit length 6 is needed because the literal holds zero bytes and would otherwise end
    // after two characters. Start and count go high byte first: 27 registers are 00 1B.
    EXPECT_EQ(std::string("\x01\x04\x00\x00\x00\x1B", 6), block.substr(0, 6));
    const uint16_t crc = IngeteamSim::crc(block.substr(0, 6));
    // The CRC goes low byte first, the opposite of the register fields before it.
    EXPECT_EQ(crc & 0xFF, static_cast<uint8_t>(block[6]));
    EXPECT_EQ(crc >> 8, static_cast<uint8_t>(block[7]));
}

TEST(IngeteamFrameTest, RepliesAreCheckedAgainstTheirRequestAndTheBytesReceived) {
    // The good frame is address 3, function 4, byte count 4, the four data bytes and two CRC
    // bytes. Index 2 is therefore the byte count that the next two variants falsify.
    const std::string good = IngeteamSim::reply(3, 0x04, "\x12\x34\x56\x78");
    std::string longer = good;
    longer[2] = 6; // announces more than came
    std::string shorter = IngeteamSim::reply(3, 0x04, "\x12\x34");
    shorter[2] = 1;
    // An exception reply carries the function with its top bit set, 0x04 becoming 0x84, then a
    // code. It gets a correct CRC below, so the expected -2 comes from the function byte and not
    // from the check.
    std::string exception = {0x03, static_cast<char>(0x84), 0x02};
    const uint16_t c = IngeteamSim::crc(exception);
    exception += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    struct Case {
        const char* what;
        std::string reply;
        int result;
        uint32_t count;
    };
    // The results tell the failures apart: -4 for nothing received, -3 for another address, -2 for
    // another function, -1 for a bad CRC or a length that does not fit. The two-byte case has the
    // right address and function, and still gives -1.
    const Case cases[] = {
        {"good", good, 1, 4},
        {"nothing", "", -4, 0},
        {"another address", IngeteamSim::reply(4, 0x04, "\x12\x34"), -3, 0},
        {"another function", IngeteamSim::reply(3, 0x03, "\x12\x34"), -2, 0},
        {"an exception", exception, -2, 0},
        {"a bad CRC", IngeteamSim().breakCheck(good), -1, 0},
        {"a count over the bytes", longer, -1, 0},
        {"a count under the bytes", shorter, -1, 0},
        {"cut before the count", good.substr(0, 2), -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t data[ING_REPLY_MAX];
        // Starting at 99 shows that the count is written on refusal too: a refused reply must
        // leave 0, not an old length.
        uint32_t count = 99;
        EXPECT_EQ(c.result, ING_CheckReply(raw(c.reply), static_cast<uint32_t>(c.reply.size()), 3, 0x04, data,
                                           sizeof(data), &count));
        EXPECT_EQ(c.count, count);
    }
}

// Offsets and lengths are in bytes and the request counts registers of two bytes. The last fixed
// row starts at 52 and is 2 long, so the block ends at byte 54 and needs 27 registers.
TEST(IngeteamFrameTest, TheRegisterCountCoversTheFurthestBlockValue) {
    std::vector<ts_VarList2> fixed;
    for (const std::string& line : tolmtest::textLines(ING_DefinitionLines())) {
        int row, command, offset, length;
        ASSERT_EQ(4, sscanf(line.c_str(), "%d;%d;%d;%d;", &row, &command, &offset, &length));
        // driverEntry takes the length before the offset, the reverse of their order in the
        // definition line.
        fixed.push_back(driverEntry(row, command, std::to_string(length), std::to_string(offset), 4));
    }
    EXPECT_EQ(27, ING_RegisterCount(fixed.data(), static_cast<int>(fixed.size())));
    // Not in order of offset, the furthest value not last; a slave-ID line does not count.
    const ts_VarList2 mixed[] = {driverEntry(1, 4, "4", "20", 4), driverEntry(2, 4, "2", "2", 4),
                                 driverEntry(3, 11, "10", "60", 1)};
    // The furthest end is 20 + 4 = 24 bytes, so 12 registers. Had the slave-ID line counted, its
    // end at 70 would have given 35.
    EXPECT_EQ(12, ING_RegisterCount(mixed, 3));
    const ts_VarList2 odd[] = {driverEntry(1, 4, "1", "4", 4)};
    // An end at byte 5 is rounded up to 3 registers; rounding down would leave the last byte
    // outside the reply.
    EXPECT_EQ(3, ING_RegisterCount(odd, 1));
    // With only the slave-ID line left there is no block to ask for, hence 0.
    EXPECT_EQ(0, ING_RegisterCount(mixed + 2, 1));
}

TEST(IngeteamFrameTest, ValuesAreReadMostSignificantFirstWithinTheData) {
    const uint8_t data[] = {0x00, 0x00, 0x12, 0x34, 0xAB};
    struct Case {
        long offset;
        long length;
        bool read;
        uint32_t value;
    };
    // Offset 0 with length 4 reads 00 00 12 34, which is 4660. Length 1 at offset 2 gives 4660 as
    // well, so it reads two bytes like length 2. A value must lie wholly inside the five bytes:
    // offset 2 with length 4 would need byte 5 and is refused, as is a negative offset.
    const Case cases[] = {
        {0, 4, true, 4660}, {2, 2, true, 4660}, {2, 1, true, 4660}, {1, 4, true, 0x1234AB},
        {2, 4, false, 0},   {4, 2, false, 0},   {-1, 2, false, 0},  {5, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "/" << c.length);
        uint32_t value = 0;
        EXPECT_EQ(c.read, ING_ReadNumber(data, sizeof(data), c.offset, c.length, &value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(IngeteamFrameTest, TheDefinitionFileHasItsTwentyFiveRows) {
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/ing.def";
    // No interface is passed, so the rows cannot depend on an inverter's answer: they are fixed
    // for this family.
    EXPECT_EQ(1, ING_DefFile_Create(nullptr, 1, path.c_str(), 0));
    const auto lines = tolmtest::textLines(tolmtest::driverFile(path));
    ASSERT_EQ(25u, lines.size());
    // A row holds its number, command, byte offset, length, name, unit and factor, and ends with
    // the action. Row numbers start at 1, so row n stands at lines[n - 1].
    EXPECT_EQ("1;11;0;1;SlaveID;-;1;0;1", lines[0]);
    EXPECT_EQ("4;11;14;10;Firmware Version;-;1;0;1", lines[3]);
    EXPECT_EQ("12;4;26;2;Idc;A;0.01;0;2", lines[11]);
    EXPECT_EQ("16;4;34;2;Cos(Phi);-;0.001;0;2", lines[15]);
    EXPECT_EQ("25;4;52;2;Current_sec;s;1;0;4", lines[24]);
    // A path whose directory does not exist gives 0 instead of 1.
    EXPECT_EQ(0, ING_DefFile_Create(nullptr, 1, (dir.path() + "/missing/ing.def").c_str(), 0));
}

// Only the text "4" gives type 9. Other lengths, an empty text and a null variable fall back to 5,
// so the caller gets a usable type in these cases too.
TEST(IngeteamFrameTest, TheTypeFollowsTheLength) {
    for (const auto& [length, type] :
         std::vector<std::pair<const char*, int>>{{"4", 9}, {"2", 5}, {"12", 5}, {"", 5}}) {
        ts_DefVariable2 def{};
        def.info3 = length;
        EXPECT_EQ(type, ING_GetType(&def)) << length;
    }
    EXPECT_EQ(5, ING_GetType(nullptr));
}

// An Ingeteam line with inverters at their addresses.
class IngeteamLine {
public:
    explicit IngeteamLine(std::map<uint8_t, IngeteamSim::Device> devices)
        : line(tolmtest::simWith<IngeteamSim>(std::move(devices))) {
        IngInitInterface(&line.iface, 0);
        // A silent address costs the first-byte time-out: a tenth of it here.
        COM_SetTimeDivisor(10);
    }
    // The function is the second byte of a request. The cast keeps codes above 0x7F comparable
    // where char is signed.
    size_t countFunction(uint8_t function) const {
        size_t n = 0;
        for (const auto& r : line.sim->requests())
            n += static_cast<uint8_t>(r[1]) == function;
        return n;
    }
    tolmtest::DriverLine line;
};

IngeteamSim::Device inverter(const std::string& serial) {
    IngeteamSim::Device d;
    d.serial = serial;
    // Forty registers are more than the 27 the driver asks for, so a block read never runs off the
    // simulated device's end. Register n answers byte offset 2n: register 12 is offset 24 and
    // register 26 is offset 52, the last value of the block.
    d.inputs.assign(40, 0);
    d.inputs[0] = 0x0001; // total energy 0x00010002
    d.inputs[1] = 0x0002;
    d.inputs[12] = 0x0123; // Vdc
    d.inputs[26] = 42;     // seconds
    return d;
}

using Found = tolmtest::FoundDevices;

TEST(IngeteamTest, ASearchReportsInvertersUntilEnoughAreFound) {
    IngeteamLine ing({{2, inverter("SN-A")}, {4, inverter("SN-B")}, {6, inverter("SN-C")}});
    Found found;
    EXPECT_EQ(1, ING_RequestSearch(&ing.line.iface, 2, &ing.line.iface.abortEvent, Found::add, &found, 0));
    EXPECT_EQ((std::vector<std::string>{"0 SN-A V1.02 2", "1 SN-B V1.02 4"}), found.lines);
    // Addresses 1 to 4 cost one request each: a silent address is not asked again during a search,
    // and address 6 is not reached once two inverters are found.
    EXPECT_EQ(4u, ing.line.sim->requestCount());
    // Wanting none still ends at the first.
    Found first;
    EXPECT_EQ(1, ING_RequestSearch(&ing.line.iface, 0, nullptr, Found::add, &first, 0));
    EXPECT_EQ((std::vector<std::string>{"0 SN-A V1.02 2"}), first.lines);
}

TEST(IngeteamTest, ASearchWalksEveryAddressAndAShortAnswerStillReportsItsDevice) {
    IngeteamSim::Device shortOne = inverter("SN-SHORT");
    // A firmware text of ten characters loses eight, which leaves "V1" of "V1.02".
    shortOne.slaveIdExtra = -8; // the firmware text cut to 2 characters
    IngeteamLine ing({{200, shortOne}});
    Found found;
    // The result is 0 because one inverter was found and five were wanted, yet the one found has
    // been reported. Callers must not take 0 to mean that nothing was found.
    EXPECT_EQ(0, ING_RequestSearch(&ing.line.iface, 5, nullptr, Found::add, &found, 0));
    EXPECT_EQ((std::vector<std::string>{"0 SN-SHORT V1 200"}), found.lines);
    // The walk covers addresses 1 to 247, the Modbus range for single units, with one request for
    // each.
    EXPECT_EQ(247u, ing.line.sim->requestCount());
    int first = 0, inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    // The port reports the whole time-outs that the initialisation set, not the tenth that the
    // divisor makes of them.
    EXPECT_EQ(1000, first);
    EXPECT_EQ(100, inter);
    // Its identification needs the whole answer.
    ts_InvDeviceElement element{200, nullptr, 0};
    EXPECT_EQ(0, ING_Device_GetInfo(&ing.line.iface, "SN-SHORT", &element, &element.buffer));
}

TEST(IngeteamTest, AnAbortedSearchReportsNothing) {
    IngeteamLine ing({{2, inverter("SN-A")}});
    // The event is signalled before the search starts, so a count of 0 requests proves that it is
    // looked at before the first address is asked.
    ASSERT_EQ(0, U_EventSignalAll(&ing.line.iface.abortEvent));
    Found found;
    EXPECT_EQ(0, ING_RequestSearch(&ing.line.iface, 1, &ing.line.iface.abortEvent, Found::add, &found, 0));
    EXPECT_TRUE(found.lines.empty());
    EXPECT_EQ(0u, ing.line.sim->requestCount());
}

TEST(IngeteamTest, IdentificationComparesTheSerialNumberAndHandsOutTheFirmware) {
    struct Case {
        const char* what;
        const char* serial;
        uint32_t address;
        InverterFault fault;
        int result;
        size_t requests;
    };
    // Address 0 is refused before anything is sent. A silent inverter and a reply with a bad CRC
    // both take three attempts, while a valid reply with another serial number is final after one.
    const Case cases[] = {
        {"the same serial", "SN0000000042", 3, {}, 1, 1},
        {"trailing blanks aside", "SN-42  ", 4, {}, 1, 1},
        {"another serial", "SN0000000043", 3, {}, 0, 1},
        {"address 0", "SN0000000042", 0, {}, 0, 0},
        {"a silent inverter", "SN0000000042", 3, {InverterFault::Silence, 0}, 0, 3},
        {"a bad check each time", "SN0000000042", 3, {InverterFault::BadCheck, 0}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IngeteamLine ing({{3, inverter("SN0000000042")}, {4, inverter("SN-42")}});
        ing.line.sim->setLastingFault(c.fault);
        ts_InvDeviceElement element{c.address, nullptr, 0};
        // The buffer holds heap text because the test frees whatever is there afterwards. On
        // failure "old" must still be in place; on success it holds the firmware.
        element.buffer = strdup("old");
        EXPECT_EQ(c.result, ING_Device_GetInfo(&ing.line.iface, c.serial, &element, &element.buffer));
        EXPECT_STREQ(c.result ? "V1.02" : "old", static_cast<char*>(element.buffer));
        EXPECT_EQ(c.requests, ing.line.sim->requestCount());
        free(element.buffer);
    }
}

std::vector<ts_VarList2> fixedEntries() {
    std::vector<ts_VarList2> entries;
    for (const std::string& line : tolmtest::textLines(ING_DefinitionLines())) {
        int row, command, offset, length;
        char rest[128];
        sscanf(line.c_str(), "%d;%d;%d;%d;%127s", &row, &command, &offset, &length, rest);
        // The action is the last field, found from the end of the line so that the name, which may
        // contain spaces, need not be parsed.
        const int action = atoi(line.substr(line.rfind(';') + 1).c_str());
        entries.push_back(driverEntry(row, command, std::to_string(length), std::to_string(offset), action));
    }
    return entries;
}

TEST(IngeteamTest, ACollectionReadsTheTwoAnswersOnceAndCutsTheValues) {
    IngeteamLine ing({{3, inverter("SN0000000042")}});
    std::vector<ts_VarList2> entries = fixedEntries();
    // Rows 2 (RunStatus, 4), 5 to 10 (four 4 and Alarms 8), 11 to 19 (action 2: 3 each), 20 to 25.
    EXPECT_EQ(1 + 6 + 9 * 3 + 6, ING_Data_Collect(&ing.line.iface, 3, entries.data(), 25, nullptr, 0));
    EXPECT_EQ(1u, ing.countFunction(0x11));
    EXPECT_EQ(1u, ing.countFunction(0x04));
    // The slave-ID answer is asked first and the block second, following the order of the rows.
    EXPECT_EQ(bytes(ING_BuildRequest(3, 0x04, 0, 27)), ing.line.sim->requests()[1]);
    auto value = [&](int row) { return tolmtest::entryValue(ING_Data_GetValue, entries[row - 1]); };
    EXPECT_EQ("none", value(1)); // identification data: not collected
    EXPECT_EQ("255", value(2));
    EXPECT_EQ("none", value(3));
    // Registers 0x0001 and 0x0002 join with the first as the high half: 1 * 65536 + 2 = 65538.
    EXPECT_EQ("65538", value(5));
    EXPECT_EQ("291", value(11));
    EXPECT_EQ("42", value(25));
}

TEST(IngeteamTest, ValuesPastTheBytesReceivedAreNotGiven) {
    IngeteamLine ing({{3, inverter("SN0000000042")}});
    std::vector<ts_VarList2> entries = fixedEntries();
    // The block comes with 12 registers only, though 27 were asked.
    ing.line.sim->setReply(bytes(ING_BuildRequest(3, 0x04, 0, 27)),
                           {IngeteamSim::reply(3, 0x04, std::string("\x00\x01\x00\x02", 4) + std::string(20, '\0'))});
    // Twelve registers are 24 bytes. Rows 5 to 10 end within them, while row 11 starts at offset
    // 24 and gets no value: a short block is used as far as it reaches, not thrown away.
    EXPECT_EQ(1 + 6 + 0, ING_Data_Collect(&ing.line.iface, 3, entries.data(), 25, nullptr, 0));
    EXPECT_EQ("65538", tolmtest::entryValue(ING_Data_GetValue, entries[4]));
    EXPECT_EQ("none", tolmtest::entryValue(ING_Data_GetValue, entries[10]));
}

TEST(IngeteamTest, ASilentBlockCostsThreeAttemptsForEachLineThatNeedsIt) {
    IngeteamLine ing({{3, inverter("SN0000000042")}});
    std::vector<ts_VarList2> entries = {driverEntry(1, 4, "4", "0", 4), driverEntry(2, 4, "2", "24", 2),
                                        driverEntry(3, 11, "1", "1", 4)};
    // The furthest end is 24 + 2 = 26 bytes, so the driver asks for 13 registers. The request
    // scripted here must match that count, or the simulator would give its normal answer.
    ing.line.sim->setReply(bytes(ING_BuildRequest(3, 0x04, 0, 13)), {});
    EXPECT_EQ(1, ING_Data_Collect(&ing.line.iface, 3, entries.data(), 3, nullptr, 0));
    // A failed block is not remembered: the two lines that need it make three attempts each, six
    // in all. The slave-ID line after them is still collected.
    EXPECT_EQ(6u, ing.countFunction(0x04));
    EXPECT_EQ("none", tolmtest::entryValue(ING_Data_GetValue, entries[0]));
    EXPECT_EQ("255", tolmtest::entryValue(ING_Data_GetValue, entries[2]));
}

} // namespace

namespace {

// The block request and its reply agree with another Modbus implementation: a python3-pymodbus RTU
// server on the far end of a socat pty pair.
TEST(IngeteamPeerTest, TheBlockReadAgreesWithAModbusRtuServer) {
    tolmtest::SocatPtyPair pair;
    tolmtest::PymodbusServer server(pair.endB());
    tolmtest::BoardSerialLine line(pair.endA());
    ASSERT_TRUE(line.link()->open());
    // The driver talks through the port set here, so it must be set before the first exchange.
    SetSerialPort(line.link());
    ts_InvInterface iface{};
    IngInitInterface(&iface, 0);
    uint8_t data[ING_REPLY_MAX];
    uint32_t count = 0;
    ASSERT_EQ(1, ING_SendCommande(&iface, 1, ING_FN_INPUT_REGISTERS, 0, 27, data, sizeof(data), &count));
    // 27 registers of two bytes make 54, so register i is read at byte offset 2 * i below.
    ASSERT_EQ(54u, count);
    for (unsigned i = 0; i < 27; ++i) {
        uint32_t value = 0;
        ASSERT_TRUE(ING_ReadNumber(data, count, 2 * i, 2, &value));
        EXPECT_EQ(tolmtest::PymodbusServer::input(i), value) << i;
    }
    // Another unit does not answer: the exchange times out.
    EXPECT_EQ(-4, ING_SendCommande(&iface, 2, ING_FN_INPUT_REGISTERS, 0, 27, data, sizeof(data), &count));
}

} // namespace

} // namespace ingeteam_test
