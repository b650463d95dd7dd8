// The Fronius driver: frames, the reply reader over tables of byte streams, value conversion,
// the error-code table and the definition files, then search, identification and collection
// against a simulated interface card.
#include "protocols/inverter/drivers/Fronius.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "LineReports.h"
#include "support/TempDir.h"
#include "support/sim/FroniusSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace fronius_test {

namespace {

using tolmsim::FroniusSim;
using tolmsim::InverterFault;
using tolmtest::driverEntry;

// The text is built from the byte range, not from a C string, so a frame's zero bytes stay in it
// and its full length is compared.
std::string text(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

// Reads the reply to the request from the bytes, four at a time as the line gives them.
struct Stream {
    std::string bytes;
    size_t at = 0;
    // Returns 0 once the bytes are used up, which stands for a silent line. The position lives in
    // the object, so the tests pass the stream through std::ref rather than as a copy.
    uint32_t operator()(uint8_t* out, uint32_t length) {
        // Ten bytes asked for with a large length come as 4, 4 and 2, so a frame is usually split
        // across several reads.
        const size_t n = std::min<size_t>({length, 4, bytes.size() - at});
        memcpy(out, bytes.data() + at, n);
        at += n;
        return static_cast<uint32_t>(n);
    }
};

TEST(FroniusFrameTest, RequestsCarryTheirExceptions) {
    // Three start bytes, data length 0, kind 1, device 2, command 0x10, then the sum 0 + 1 + 2 +
    // 0x10 = 0x13. The explicit count of 8 is needed because the literal holds a zero byte.
    // FRO_BuildFrame takes the device before the kind, FroniusSim::frame the kind before the
    // device.
    EXPECT_EQ(std::string("\x80\x80\x80\x00\x01\x02\x10\x13", 8), text(FRO_BuildFrame(2, 1, 0x10)));
    EXPECT_EQ(FroniusSim::frame(0, 0, 0x04, ""), text(FRO_BuildFrame(0, 0, 0x04)));
    // Commands 0x36 and 0xBF go out with one data byte 0x01 that the caller did not give.
    EXPECT_EQ(FroniusSim::frame(1, 3, 0x36, "\x01"), text(FRO_BuildFrame(3, 1, 0x36)));
    EXPECT_EQ(FroniusSim::frame(2, 3, 0xBF, "\x01"), text(FRO_BuildFrame(3, 2, 0xBF)));
    // Command 0x38 asked for with kind 2 is sent with kind 1.
    EXPECT_EQ(FroniusSim::frame(1, 3, 0x38, ""), text(FRO_BuildFrame(3, 2, 0x38)));
    EXPECT_EQ(FroniusSim::frame(0, 0, 0x07, "\x55\x04"), text(FRO_BuildFrame(0, 0, 0x07, {0x55, 0x04})));
}

TEST(FroniusFrameTest, TheReplyIsReadPastOtherFramesAndErrorsAreKept) {
    // The error table outlives a test, so the slot is cleared first; otherwise an earlier 0x1234
    // could satisfy the last check.
    FRO_StoreError(1, 7, 0);
    // This frame is 11 bytes long: seven before the data, three of data and the sum. The "cut"
    // case keeps nine and so loses 0xFE and the sum.
    const std::string reply = FroniusSim::frame(1, 2, 0x10, "\x01\x02\xFE");
    const std::string error = FroniusSim::frame(1, 7, 0x0F, "\x12\x34");
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::string data;
        // The trace line an error frame on the way gives, at most once a period.
        std::string line = {};
    };
    // The text is put together by appending counted bytes, as a literal would end at the first
    // zero. It comes to 3 + 1 + 300 = 304 bytes.
    std::string overLong = "\x80\x80\x80";
    overLong += static_cast<char>(0xFF);
    overLong += std::string(300, '\0');
    // In the cases with extra 0x80 bytes, the start mark is preceded by more of the same byte. Two
    // of them before the reply make five in a row, and the reader has to take the last three as
    // the start.
    const Case cases[] = {
        {"the reply", reply, 1, "\x01\x02\xFE"},
        {"noise first", "\x01\x80\x02" + reply, 1, "\x01\x02\xFE"},
        {"noise ending in 0x80", "\x01\x80" + reply, 1, "\x01\x02\xFE"},
        {"noise ending in two 0x80", "\x05\x80\x80" + reply, 1, "\x01\x02\xFE"},
        {"a lone 0x80 first", "\x80" + reply, 1, "\x01\x02\xFE"},
        {"a long run of 0x80 first", std::string(9, '\x80') + reply, 1, "\x01\x02\xFE"},
        {"an error frame first", error + reply, 1, "\x01\x02\xFE", "FRO_SendCommande; Received ALARM 7 1234"},
        {"a bad sum first", FroniusSim().breakCheck(reply) + reply, 1, "\x01\x02\xFE"},
        {"another device's reply", FroniusSim::frame(1, 3, 0x10, "\x01\x02\xFE"), 0, ""},
        {"another command", FroniusSim::frame(1, 2, 0x11, "\x01\x02\xFE"), 0, ""},
        {"another kind", FroniusSim::frame(2, 2, 0x10, "\x01\x02\xFE"), 0, ""},
        {"cut", reply.substr(0, 9), 0, ""},
        {"no start within 297 bytes", std::string(298, '\x01') + reply, 0, ""},
        {"a frame over 301 bytes", overLong, 0, ""},
        {"nothing", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream stream{c.bytes};
        uint8_t data[250] = {0};
        // A length that no case expects: a reader that reported success without setting it would
        // yield a 99-byte text and fail the comparison below.
        uint32_t length = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.result, FRO_ReadReply(std::ref(stream), {2, 1, 0x10}, 1, data, sizeof(data), &length));
        fflush(stdout);
        // The two traces of the frame taken as the reply print; those of frames passed over do not.
        const std::string printed = testing::internal::GetCapturedStdout();
        size_t traces = 0;
        for (size_t at = printed.find(";Received "); at != std::string::npos; at = printed.find(";Received ", at + 1))
            ++traces;
        EXPECT_EQ(c.result ? 2u : 0u, traces) << printed;
        // The buffer and length count only on success; after a failure the text compared is empty.
        EXPECT_EQ(c.data, std::string(reinterpret_cast<char*>(data), c.result ? length : 0));
        if (!c.line.empty())
            tolmtest::ExpectReportedOnceAPeriod(
                [&c, &data, &length] {
                    // Each call needs a stream of its own, since one already read to its end gives
                    // no more bytes.
                    Stream again{c.bytes};
                    (void)FRO_ReadReply(std::ref(again), {2, 1, 0x10}, 1, data, sizeof(data), &length);
                },
                c.line);
    }
    // The slot is the line number passed to the reader, 1, and the device named in the error
    // frame, 7. The code's high byte comes first: 0x12, 0x34.
    EXPECT_EQ(0x1234u, FRO_ErrorCode(1, 7));
}

TEST(FroniusFrameTest, TheErrorTableIsBoundedByLineAndDevice) {
    FRO_StoreError(2, 99, 0xABCD);
    EXPECT_EQ(0xABCDu, FRO_ErrorCode(2, 99));
    // Each pair is just outside one bound. Storing there must be ignored and reading there must
    // give 0.
    for (const auto& [line, device] : std::vector<std::pair<int, int>>{{3, 0}, {-1, 0}, {0, 100}, {0, -1}}) {
        FRO_StoreError(line, device, 0x1111);
        EXPECT_EQ(0u, FRO_ErrorCode(line, device)) << line << "/" << device;
    }
    // The ignored stores must not have spilled into a valid slot either.
    EXPECT_EQ(0xABCDu, FRO_ErrorCode(2, 99));
    // Here the device number comes from the line itself, and 150 is beyond the table. The frame is
    // passed over, and as nothing follows it there is no reply.
    Stream stream{FroniusSim::frame(1, 150, 0x0F, "\x12\x34")};
    uint8_t data[4];
    uint32_t length = 0;
    EXPECT_EQ(0, FRO_ReadReply(std::ref(stream), {2, 1, 0x10}, 0, data, sizeof(data), &length));
}

TEST(FroniusFrameTest, MeasuredValuesAreMantissaTimesTenToTheExponent) {
    struct Case {
        uint16_t mantissa;
        uint8_t exponent;
        bool valid;
        double value;
    };
    // The exponent byte is signed: 0xFE is -2, so 0x0102 = 258 gives 2.58. Exponents from -3
    // (0xFD) to 10 are accepted; -4 (0xFC) and 11 are refused and leave the value at 0.
    const Case cases[] = {{0x0102, 0xFE, true, 2.58}, {0x0102, 0xFD, true, 0.258}, {7, 10, true, 7e10},
                          {0x0102, 0, true, 258},     {0x0102, 11, false, 0},      {0x0102, 0xFC, false, 0}};
    for (const Case& c : cases) {
        double value = 0;
        EXPECT_EQ(c.valid, FRO_MeasuredValue(c.mantissa, c.exponent, &value)) << int(c.exponent);
        // The tolerance grows with the value above 1, since 7e10 cannot be held to an absolute
        // 1e-9.
        EXPECT_NEAR(c.value, value, 1e-9 * std::max(1.0, c.value));
    }
    const double base = 1234.5;
    uint64_t raw;
    memcpy(&raw, &base, sizeof(raw));
    uint8_t bytes[9];
    // The double's bytes go out highest first, by shifting, so the order does not depend on the
    // host.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(raw >> (56 - 8 * i));
    // The ninth byte is the power of ten: 1234.5 times 10 to the 2 is 123450. Below, 0xF0 is -16
    // and is refused.
    bytes[8] = 2;
    double value = 0;
    EXPECT_TRUE(FRO_ExtendedEnergy(bytes, &value));
    EXPECT_DOUBLE_EQ(123450, value);
    bytes[8] = 0xF0;
    EXPECT_FALSE(FRO_ExtendedEnergy(bytes, &value));
}

TEST(FroniusFrameTest, TheDefinitionFilesAreTheFixedOnes) {
    EXPECT_EQ(tolmtest::driverFile(TOLM_DRIVER_GOLDEN "/fronius_inverter.def"), FRO_DefinitionLines(2));
    EXPECT_EQ(tolmtest::driverFile(TOLM_DRIVER_GOLDEN "/fronius_sensor.def"), FRO_DefinitionLines(1001));
    // Addresses 999 and 1000 lie on either side of the border between inverters and sensor cards,
    // hence the different line counts.
    EXPECT_EQ(45u, tolmtest::textLines(FRO_DefinitionLines(999)).size());
    EXPECT_EQ(26u, tolmtest::textLines(FRO_DefinitionLines(1000)).size());
    tolmtest::TempDir dir;
    EXPECT_EQ(1, FRO_DefFile_Create(nullptr, 1001, (dir.path() + "/f.def").c_str(), 0));
    EXPECT_EQ(FRO_DefinitionLines(1001), tolmtest::driverFile(dir.path() + "/f.def"));
    // The directory "no" does not exist, so the file cannot be opened and the result is 0.
    EXPECT_EQ(0, FRO_DefFile_Create(nullptr, 1, (dir.path() + "/no/f.def").c_str(), 0));
}

TEST(FroniusFrameTest, TypeCodesFollowTheCommand) {
    // The commands are decimal texts here: 16 is 0x10, 54 is 0x36, 191 is 0xBF. 256 is more than
    // one byte can hold, so it is no command on the line; it reads the stored error code.
    const std::pair<const char*, int> cases[] = {{"16", 10}, {"54", 10}, {"224", 10}, {"249", 10}, {"55", 2},
                                                 {"56", 5},  {"256", 6}, {"1", 11},   {"191", 11}, {"250", 11}};
    for (const auto& [info1, type] : cases) {
        ts_DefVariable2 def{};
        def.info1 = info1;
        EXPECT_EQ(type, FRO_GetType(&def)) << info1;
    }
}

// A Fronius line: the interface card with its devices.
class FroniusLine {
public:
    // The simulator already runs when the interface is initialised for port 0. The divisor
    // shortens the driver's waits, and the destructor of DriverLine puts it back to 1.
    explicit FroniusLine(FroniusSim sim) : line(std::make_unique<FroniusSim>(std::move(sim))) {
        FroInitInterface(&line.iface, 0);
        COM_SetTimeDivisor(5);
    }
    template <class Fn> void withSim(Fn fn) {
        // The downcast holds because the constructor puts nothing but a FroniusSim on the line.
        line.sim->withFamily([&](tolmsim::InverterFamily& f) { fn(static_cast<FroniusSim&>(f)); });
    }
    tolmtest::DriverLine line;
};

FroniusSim plant() {
    FroniusSim sim;
    sim.inverterList = {1, 2};
    sim.sensorList = {1};
    FroniusSim::Device inverter;
    // Answers are keyed by command. Those with zero bytes inside are built with a count to keep
    // them whole, as 0x12 does: mantissa 0x0010, exponent 0, thus 16.
    inverter.answers = {{0x02, "\x7A"},
                        {0x10, "\x01\x02\xFE"},
                        {0x11, "\x00\x00"},
                        {0x12, std::string("\x00\x10\x00", 3)},
                        {0x37, "\x05"},
                        {0x38, std::string("\x04\x01\x02", 3)},
                        {0x01, std::string("\x02\x01\x00", 3)},
                        {0xBF, "\x01\x11\x22\x33\x44\x55\x66\x77\x88"},
                        {0x36, "\x02\x00"}};
    sim.inverters = {{1, inverter}, {2, inverter}};
    FroniusSim::Device sensor;
    sensor.answers = {{0xE0, std::string("\x00\xFA\xFF", 3)}};
    sim.sensors = {{1, sensor}};
    return sim;
}

struct Found {
    std::vector<std::string> lines;
    // The brackets make the blank at the end of a serial visible in the comparison.
    static void add(uint16_t index, const char* serial, const char* model, unsigned long address, void* self) {
        static_cast<Found*>(self)->lines.push_back(std::to_string(index) + " [" + serial + "] " + model + " " +
                                                   std::to_string(address));
    }
};

TEST(FroniusTest, ASearchReportsTheListedInvertersLastFirstThenTheSensorCards) {
    FroniusLine fro(plant());
    Found found;
    EXPECT_EQ(1, FRO_RequestSearch(&fro.line.iface, 1, &fro.line.iface.abortEvent, Found::add, &found, 0));
    // The list {1, 2} is walked from its end, so device 2 gets index 1. A sensor card's address is
    // 1000 plus its number.
    EXPECT_EQ((std::vector<std::string>{"1 [Fro_02 ] 7a 2", "2 [Fro_01 ] 7a 1", "3 [Sens01 ] SensorCard 1001"}),
              found.lines);
    int first = 0, inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(1000, first);
    EXPECT_EQ(100, inter);
}

TEST(FroniusTest, AnAbortedSearchReportsNothingButSetsTheTimeouts) {
    FroniusLine fro(plant());
    // The event is set before the search starts, so not one request may reach the card, yet the
    // time-outs must still be set.
    ASSERT_EQ(0, U_EventSignalAll(&fro.line.iface.abortEvent));
    Found found;
    EXPECT_EQ(0, FRO_RequestSearch(&fro.line.iface, 1, &fro.line.iface.abortEvent, Found::add, &found, 0));
    EXPECT_TRUE(found.lines.empty());
    EXPECT_EQ(0u, fro.line.sim->requestCount());
    int first = 0, inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(1000, first);
}

TEST(FroniusTest, IdentificationComparesTheWholeSerialText) {
    FroniusSim sim = plant();
    // Device 10 is added so that "Fro_10" and "Fro_100", where one is the beginning of the other,
    // can be told apart.
    sim.inverters[10] = sim.inverters[1];
    struct Case {
        const char* serial;
        uint32_t address;
        int result;
        const char* extra;
    };
    // The blank at the end may be missing. Address 1000 is paired with "Fro_232 " because 1000 cut
    // to one byte is 232, which must not match. Device 5 does not answer, so it fails, but the
    // model text "0" is still handed out.
    const Case cases[] = {
        {"Fro_02 ", 2, 1, "7a"},
        {"Fro_02", 2, 1, "7a"},
        {"Fro_10 ", 10, 1, "7a"},
        {"Fro_100 ", 10, 0, nullptr},
        {"Fro_10 ", 100, 0, nullptr},
        {"Fro_01 ", 2, 0, nullptr},
        {"Sens01 ", 1001, 1, "SensorCard"},
        {"Sens012", 1001, 0, nullptr},
        {"Fro_232 ", 1000, 0, nullptr},
        {"Fro_05 ", 5, 0, "0"},
        {"Fro_00 ", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.serial << "@" << c.address);
        FroniusLine fro(sim);
        ts_InvDeviceElement element{c.address, nullptr, 0};
        EXPECT_EQ(c.result, FRO_Device_GetInfo(&fro.line.iface, c.serial, &element, &element.buffer));
        EXPECT_STREQ(c.extra, static_cast<char*>(element.buffer));
        // The caller owns the buffer the driver filled in; where it stayed null, free does
        // nothing.
        free(element.buffer);
    }
}

TEST(FroniusTest, ACollectionConvertsEachCommandsReply) {
    FroniusLine fro(plant());
    // The total expected below is 1 + 3 + 1 + 1 + 1 + 1 + 1 = 9, which is not a count of entries:
    // the one with action 2 adds 3, and the two without a value add nothing.
    std::vector<ts_VarList2> entries = {
        driverEntry(1, 0x10, "", "", 4), driverEntry(2, 0x11, "", "", 4), driverEntry(3, 0x12, "", "", 2),
        driverEntry(4, 0x37, "", "", 4), driverEntry(5, 0x38, "", "", 4), driverEntry(6, 0x01, "", "", 4),
        driverEntry(7, 0xBF, "", "", 4), driverEntry(8, 0x36, "", "", 4), driverEntry(9, 0x02, "", "", 4)};
    // 0x11 answers "no value" and 0x36 too: errors, not zeros.
    EXPECT_EQ(1 + 3 + 1 + 1 + 1 + 1 + 1, FRO_Data_Collect(&fro.line.iface, 2, entries.data(), 9, nullptr, 0));
    auto value = [&](int i) { return tolmtest::entryValue(FRO_Data_GetValue, entries[i]); };
    EXPECT_EQ("2.58", value(0));
    EXPECT_EQ("none", value(1));
    EXPECT_EQ("16", value(2));
    EXPECT_EQ("5", value(3));
    // The reply is 04 01 02, and the value is its last two bytes, 0x0102 = 258.
    EXPECT_EQ("258", value(4));
    EXPECT_EQ("none", value(7));
    auto textOf = [&](int i) {
        char* t = nullptr;
        double d = 0;
        return FRO_Data_GetValue(&entries[i], &d, &t) ? std::string(t) : std::string("none");
    };
    EXPECT_EQ("2.1.0.", textOf(5));
    // The first byte of the reply is left out and the other eight are printed in reverse order.
    EXPECT_EQ("8877665544332211", textOf(6));
    EXPECT_EQ("7a", textOf(8));
    // The entries own their texts. An entry that got none still has the null pointer from
    // driverEntry.
    for (auto& e : entries)
        free(e.valueText);
}

TEST(FroniusTest, ADeviceIdentityOfTheWrongSizeIsTracedOnceAPeriodWithACount) {
    FroniusSim sim = plant();
    // Three bytes replace the full nine, so the reply is a valid frame whose content has the wrong
    // size.
    for (auto& [number, device] : sim.inverters)
        device.answers[0xBF] = "\x01\x11\x22";
    FroniusLine fro(std::move(sim));
    tolmtest::ExpectReportedOnceAPeriod(
        [&fro] {
            std::vector<ts_VarList2> entries = {driverEntry(1, 0xBF, "", "", 4)};
            EXPECT_EQ(0, FRO_Data_Collect(&fro.line.iface, 2, entries.data(), 1, nullptr, 0));
            free(entries[0].valueText);
        },
        "Error on get Device ID", 10);
}

TEST(FroniusTest, ErrorFramesOnTheWayFillTheTableOfTheirLine) {
    FroniusSim sim = plant();
    // Device 7 has a slot in the table; 120 lies beyond it and must not disturb the exchange.
    sim.pendingErrors = {{7, 0x0456}, {120, 0x0999}};
    FroniusLine fro(sim);
    // Both the stored code and the memory of having switched reports on outlive a test, so they
    // are reset for the checks to hold in whatever order the tests run.
    FRO_StoreError(0, 7, 0);
    FRO_ResetErrorReports();
    std::vector<ts_VarList2> entries = {driverEntry(1, 0x10, "", "", 4), driverEntry(2, 256, "", "", 8)};
    EXPECT_EQ(1, FRO_Data_Collect(&fro.line.iface, 2, entries.data(), 1, nullptr, 0));
    EXPECT_EQ("2.58", tolmtest::entryValue(FRO_Data_GetValue, entries[0]));
    EXPECT_EQ(0x0456u, FRO_ErrorCode(0, 7));
    // The error code of device 7 is read from the table; reports are switched on once.
    EXPECT_EQ(1, FRO_Data_Collect(&fro.line.iface, 7, entries.data() + 1, 1, nullptr, 0));
    // 0x0456 is 4 * 256 + 5 * 16 + 6 = 1110.
    EXPECT_EQ("1110", tolmtest::entryValue(FRO_Data_GetValue, entries[1]));
    const size_t before = fro.line.sim->requestCount();
    EXPECT_EQ(1, FRO_Data_Collect(&fro.line.iface, 7, entries.data() + 1, 1, nullptr, 0));
    // With the reports already on, the second reading comes from the table alone and sends
    // nothing.
    EXPECT_EQ(before, fro.line.sim->requestCount());
}

TEST(FroniusTest, EndlessErrorChatterEndsTheExchangeByItsDeadline) {
    FroniusSim sim = plant();
    sim.chatter = 1000;
    FroniusLine fro(sim);
    // The card keeps talking for more than 10 s, a byte every millisecond; the exchange gives up
    // after its own 6 s, a twentieth of that here.
    fro.line.sim->setTimeline(0, 1);
    // This has to come after the FroniusLine, whose constructor sets the divisor to 5. With 20,
    // the 6 s become 0.3 s.
    COM_SetTimeDivisor(20);
    uint8_t data[250];
    uint32_t length = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, FRO_SendCommande(&fro.line.iface, 2, 1, 0x10, data, sizeof(data), &length));
    // The bound leaves a slow machine ample room above 0.3 s but stays below the 10 s of chatter,
    // so waiting for the card to fall silent would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FroniusTest, SevenFailuresInARowEndTheCollection) {
    FroniusLine fro(plant());
    std::vector<ts_VarList2> entries;
    // The plant has no answer for 0x20, so the first eight entries fail; the ninth would succeed
    // if it were reached.
    for (int i = 0; i < 9; ++i)
        entries.push_back(driverEntry(i + 1, i < 8 ? 0x20 : 0x10, "", "", 4));
    EXPECT_EQ(0, FRO_Data_Collect(&fro.line.iface, 2, entries.data(), 9, nullptr, 0));
    // One request for each failed entry, and none for the eighth and ninth.
    EXPECT_EQ(7u, fro.line.sim->requestCount());
}

} // namespace

} // namespace fronius_test
