// The SolarMax driver: frames, answers, commands with retries against simulated devices, search,
// identification, collection with its cache, writes, device types and definition files.
#include "protocols/inverter/drivers/Solarmax.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverLine.h"
#include "foundation/base/Status.h"
#include "support/AssertCapture.h"
#include "support/EndlessTalker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace solarmax_test {

namespace {

using tolmsim::InverterFault;
using tolmsim::SolarmaxSim;

// The length field counts the whole frame, braces included: 22 characters, hexadecimal 16. Port
// 100 is written as 64. The sum adds the characters after the opening brace up to and including
// the last bar: 1098, or 044A.
TEST(SolarmaxFrameTest, AReadFrameCarriesItsLengthAndSum) {
    EXPECT_EQ("{FB;01;16|64:KDY|044A}", SOLARMAX_BuildFrame(1, 100, "KDY"));
    const std::string head = "{FB;01;16|64:KDY|";
    EXPECT_EQ(0x044A, SOLARMAX_calcChecksum(head.c_str(), static_cast<uint32_t>(head.size())));
    // One character is just the opening brace, which the sum leaves out.
    EXPECT_EQ(0, SOLARMAX_calcChecksum(head.c_str(), 1));
    const std::string frame = SOLARMAX_BuildFrame(1, 100, "KDY");
    EXPECT_EQ(1, SOLARMAX_verifyCheckSum(frame.c_str(), static_cast<uint32_t>(frame.size()), 0x044A));
    EXPECT_EQ(0, SOLARMAX_verifyCheckSum(frame.c_str(), static_cast<uint32_t>(frame.size()), 0x044B));
    // Five characters can't hold a sum, so the check fails even though the expected value is 0.
    EXPECT_EQ(0, SOLARMAX_verifyCheckSum(frame.c_str(), 5, 0));
    // The simulator sums on its own and agrees.
    EXPECT_EQ(SolarmaxSim::frame(0xFB, 1, 100, "KDY"), frame);
}

// A good answer comes from the polled address, here 1, and goes to FB. The parser strips the
// framing and the port, and hands out only the key and value text.
TEST(SolarmaxFrameTest, AnswersAreChecked) {
    const std::string good = SolarmaxSim::frame(1, 0xFB, 100, "KDY=1A;TYP=4E2A");
    struct Case {
        std::string answer;
        int result;
    };
    // Characters before the opening brace are skipped. A wrong sender or receiver, a wrong sum,
    // and broken structure or non-hexadecimal digits each have their own status, and data too long
    // for the buffer is reported instead of being cut.
    const Case cases[] = {
        {good, 0},
        {"xx" + good, 0},
        {SolarmaxSim::frame(2, 0xFB, 100, "KDY=1A"), EWNOTAUTHORIZED},
        {SolarmaxSim::frame(1, 0xFA, 100, "KDY=1A"), EWNOTAUTHORIZED},
        {SolarmaxSim().breakCheck(good), EWCHECKSUM},
        {"{01;FB;1C|64:KDY=1A}", EWMALFORMED},
        {"{01;FB;1C:KDY=1A|0000}", EWMALFORMED},
        {"{0G;FB;1C|64:KDY=1A|0000}", EWMALFORMED},
        {"{01;FB;1C|64:KDY=1A|00Z0}", EWMALFORMED},
        {SolarmaxSim::frame(1, 0xFB, 100, "KDY=" + std::string(240, '1')), EWBUF2SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // One byte more than the maximum leaves room for the closing NUL.
        char data[SOLARMAX_BUFFER_SIZE_MAX + 1];
        EXPECT_EQ(c.result,
                  _SOLARAMAX_ParseReceivedFrame(c.answer.c_str(), static_cast<uint32_t>(c.answer.size()), data, 1, 19));
        if (c.result == 0) {
            EXPECT_STREQ("KDY=1A;TYP=4E2A", data);
        }
    }
}

// Keys must match whole, so KDYX doesn't answer a search for KDY. A key present without a value
// gives EWREAD, an absent key EWNODATA.
TEST(SolarmaxFrameTest, AKeyIsFoundInTheData) {
    struct Case {
        const char* data;
        const char* key;
        uint32_t size;
        int result;
        const char* value;
    };
    const Case cases[] = {
        {"KDY=1A;TYP=4E2A", "TYP", 32, 0, "4E2A"},
        {"KDY=1A;TYP=4E2A", "KDY", 32, 0, "1A"},
        {"KDYX=5;KDY=1A", "KDY", 32, 0, "1A"},
        {"TYP", "TYP", 32, EWREAD, ""},
        {"KDY=1A", "TYP", 32, EWNODATA, ""},
        {"", "TYP", 32, EWNODATA, ""},
        {"SM01=1,2,3,4", "SM01", 4, EWBUF2SHORT, "1,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The filler shows that the buffer is rewritten on failure too, so a caller can't mistake
        // old content for an answer.
        char value[64] = "untouched";
        EXPECT_EQ(c.result, _SOLARAMAX_ExtractReadResult(c.data, static_cast<uint32_t>(strlen(c.data)), value, c.size,
                                                         c.key, 19));
        EXPECT_STREQ(c.value, value);
    }
}

// The device reports its product number as hexadecimal text, so 20010 arrives as "4E2A". Types 0
// to 8 count as inverters; 12 is the answer for numbers the driver doesn't know. Neighbouring
// numbers needn't share a type: 11000 and 11005 give 0, 11003 gives 12.
TEST(SolarmaxFrameTest, ProductNumbersGiveTypesAndFlags) {
    struct Case {
        unsigned product;
        int type;
        int reactive;
        int power;
    };
    const Case cases[] = {
        {11000, 0, 1, 1}, {11005, 0, 1, 1},  {11003, 12, 0, 0}, {20651, 0, 0, 1},  {20010, 1, 0, 1},
        {4200, 1, 0, 0},  {20217, 2, 1, 1},  {20254, 2, 0, 1},  {20620, 3, 0, 1},  {20635, 4, 0, 1},
        {20653, 5, 0, 1}, {20266, 6, 1, 1},  {330, 7, 0, 1},    {20812, 8, 1, 1},  {20350, 8, 0, 1},
        {10210, 9, 0, 0}, {10300, 10, 0, 0}, {21016, 11, 0, 0}, {12345, 12, 0, 0},
    };
    for (const Case& c : cases) {
        char text[16];
        snprintf(text, sizeof(text), "%X", c.product);
        // Starting at -1 shows that both flags are written for each product, including those where
        // they are 0.
        int r = -1;
        int p = -1;
        EXPECT_EQ(c.type, SOLARMAX_GetDeviceType(text, &r, &p)) << c.product;
        EXPECT_EQ(c.reactive, r) << c.product;
        EXPECT_EQ(c.power, p) << c.product;
        int capability = -1;
        EXPECT_EQ(c.type <= 8 ? 1 : 0, SOLARMAX_IsProductInverter(text, &capability));
        // The capability is 1 as soon as either reactive or active power control is there.
        EXPECT_EQ((c.reactive || c.power) ? 1 : 0, capability);
    }
    // Text that is not a number is treated as an unknown product, and both flag pointers may be
    // null.
    EXPECT_EQ(12, SOLARMAX_GetDeviceType("not hex", nullptr, nullptr));
}

// A type the driver doesn't know, or none at all, raises an assertion and falls back to the code
// of U16. The capture lets the test read those messages.
TEST(SolarmaxFrameTest, ValueTypesGiveTypeCodes) {
    tolmtest::AssertCapture asserts;
    struct Case {
        const char* text;
        uint8_t code;
    };
    const Case cases[] = {{"U8", 3}, {"U16", 5}, {"U32", 9}, {"STRING", 11}, {"F32", 5}, {nullptr, 5}};
    for (const Case& c : cases) {
        ts_DefVariable2 def{};
        def.info3 = c.text;
        EXPECT_EQ(c.code, SOLARMAX_GetType(&def));
    }
    EXPECT_TRUE(asserts.contains("Type 'F32' non pris en charge"));
    EXPECT_TRUE(asserts.contains("Type 'null' non pris en charge"));
}

// getline drops the line feed and gives no empty last element for text that ends in one, so the
// size equals the number of definition lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

TEST(SolarmaxFrameTest, DefinitionLinesFollowTheDeviceType) {
    const auto lines = splitLines(SOLARMAX_DefinitionLines(8, 20812, 1, 1));
    int udc = 0;
    int idc = 0;
    for (const auto& line : lines) {
        udc += line.find(";UDC;") != std::string::npos;
        idc += line.find(";IDC;") != std::string::npos;
    }
    EXPECT_EQ(12, udc);
    EXPECT_EQ(12, idc);
    EXPECT_EQ("1;100;ADR;U8;Network address;;1;0;1;", lines.front());
    EXPECT_EQ("11;101;UDC;U16;Voltage DC;V;0.1;0;4;", lines[10]);
    EXPECT_EQ("22;112;UDC;U16;Voltage DC;V;0.1;0;4;", lines[21]);
    EXPECT_EQ(std::to_string(lines.size()) + ";200;PLR;U8;Active power limitation;%;1;0;17;cmdPwrPercent",
              lines.back());
    // The sum follows the blocks in file order and comes to 47; the last 1 is the power limit
    // line, written because the flag for it is set.
    EXPECT_EQ(10u + 12 + 3 + 12 + 3 + 2 + 4 + 1, lines.size());

    // An unknown type still gets a usable file of twelve lines that ends with the status code.
    const auto fallback = splitLines(SOLARMAX_DefinitionLines(12, 0, 0, 0));
    ASSERT_EQ(12u, fallback.size());
    EXPECT_EQ("12;100;SYS;U32;Status code;;1;0;8;", fallback.back());

    // Three lines, then nine values for each of twelve strings: 3 + 108 = 111. The string number
    // in the key is hexadecimal and starts at 0, so SM0B_8 is the ninth value of string 12.
    const auto strings = splitLines(SOLARMAX_DefinitionLines(11, 21012, 0, 0));
    ASSERT_EQ(3u + 12 * 9, strings.size());
    EXPECT_EQ("4;100;SM00_0;U16;String 1 Current;A;0.01;0;4;", strings[3]);
    EXPECT_EQ("111;100;SM0B_8;U8;String 12 isFuseBroken;;1;0;4;", strings.back());

    // This product names its DC voltages by tracker, with keys counted from 0 but ports from 101:
    // tracker 2 is UD01 on port 102.
    const auto tracker = splitLines(SOLARMAX_DefinitionLines(6, 20266, 1, 1));
    EXPECT_EQ("12;102;UD01;U16;Voltage DC tracker 2;V;0.1;0;4;", tracker[11]);
}

// A SolarMax line: devices at their addresses with their values.
class SolarmaxLine {
public:
    // The simulated line must exist before the driver is attached to its interface, which the
    // member initializer guarantees.
    explicit SolarmaxLine(std::map<unsigned, SolarmaxSim::Device> devices)
        : line(tolmtest::simWith<SolarmaxSim>(std::move(devices))) {
        SolarmaxInitInterface(&line.iface, 0);
        // Every answer waits up to 3 s for its first byte: a quarter of that here.
        COM_SetTimeDivisor(4);
    }
    // The body runs before the line member is destroyed, so the driver lets go of an interface
    // that still exists.
    ~SolarmaxLine() { SolarmaxUninitInterface(&line.iface); }
    // Returns a copy taken inside withFamily, so the test can look at it while the simulator goes
    // on. An address without a device makes at() throw.
    SolarmaxSim::Device device(unsigned address) {
        SolarmaxSim::Device d;
        line.sim->withFamily([&](tolmsim::InverterFamily& f) { d = static_cast<SolarmaxSim&>(f).devices.at(address); });
        return d;
    }
    // Looks for the data between its colon and bar, so "SM01" counts only requests for exactly
    // that key and not one that lists several.
    size_t countRequests(const std::string& data) const {
        size_t n = 0;
        for (const auto& r : line.sim->requests())
            n += r.find(":" + data + "|") != std::string::npos;
        return n;
    }
    tolmtest::DriverLine line;
};

// The empty UDC is a key the device knows but can't read at the moment. SM01 holds nine items, for
// the keys with positions.
SolarmaxSim::Device inverter(const std::string& product) {
    SolarmaxSim::Device d;
    d.values = {{"TYP", product}, {"ADR", "1"}, {"KDY", "1A"}, {"PAC", "2710"}, {"SM01", "1,2,3,4,5,6,7,8,9"},
                {"UDC", ""}};
    return d;
}

TEST(SolarmaxTest, AReadSendsTheFrameAndTakesTheValue) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    char value[32] = {0};
    EXPECT_EQ(0, SOLARMAX_SendCommandRead(&smx.line.iface, 1, 100, "KDY", value, sizeof(value), 19));
    EXPECT_STREQ("1A", value);
    ASSERT_EQ(1u, smx.line.sim->requestCount());
    EXPECT_EQ("{FB;01;16|64:KDY|044A}", smx.line.sim->requests()[0]);
}

// Each failure leads to three requests in all, including answers that arrive intact but carry no
// value (EWREAD, EWNODATA). The status returned is that of the failure.
TEST(SolarmaxTest, FailedCommandsAreTriedThreeTimes) {
    struct Case {
        const char* what;
        InverterFault fault;
        unsigned address;
        const char* key;
        int result;
    };
    const Case cases[] = {
        {"bad checksum", {InverterFault::BadCheck, 0}, 1, "KDY", EWCHECKSUM},
        {"another sender", {InverterFault::WrongAddress, 0}, 1, "KDY", EWNOTAUTHORIZED},
        {"no answer", {InverterFault::Silence, 0}, 1, "KDY", EWTIMEDOUT},
        {"sixteen characters", {InverterFault::Truncate, 0}, 1, "KDY", EWTIMEDOUT},
        {"cannot be read now", {}, 1, "UDC", EWREAD},
        {"unknown key", {}, 1, "XYZ", EWNODATA},
        {"nobody at the address", {}, 9, "KDY", EWTIMEDOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SolarmaxLine smx({{1, inverter("4E2A")}});
        // The canned answer is 16 characters long and has its closing brace, yet it is too short
        // to count as a frame, so the wait goes on until it times out. It is tied to the exact
        // request text.
        if (c.fault.kind == InverterFault::Truncate) {
            smx.line.sim->setReply(SOLARMAX_BuildFrame(1, 100, c.key), {"{01;FB;11|64:|0}"});
        } else {
            // The fault has to last, since one that hit a single request would be cured by the
            // second try.
            smx.line.sim->setLastingFault(c.fault);
        }
        char value[32] = {0};
        EXPECT_EQ(c.result, SOLARMAX_SendCommandRead(&smx.line.iface, c.address, 100, c.key, value, sizeof(value), 19));
        EXPECT_EQ(3u, smx.line.sim->requestCount());
    }
}

TEST(SolarmaxTest, NoiseBeforeTheBraceIsDropped) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    // The 40 noise characters arrive ahead of the answer; the reader has to discard them and start
    // at the opening brace.
    smx.line.sim->pushFault({InverterFault::Noise, 40});
    char value[32] = {0};
    EXPECT_EQ(0, SOLARMAX_SendCommandRead(&smx.line.iface, 1, 100, "KDY", value, sizeof(value), 19));
    EXPECT_STREQ("1A", value);
}

TEST(SolarmaxTest, AnAnswerThatNeverClosesEndsAsATimeout) {
    // Bytes without a closing brace for ever, with and without an opening one.
    for (const std::string& noise : {std::string("0123456789"), "{FB;01;16|64:" + std::string(40, 'x')}) {
        SCOPED_TRACE(noise);
        tolmtest::DriverLine line;
        SolarmaxInitInterface(&line.iface, 0);
        COM_SetTimeDivisor(4);
        // Sends the same bytes every 2 ms, so the line never falls silent and a timeout between
        // characters alone could not end the read.
        tolmtest::EndlessTalker talker(line.pty.master(), noise, std::chrono::milliseconds(2));
        char value[32] = "stale";
        int result = 0;
        // The limit of 30000 ms turns a read that never returns into a failed test instead of a
        // stuck run.
        EXPECT_TRUE(tolmtest::endsWhileTalking(
            talker, [&] { result = SOLARMAX_SendCommandRead(&line.iface, 1, 100, "KDY", value, sizeof(value), 19); },
            30000));
        EXPECT_EQ(EWTIMEDOUT, result);
        // A failed read hands out nothing of what the buffer held.
        EXPECT_STREQ("", value);
        SolarmaxUninitInterface(&line.iface);
    }
}

// The fraction is cut, not rounded: 50.7 becomes 50, sent as hexadecimal 32 to port 200, the
// entry's Champ2. Going through iface.setValue also checks that the driver has put its function in
// the table.
TEST(SolarmaxTest, AWriteOfAPercentSendsItsHexadecimalIntegerPart) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    ts_VarList2 plr{};
    plr.VarDescription.Champ2 = 200;
    strcpy(plr.text1, "PLR");
    strcpy(plr.text2, "U8");
    plr.action = 17;
    EXPECT_EQ(1, smx.line.iface.setValue(&smx.line.iface, 1, &plr, 19, 50.7));
    ASSERT_EQ(1u, smx.line.sim->requestCount());
    EXPECT_EQ(SOLARMAX_BuildFrame(1, 200, "PLR=32"), smx.line.sim->requests()[0]);
    EXPECT_EQ("32", smx.device(1).written["PLR"]);
}

TEST(SolarmaxTest, AWriteOutOfRangeIsRefusedUnsent) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    tolmtest::AssertCapture asserts;
    ts_VarList2 plr{};
    plr.VarDescription.Champ2 = 200;
    strcpy(plr.text1, "PLR");
    strcpy(plr.text2, "U8");
    plr.action = 17;
    // The limits apply to the value as given: -0.5 is refused although its integer part is 0. 256
    // is one more than a U8 holds, and a NaN must not slip through the comparisons.
    for (double v : {-0.5, -5.0, 256.0, 1e12, std::nan("")})
        EXPECT_EQ(0, SOLARMAX_SetValue(&smx.line.iface, 1, &plr, 19, v)) << v;
    // The value 5 would fit, so it is the action that refuses the write here: 17 allowed it above,
    // 4 doesn't.
    plr.action = 4;
    EXPECT_EQ(0, SOLARMAX_SetValue(&smx.line.iface, 1, &plr, 19, 5));
    // Every refusal happens before anything is sent, so the device sees none of these values.
    EXPECT_EQ(0u, smx.line.sim->requestCount());
    EXPECT_TRUE(asserts.contains("dVal >= 0.0"));
}

// A refusal by the device is retried like a lost answer, and EWWRITE is returned after the third
// request.
TEST(SolarmaxTest, ARefusedWriteIsTriedThreeTimes) {
    SolarmaxSim::Device d = inverter("4E2A");
    d.refused = {"PLR"};
    SolarmaxLine smx({{1, d}});
    EXPECT_EQ(EWWRITE, SOLARMAX_SendCommandWrite(&smx.line.iface, 1, 200, "PLR", "32", 19));
    EXPECT_EQ(3u, smx.line.sim->requestCount());
}

// Builds an entry as a definition line would: key in text1, type in text2, port in Champ2. The
// rest is zero, so the entry starts without a value. Key and type must fit their fields, as strcpy
// doesn't check.
ts_VarList2 variable(int index, const char* key, const char* type, int action = 4, int port = 100) {
    ts_VarList2 e{};
    e.VarDescription.Champ1 = index;
    e.VarDescription.Champ2 = port;
    strcpy(e.text1, key);
    strcpy(e.text2, type);
    e.action = action;
    return e;
}

// A key such as SM01_3 asks for item 3, counted from 0, of the list that SM01 returns. Consecutive
// entries with the same base key are served from one answer.
TEST(SolarmaxTest, KeysWithPositionsShareOneRead) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    std::vector<ts_VarList2> entries;
    for (int i = 0; i <= 8; ++i)
        entries.push_back(variable(i, ("SM01_" + std::to_string(i)).c_str(), "U32"));
    entries.push_back(variable(9, "KDY", "U32"));
    entries.push_back(variable(10, "SM01_3", "U16"));
    entries.push_back(variable(11, "ADR", "U8", 1)); // described, not collected
    // Eleven of the twelve entries get a value, and that is the return value.
    EXPECT_EQ(11, smx.line.iface.dataCollect(&smx.line.iface, 1, entries.data(), 12, nullptr, 19));
    // The cache holds only the last key read: entries 0 to 8 share one request, KDY replaces it,
    // and SM01_3 then has to ask again.
    EXPECT_EQ(2u, smx.countRequests("SM01"));
    EXPECT_EQ(1u, smx.countRequests("KDY"));
    EXPECT_EQ(0u, smx.countRequests("ADR"));
    // Values are read as hexadecimal, so KDY's 1A is 26. SM01_3 is the fourth item, 4, whichever
    // entry asks for it.
    const double expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 26, 4};
    for (int i = 0; i < 11; ++i) {
        double value = 0;
        EXPECT_EQ(1, smx.line.iface.dataGetValue(&entries[i], &value, nullptr)) << i;
        EXPECT_DOUBLE_EQ(expected[i], value) << i;
    }
    double value = 0;
    EXPECT_EQ(0, SOLARMAX_Data_GetValue(&entries[11], &value, nullptr));
    // Collecting also leaves the interface with a pause of at least 200 ms.
    EXPECT_GE(smx.line.iface.pauseMs, 200u);
    // The next collection reads again: the cache does not outlive its pass.
    EXPECT_EQ(1, SOLARMAX_Data_Collect2(&smx.line.iface, 1, entries.data(), 1, nullptr, 19));
    EXPECT_EQ(3u, smx.countRequests("SM01"));
}

// 1FF is 511, more than the 255 of a U8; nine hexadecimal digits don't fit into 32 bits; and SM01
// has nine items, so there is none at position 12. Such entries stay unfilled instead of getting a
// cut value.
TEST(SolarmaxTest, BadValuesAreNotRecorded) {
    SolarmaxSim::Device d = inverter("4E2A");
    d.values["KHR"] = "1G";
    d.values["KYR"] = "1FF";
    d.values["KMT"] = std::string(300, '1');
    d.values["KT0"] = "123456789";
    SolarmaxLine smx({{1, d}});
    // Not hexadecimal, too large for U8, an answer over 255 characters, over 32 bits, no item 12.
    std::vector<ts_VarList2> entries = {variable(0, "KHR", "U32"), variable(1, "KYR", "U8"),
                                        variable(2, "KDY", "U16"), variable(3, "KMT", "U32"),
                                        variable(4, "KT0", "U32"), variable(5, "SM01_12", "U32")};
    // KDY is the only good entry. Its place in the list matters: two bad ones come before it and
    // three after, so there are never four in a row and the pass isn't ended early.
    EXPECT_EQ(1, SOLARMAX_Data_Collect2(&smx.line.iface, 1, entries.data(), 6, nullptr, 19));
    for (int i = 0; i < 6; ++i) {
        double value = -1;
        EXPECT_EQ(i == 2 ? 1 : 0, SOLARMAX_Data_GetValue(&entries[i], &value, nullptr)) << i;
    }
}

// Four unknown keys in a row end the pass, so KDY behind them is never asked for. This keeps a
// dead device from costing three tries for every remaining entry.
TEST(SolarmaxTest, TheFourthFailureInARowEndsThePass) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    std::vector<ts_VarList2> entries = {variable(0, "XA", "U32"), variable(1, "XB", "U32"), variable(2, "XC", "U32"),
                                        variable(3, "XD", "U32"), variable(4, "KDY", "U32")};
    EXPECT_EQ(0, SOLARMAX_Data_Collect2(&smx.line.iface, 1, entries.data(), 5, nullptr, 19));
    EXPECT_EQ(0u, smx.countRequests("KDY"));
    // With one bad key fewer there are three failures before KDY, which is then reached and read.
    entries.erase(entries.begin());
    EXPECT_EQ(1, SOLARMAX_Data_Collect2(&smx.line.iface, 1, entries.data(), 4, nullptr, 19));
}

TEST(SolarmaxTest, IdentificationComparesTheAddressSerial) {
    SolarmaxLine smx({{3, inverter("4E2A")}});
    struct Case {
        const char* serial;
        int32_t address;
        int result;
    };
    // The device has no serial of its own in this scheme: it is "ADDR" plus the address. A bare
    // "3" is refused, address 0 is not accepted, and at address 4 nobody answers.
    const Case cases[] = {{"ADDR3", 3, 1}, {"3", 3, 0}, {"ADDR3", 0, 0}, {"ADDR4", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        int32_t address = c.address;
        void* product = nullptr;
        EXPECT_EQ(c.result, smx.line.iface.deviceGetInfo(&smx.line.iface, c.serial, &address, &product));
        EXPECT_EQ(c.address, address);
        if (c.result == 1) {
            ASSERT_NE(nullptr, product);
            EXPECT_STREQ("4E2A", static_cast<char*>(product));
        }
        // The product text is allocated by the driver and belongs to the caller. It is still null
        // where identification failed and left it alone, which free accepts.
        free(product);
    }
}

// Holds the strings as copies, so a record stays valid whatever becomes of the callback's
// pointers.
struct Found2 {
    uint16_t index;
    std::string serial, product, category;
    unsigned long address;
    int capability;
};

void onFound2(uint16_t index, const char* serial, const char* product, const char* category, unsigned long address,
              int capability, void* context) {
    // The context is the vector whose address was handed to the search; casting it to anything
    // else would be undefined.
    static_cast<std::vector<Found2>*>(context)->push_back({index, serial, product, category, address, capability});
}

// With a target address only that one is asked, so the device at 8 stays unfound in the first
// search. One find gives 0 when the second argument is 5, and 1 when it is 1.
TEST(SolarmaxTest, ATargetedSearchProbesOneAddress) {
    SolarmaxLine smx({{7, inverter("4E2A")}, {8, inverter("2802")}});
    std::vector<Found2> found;
    EXPECT_EQ(
        0, smx.line.iface.requestSearch2(&smx.line.iface, 5, 7, &smx.line.iface.abortEvent, 0, onFound2, &found, 19));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0, found[0].index);
    EXPECT_EQ("ADDR7", found[0].serial);
    EXPECT_EQ("4E2A", found[0].product);
    EXPECT_EQ("Inverter", found[0].category);
    EXPECT_EQ(7u, found[0].address);
    EXPECT_EQ(1, found[0].capability);
    // One request fetches all the identifying keys. Keys the device doesn't have, such as PIN,
    // don't keep it from being found.
    ASSERT_EQ(1u, smx.line.sim->requestCount());
    EXPECT_EQ(SOLARMAX_BuildFrame(7, 100, "ADR;TYP;PIN;DIN;MOD"), smx.line.sim->requests()[0]);
    found.clear();
    EXPECT_EQ(1, SOLARMAX_RequestSearch2(&smx.line.iface, 1, 8, &smx.line.iface.abortEvent, 0, onFound2, &found, 19));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("Other", found[0].category); // 0x2802 = 10242: not an inverter
    int first = 0;
    int inter = 0;
    // After a search the line must be back at the normal waits, 3000 ms for the first byte and 50
    // ms between bytes. They are reported undivided, although the fixture shortens the real waits.
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(3000, first);
    EXPECT_EQ(50, inter);
}

TEST(SolarmaxTest, AnAbortEndsTheSearch) {
    SolarmaxLine smx({{1, inverter("4E2A")}});
    // The event is set before the search begins, so the search must check it before its first
    // request and not only between addresses.
    ASSERT_EQ(0, U_EventSignalAll(&smx.line.iface.abortEvent));
    std::vector<Found2> found;
    EXPECT_EQ(0, SOLARMAX_RequestSearch2(&smx.line.iface, 1, -1, &smx.line.iface.abortEvent, 0, onFound2, &found, 19));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(0u, smx.line.sim->requestCount());
}

// The product read from the device picks the blocks: 514C is 20812, type 8 with both control
// flags, the same arguments the expected text is built from.
TEST(SolarmaxTest, TheDefinitionFileFollowsTheProduct) {
    SolarmaxLine smx({{1, inverter("514C")}}); // 20812
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/def.csv";
    EXPECT_EQ(1, smx.line.iface.defFileCreate(&smx.line.iface, 1, path.c_str(), 19));
    EXPECT_EQ(SOLARMAX_DefinitionLines(8, 20812, 1, 1), tolmtest::driverFile(path));
    // Nobody at address 2: the standard and closing blocks only.
    EXPECT_EQ(1, SOLARMAX_DefFile_Create(&smx.line.iface, 2, path.c_str(), 19));
    // The same path is used again, so this also shows that the old content is replaced. A silent
    // device is no failure here, whereas a file that can't be opened gives 0.
    EXPECT_EQ(SOLARMAX_DefinitionLines(12, 0, 0, 0), tolmtest::driverFile(path));
    EXPECT_EQ(0, SOLARMAX_DefFile_Create(&smx.line.iface, 1, (dir.path() + "/no/such/def.csv").c_str(), 19));
}

} // namespace

} // namespace solarmax_test
