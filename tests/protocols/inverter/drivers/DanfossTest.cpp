// The Danfoss driver: frames, check sequence, stuffing and the reply finder as tables of frames,
// the two definition tables against their golden files, then exchanges, search, identification
// and collection against a simulated bus.
#include "protocols/inverter/drivers/Danfoss.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "LineReports.h"
#include "support/TempDir.h"
#include "support/sim/DanfossSim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace danfoss_test {

namespace {

using tolmsim::DanfossSim;
using tolmsim::InverterFault;
using tolmtest::driverEntry;

std::string text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A reply as it arrives, with its stuffing removed.
std::vector<uint8_t> received(const std::string& wire) {
    // The unstuffing works in place and reports the new length, which can only be shorter. Its
    // result is ignored on purpose, so that damaged frames also reach the reply finder, cut to
    // what could be decoded.
    std::vector<uint8_t> b = bytesOf(wire);
    uint32_t length = 0;
    DANFOSS_CheckACCM(b.data(), static_cast<uint32_t>(b.size()), &length);
    b.resize(length);
    return b;
}

TEST(DanfossFrameTest, TheCheckSequenceIsThePppOne) {
    const std::string check = "\x7E"
                              "123456789";
    // The sum leaves out the leading flag: ten bytes are passed, but 0x906E is the well-known
    // check value of the nine digits alone. With the flag as the only byte nothing is summed and
    // the result is 0.
    EXPECT_EQ(0x906E, DANFOSS_CalcFCSRaw(reinterpret_cast<const uint8_t*>(check.data()), 10));
    EXPECT_EQ(0, DANFOSS_CalcFCSRaw(reinterpret_cast<const uint8_t*>(check.data()), 1));
    std::vector<uint8_t> frame = DANFOSS_BuildFrame(0x1234, 0, 0x15, {});
    EXPECT_EQ(1, DANFOSS_VerifyFCSRaw(frame.data(), static_cast<uint32_t>(frame.size())));
    // Byte 6 is the low byte of the destination, 0x34 here, since the flag, two fixed bytes and
    // the source address come before it. One flipped bit must be enough to fail the check.
    frame[6] ^= 1;
    EXPECT_EQ(0, DANFOSS_VerifyFCSRaw(frame.data(), static_cast<uint32_t>(frame.size())));
    EXPECT_EQ(0, DANFOSS_VerifyFCSRaw(frame.data(), 2));
}

TEST(DanfossFrameTest, RequestsAreBuiltAndStuffedAsTheBusExpects) {
    const std::vector<uint8_t> ping = DANFOSS_BuildFrame(0x1234, 0, 0x15, {});
    // Nine bytes up to the type, no data, two check bytes and the closing flag make 12. Each data
    // byte adds one, so the request with ten data bytes below has 22.
    ASSERT_EQ(12u, ping.size());
    EXPECT_EQ(std::string("\x7E\xFF\x03\x00\x02\x12\x34\x00\x15", 9), text(ping).substr(0, 9));
    EXPECT_EQ(DanfossSim::frame(2, 0x1234, 0x15, ""), text(DANFOSS_Stuff(ping)));
    const std::vector<uint8_t> hardware =
        DANFOSS_BuildFrame(0x2105, 0x0A, 0x01, DANFOSS_ParameterData(10, 0xC808D0, 0x1E1405));
    ASSERT_EQ(22u, hardware.size());
    // The length byte 0x0A and the type 0x01 precede the data. The index 0x1E1405 goes out as 1E
    // 14 80: its last byte is replaced, because it tells how to read the value and is not part of
    // the address on the bus.
    EXPECT_EQ(std::string("\x0A\x01\xC8\x08\xD0\x1E\x14\x80\x00\x00\x00\x00", 12), text(hardware).substr(7, 12));
    // Only the flag and the escape byte are escaped (not 0x11 to 0x13 as on other buses).
    const std::vector<uint8_t> stuffed =
        DANFOSS_Stuff(DANFOSS_BuildFrame(0x7E7D, 2, 0x01, DANFOSS_ParameterData(2, 0, 0)));
    EXPECT_EQ(DanfossSim::frame(2, 0x7E7D, 0x01, std::string(2, '\0')), text(stuffed));
    // Both address bytes need an escape here. Each becomes 0x7D followed by the byte XOR 0x20, so
    // 0x7E turns into 7D 5E and 0x7D into 7D 5D.
    EXPECT_EQ(std::string("\x7D\x5E\x7D\x5D", 4), text(stuffed).substr(5, 4));
    EXPECT_EQ(std::string::npos, text(DANFOSS_Stuff(DANFOSS_BuildFrame(0x1113, 0, 0x13, {}))).find('\x7D'));
}

// The module takes three bytes and the index three, and a part that is 0 is left out. Zeros then
// fill up to the size given: 3 + 3 + 4 = 10 in the first case. The size is a minimum and does not
// cut, as a size of 0 with a module still gives its three bytes.
TEST(DanfossFrameTest, ParameterDataHoldsModuleIndexAndZeros) {
    EXPECT_EQ(std::string("\xC8\x0D\xD0\x02\x28\x80\0\0\0\0", 10), text(DANFOSS_ParameterData(10, 0xC80DD0, 0x022806)));
    EXPECT_EQ(std::string("\x02\x28\x80\0", 4), text(DANFOSS_ParameterData(4, 0, 0x022806)));
    EXPECT_EQ(std::string(3, '\0'), text(DANFOSS_ParameterData(3, 0, 0)));
    EXPECT_EQ(std::string("\xC8\x0D\xD0", 3), text(DANFOSS_ParameterData(0, 0xC80DD0, 0)));
}

TEST(DanfossFrameTest, UnstuffingUndoesTheEscapes) {
    struct Case {
        std::string in;
        int result;
        std::string out;
    };
    // The first case shrinks from 7 to 5 bytes as two pairs become one byte each. An escape with
    // nothing after it, or with the closing flag after it, is an error: the result is 0 and the
    // length covers only the bytes before the escape.
    const Case cases[] = {
        {std::string("\x7E\x7D\x5E\x7D\x5D\x01\x7E", 7), 1, std::string("\x7E\x7E\x7D\x01\x7E", 5)},
        {std::string("\x7E\x01\x7D", 3), 0, std::string("\x7E\x01", 2)},
        {std::string("\x7E\x7D\x7E", 3), 0, std::string("\x7E", 1)},
        {std::string("\x7E\x01\x02\x7E", 4), 1, std::string("\x7E\x01\x02\x7E", 4)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytesOf(c.in);
        // The start value of 99 shows that the length is written on failure too; the comparison
        // below relies on it.
        uint32_t length = 99;
        EXPECT_EQ(c.result, DANFOSS_CheckACCM(b.data(), static_cast<uint32_t>(b.size()), &length));
        EXPECT_EQ(c.out, std::string(b.begin(), b.begin() + length));
    }
}

TEST(DanfossFrameTest, TheReplyIsFoundInsideWhatCame) {
    // Module, index and then the value with its low byte first: 34 12 00 00 is 0x1234.
    const std::string value = std::string("\xC8\x08\xD0\x02\x28\x80", 6) + std::string("\x34\x12\x00\x00", 4);
    const std::string good = DanfossSim::frame(0x1105, 2, 0x81, value);
    const DanfossReplyTest parameter{DanfossReplyTest::Parameter, 0x01, 0x022806};
    std::string lostFf = good;
    // The byte at 1 is the 0xFF after the opening flag.
    lostFf.erase(1, 1);
    std::string wrongLength = DanfossSim::unstuff(good);
    wrongLength[6] = 11; // announces one more data byte than it holds
    const std::string wrongLengthFrame = DanfossSim::frame(0x1105, 2, 0x81, value + "\x01");
    struct Case {
        const char* what;
        std::string wire;
        DanfossReplyTest test;
        bool found;
    };
    // A reply carries the request type with the top bit set: 0x01 is answered by 0x81, 0x13 by
    // 0x93 and 0x15 by 0x95. A match needs a valid check as well as the expected type and content,
    // so a correct check over a single data byte is refused.
    const Case cases[] = {
        {"a clean reply", good, parameter, true},
        {"leading noise", std::string("\x21\x03\x46\x03\x7E", 5) + good, parameter, true},
        {"the 0xFF lost", lostFf, parameter, true},
        {"a reply to another parameter", good, {DanfossReplyTest::Parameter, 0x01, 0x022906}, false},
        {"a reply of another type", DanfossSim::frame(0x1105, 2, 0x93, value), parameter, false},
        {"a broken check", DanfossSim().breakCheck(good), parameter, false},
        {"a good check on junk", DanfossSim::frame(0x1105, 2, 0x81, "\x02"), parameter, false},
        {"a length byte over the bytes",
         wrongLengthFrame.substr(0, wrongLengthFrame.size() - 4) + good.substr(good.size() - 3), parameter, false},
        {"a ping answer", DanfossSim::frame(0x1105, 2, 0x95, ""), {DanfossReplyTest::Ping}, true},
        {"a hardware type", good, {DanfossReplyTest::HardwareType}, true},
        {"a short node information", DanfossSim::frame(0x1105, 2, 0x93, "12345"), {DanfossReplyTest::NodeInfo}, false},
        {"nothing", "", parameter, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> in = received(c.wire);
        const std::vector<uint8_t> reply = DANFOSS_FindReply(in.data(), static_cast<uint32_t>(in.size()), c.test);
        EXPECT_EQ(c.found, !reply.empty());
        if (c.found && c.test.kind == DanfossReplyTest::Parameter) {
            // Nine header bytes, three of module and three of index put the value at 15. This
            // holds for the reply that lost its 0xFF too, so the finder has to hand back a frame
            // with that byte restored; otherwise 0x12 would stand here.
            EXPECT_EQ(0x34, reply[15]);
        }
    }
}

// The unknown type is treated like the newer table's type 6, whereas 0 is an ordinary number that
// selects the first table, as 5 does.
TEST(DanfossFrameTest, TheHardwareTypeChoosesTheDefinitionTable) {
    const std::string first = tolmtest::driverFile(TOLM_DRIVER_GOLDEN "/danfoss_first.def");
    const std::string second = tolmtest::driverFile(TOLM_DRIVER_GOLDEN "/danfoss_second.def");
    ASSERT_EQ(25u, tolmtest::textLines(first).size());
    ASSERT_EQ(62u, tolmtest::textLines(second).size());
    EXPECT_EQ(first, DANFOSS_DefinitionLines(5));
    EXPECT_EQ(first, DANFOSS_DefinitionLines(0));
    EXPECT_EQ(second, DANFOSS_DefinitionLines(6));
    EXPECT_EQ(second, DANFOSS_DefinitionLines(DANFOSS_UNKNOWN_HARDWARE));
}

TEST(DanfossFrameTest, TypeCodesFollowTheValuesRepresentation) {
    // Only the last two hex digits decide: 010202 and 1E1405 differ in the parameter but both give
    // 3. An empty text and endings without a type of their own fall back to 5.
    const std::pair<const char*, int> cases[] = {{"010202", 3}, {"022903", 4}, {"024C04", 8}, {"1E1405", 3},
                                                 {"022806", 5}, {"010207", 9}, {"000008", 5}, {"000009", 11},
                                                 {"00000A", 5}, {"", 5}};
    for (const auto& [info3, type] : cases) {
        ts_DefVariable2 def{};
        def.info3 = info3;
        EXPECT_EQ(type, DANFOSS_GetType(&def)) << info3;
    }
}

TEST(DanfossFrameTest, ValuesAreGivenOnlyForFilledEntriesOfKnownCodes) {
    struct Case {
        const char* info3;
        uint32_t raw;
        bool filled;
        std::string value;
    };
    // The last two digits of info3 set width and sign. 0x1FF read as one byte is 255, 0xFFFE as a
    // signed 16-bit number is -2, and 0x1FFFF as an unsigned 16-bit number loses its top bit and
    // gives 65535. An entry not marked as filled gives no value, whatever bytes it holds.
    const Case cases[] = {
        {"010202", 0x1FF, true, "255"},
        {"022903", 0xFFFE, true, "-2"},
        {"024C04", 0xFFFFFFFF, true, "-1"},
        {"022806", 0x1FFFF, true, "65535"},
        {"010207", 0xFFFFFFFF, true, "4294967295"},
        {"000008", 7, true, "none"},
        {"010207", 7, false, "none"},
        {"000009", 0, true, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info3);
        ts_VarList2 entry = driverEntry(1, 2561, c.info3, "C808D0", 4);
        memcpy(entry.value, &c.raw, sizeof(c.raw));
        entry.reserved2 = c.filled ? 1 : 0;
        EXPECT_EQ(c.value, tolmtest::entryValue(DANFOSS_Data_GetValue, entry));
    }
    ts_VarList2 textEntry = driverEntry(1, 2561, "000009", "C808D0", 4);
    char name[] = "name";
    textEntry.valueText = name;
    char* out = nullptr;
    double number = 0;
    EXPECT_EQ(1, DANFOSS_Data_GetValue(&textEntry, &number, &out));
    // This compares pointers, not characters: the caller gets the entry's own text buffer and must
    // not free it separately.
    EXPECT_EQ(name, out);
}

// A Danfoss bus with inverters at their addresses.
class DanfossLine {
public:
    explicit DanfossLine(std::map<uint16_t, DanfossSim::Device> devices)
        : line(tolmtest::simWith<DanfossSim>(std::move(devices))) {
        // The interface has to be set up on the line's port before a test sends anything through
        // it.
        DanfossInitInterface(&line.iface, 0);
        // A silent address costs the first-byte time-out: a fifth of it here.
        COM_SetTimeDivisor(5);
    }
    tolmtest::DriverLine line;
};

DanfossSim::Device inverter(const std::string& serial, int hardwareType = 6) {
    DanfossSim::Device d;
    d.serial = serial;
    d.hardwareType = hardwareType;
    // The keys are the first two bytes of a parameter index, so 022806 in a definition reads
    // 0x0228. The large values are negative numbers once read with their sign: 0xFFF0 is -16 and
    // 0xFFFFFFFE is -2.
    d.values = {{0x0102, 123456}, {0x0228, 3512}, {0x025E, 0xFFF0}, {0x024C, 0xFFFFFFFE}, {0x1E14, 6}};
    return d;
}

struct Found {
    std::vector<std::string> lines;
    // Static, because the driver takes a plain function pointer; the collecting object comes back
    // through the last argument.
    static void add(uint16_t index, const char* serial, const char* model, unsigned long address, void* self) {
        char line[128];
        snprintf(line, sizeof(line), "%u %s %s 0x%04lX", index, serial, model, address);
        static_cast<Found*>(self)->lines.push_back(line);
    }
};

TEST(DanfossTest, ASearchWalksTheAnsweringBranchesUntilEnoughAreFound) {
    // An address holds the network in its first hex digit, the subnet in the second and the node
    // in the last two. Three inverters are present but two are asked for, so 0x2107 must be
    // missing from the result.
    DanfossLine dan({{0x2103, inverter("SN-A")}, {0x2105, inverter("SN-B", 5)}, {0x2107, inverter("SN-C")}});
    Found found;
    EXPECT_EQ(1, DANFOSS_RequestSearch(&dan.line.iface, 2, &dan.line.iface.abortEvent, Found::add, &found, 0));
    // The name reported is the serial number with the hardware type appended, which is why SN-B,
    // built with type 5, shows up as SN-B_5.
    EXPECT_EQ((std::vector<std::string>{"0 SN-A_6 139F1000 0x2103", "1 SN-B_5 139F1000 0x2105"}), found.lines);
    // Network 1 is silent, network 2 answers; subnet 0 silent, 1 answers; nodes 0 to 5 asked.
    const auto requests = dan.line.sim->requests();
    EXPECT_EQ(DanfossSim::frame(2, 0x1FFF, 0x15, ""), requests[0]);
    EXPECT_EQ(DanfossSim::frame(2, 0x2FFF, 0x15, ""), requests[1]);
    EXPECT_EQ(DanfossSim::frame(2, 0x20FF, 0x15, ""), requests[2]);
    EXPECT_EQ(DanfossSim::frame(2, 0x21FF, 0x15, ""), requests[3]);
    EXPECT_EQ(DanfossSim::frame(2, 0x2105, 0x13, std::string(29, '\xFF')), requests[requests.size() - 2]);
}

TEST(DanfossTest, AnIdleBusCostsOnePingPerNetworkAndAnAbortEndsTheSearch) {
    DanfossLine dan({});
    Found found;
    EXPECT_EQ(0, DANFOSS_RequestSearch(&dan.line.iface, 1, &dan.line.iface.abortEvent, Found::add, &found, 0));
    // A network that stays silent on its broadcast is skipped as a whole, so no subnet or node is
    // asked: 14 networks, 14 pings.
    EXPECT_EQ(14u, dan.line.sim->requestCount());
    DanfossLine busy({{0x1001, inverter("SN-A")}});
    // The event is signalled before the search starts, so even the first ping must not go out
    // although an inverter would answer.
    ASSERT_EQ(0, U_EventSignalAll(&busy.line.iface.abortEvent));
    EXPECT_EQ(0, DANFOSS_RequestSearch(&busy.line.iface, 1, &busy.line.iface.abortEvent, Found::add, &found, 0));
    EXPECT_TRUE(found.lines.empty());
    EXPECT_EQ(0u, busy.line.sim->requestCount());
}

TEST(DanfossTest, AnInverterIsIdentifiedByItsNameAtItsAddressOrOnTheBus) {
    struct Case {
        const char* what;
        const char* name;
        uint32_t address;
        int hardwareType;
        int result;
        uint32_t addressAfter;
    };
    // A non-zero address is only verified: SN-A is on the bus at 0x2103, yet asking for it at
    // 0x2105 fails and leaves the address alone. Address 0 starts a search, which stores what it
    // finds. An inverter that gives no hardware type is named with 100 in its place.
    const Case cases[] = {
        {"at its address", "SN-B_6", 0x2105, 6, 1, 0x2105},
        {"another name at the address", "SN-A_6", 0x2105, 6, 0, 0x2105},
        {"nobody at the address", "SN-B_6", 0x2106, 6, 0, 0x2106},
        {"without a hardware type", "SN-B_100", 0x2105, -1, 1, 0x2105},
        {"found on the bus", "SN-B_6", 0, 6, 1, 0x2105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DanfossLine dan({{0x2103, inverter("SN-A")}, {0x2105, inverter("SN-B", c.hardwareType)}});
        ts_InvDeviceElement element{c.address, nullptr, 0};
        EXPECT_EQ(c.result, DANFOSS_Device_GetInfo(&dan.line.iface, c.name, &element, &element.buffer));
        EXPECT_EQ(c.addressAfter, element.Device_Adresse);
        EXPECT_STREQ(c.result ? "139F1000" : nullptr, static_cast<char*>(element.buffer));
        // The product number is allocated for the caller, who has to free it. After a failure the
        // pointer is null, which free accepts.
        free(element.buffer);
    }
}

TEST(DanfossTest, AnInverterNotOnTheBusIsLookedForBelowEveryAnsweringSubnet) {
    DanfossLine dan({{0x2103, inverter("SN-A")}});
    // Of the 286 requests counted below, 281 meet silence and wait for the full first-byte
    // time-out, so the waits are halved once more. This has to follow the construction of the
    // line, which sets 5.
    COM_SetTimeDivisor(10);
    ts_InvDeviceElement element{0, nullptr, 0};
    EXPECT_EQ(0, DANFOSS_Device_GetInfo(&dan.line.iface, "SN-Z_6", &element, &element.buffer));
    EXPECT_EQ(0u, element.Device_Adresse);
    EXPECT_EQ(nullptr, element.buffer);
    // 14 networks, 15 subnets of network 2, 255 nodes of subnet 1, and the node that answered.
    EXPECT_EQ(14u + 15 + 255 + 2, dan.line.sim->requestCount());
}

TEST(DanfossTest, AnEmptyProductNumberIsGeneric) {
    DanfossSim::Device d = inverter("SN-A");
    d.product = "";
    DanfossLine dan({{0x1001, d}});
    // Twelve characters and the terminator. The serial number comes back padded with blanks to the
    // full twelve, unlike in the names the search reports.
    char product[13] = {0};
    char serial[13] = {0};
    EXPECT_EQ(1, DANFOSS_SendGetNodeInformation(&dan.line.iface, 0x1001, product, serial));
    EXPECT_STREQ("GENERIC", product);
    EXPECT_STREQ("SN-A        ", serial);
}

TEST(DanfossTest, ABroadcastPingTakesAnyByteAndANodePingTakesOnlyItsReply) {
    DanfossLine dan({{0x1001, inverter("SN-A")}});
    // The single byte is no valid frame. For a broadcast it is still proof that somebody is there,
    // so one request is enough; for a node it is a refused reply, and the ping is repeated up to
    // four requests in all.
    dan.line.sim->setReply(DanfossSim::frame(2, 0x1FFF, 0x15, ""), {"?"});
    EXPECT_EQ(1, DANFOSS_SendPing(&dan.line.iface, 0x1FFF));
    dan.line.sim->setReply(DanfossSim::frame(2, 0x1001, 0x15, ""), {"?"});
    EXPECT_EQ(0, DANFOSS_SendPing(&dan.line.iface, 0x1001));
    EXPECT_EQ(1u + 4, dan.line.sim->requestCount());
    // A silent node is asked once.
    EXPECT_EQ(0, DANFOSS_SendPing(&dan.line.iface, 0x1002));
    EXPECT_EQ(1u + 4 + 1, dan.line.sim->requestCount());
}

TEST(DanfossTest, RefusedRepliesAreTracedOnceAPeriodWithACount) {
    DanfossLine dan({{0x1001, inverter("SN-A")}});
    // The fault has to last: if only one reply were spoilt, a repeated ping would get a good
    // answer and return 1.
    dan.line.sim->setLastingFault({InverterFault::BadCheck, 0});
    // Each ping is asked four times, each time refused.
    tolmtest::ExpectReportedOnceAPeriod([&dan] { EXPECT_EQ(0, DANFOSS_SendPing(&dan.line.iface, 0x1001)); },
                                        "DANFOSS_SendPing RX Frame FCS ERROR size ", 5, 4);
}

TEST(DanfossTest, LeadingNoiseBeforeTheReplyIsStillAccepted) {
    DanfossLine dan({{0x1001, inverter("SN-A")}});
    dan.line.sim->pushFault({InverterFault::Noise, 7});
    int id = 0;
    EXPECT_EQ(1, DANFOSS_SendGetHardwareTypeId(&dan.line.iface, 0x1001, &id));
    EXPECT_EQ(6, id);
    // One request means that the reply was picked out from behind the noise and not obtained by
    // asking again.
    EXPECT_EQ(1u, dan.line.sim->requestCount());
}

TEST(DanfossTest, ACollectionReadsEachParameterInItsRepresentation) {
    DanfossLine dan({{0x1001, inverter("SN-A")}});
    std::vector<ts_VarList2> entries = {
        driverEntry(1, 2561, "010207", "C808D0", 4), driverEntry(2, 2561, "022806", "C808D0", 2),
        driverEntry(3, 2561, "025E03", "C808D0", 4), driverEntry(4, 2561, "024C04", "C808D0", 8),
        driverEntry(5, 2561, "1E1405", "C808D0", 1), driverEntry(6, 2561, "1E1405", "C808D0", 4)};
    // The sum of 7 is not the number of replies: one entry adds three. The fifth entry is not
    // requested at all, so six entries cost five requests and that one stays without a value.
    EXPECT_EQ(1 + 3 + 1 + 1 + 1, DANFOSS_Data_Collect2(&dan.line.iface, 0x1001, entries.data(), 6, nullptr, 0));
    EXPECT_EQ(5u, dan.line.sim->requestCount());
    const std::string values[] = {"123456", "3512", "-16", "-2", "none", "6"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(values[i], tolmtest::entryValue(DANFOSS_Data_GetValue, entries[i])) << i;
}

TEST(DanfossTest, FourFailedRequestsInARowEndTheCollection) {
    DanfossLine dan({{0x1001, inverter("SN-A")}});
    std::vector<ts_VarList2> entries;
    // Two unknown parameters, one known, four unknown, then a known one that is never asked.
    for (const char* info3 : {"7F0107", "7F0207", "010207", "7F0307", "7F0407", "7F0507", "7F0607", "022806"})
        entries.push_back(driverEntry(static_cast<int>(entries.size() + 1), 2561, info3, "C808D0", 4));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, DANFOSS_Data_Collect2(&dan.line.iface, 0x1001, entries.data(), 8, nullptr, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("DANFOSS_Data_Collect2;Too many errors on the bus \n"));
    // Each of the six failing parameters is tried six times and the known one once: 37 requests.
    // The last entry adds none.
    EXPECT_EQ(6u * 6 + 1, dan.line.sim->requestCount());
    EXPECT_EQ("123456", tolmtest::entryValue(DANFOSS_Data_GetValue, entries[2]));
    EXPECT_EQ("none", tolmtest::entryValue(DANFOSS_Data_GetValue, entries[0]));
    EXPECT_EQ("none", tolmtest::entryValue(DANFOSS_Data_GetValue, entries[7]));
}

TEST(DanfossTest, TheDefinitionFileFollowsTheHardwareTypeOrItsAbsence) {
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/dan.def";
    const std::pair<int, const char*> cases[] = {
        {5, "/danfoss_first.def"}, {6, "/danfoss_second.def"}, {-1, "/danfoss_second.def"}};
    // The rounds share one path, so each call has to replace the file left by the one before;
    // appended text would not match the golden file.
    for (const auto& [hardware, golden] : cases) {
        SCOPED_TRACE(hardware);
        DanfossLine dan({{0x1001, inverter("SN-A", hardware)}});
        EXPECT_EQ(1, DANFOSS_DefFile_Create(&dan.line.iface, 0x1001, path.c_str(), 0));
        EXPECT_EQ(tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + golden), tolmtest::driverFile(path));
    }
    DanfossLine dan({});
    // The directory does not exist. The call fails before anything is sent, so a file that cannot
    // be created costs no time on the bus.
    EXPECT_EQ(0, DANFOSS_DefFile_Create(&dan.line.iface, 0x1001, (dir.path() + "/no/dan.def").c_str(), 0));
    EXPECT_EQ(0u, dan.line.sim->requestCount());
}

} // namespace

} // namespace danfoss_test
