// The Vaisala driver: the value reader and the 21 rows as tables and a golden file, then search,
// identification and collection against a simulated transmitter, its 10 s sleep replaced.
#include "protocols/inverter/drivers/Vaisala.h"
#include "protocols/inverter/drivers/InvDrivers.h"

#include "DriverEntry.h"
#include "DriverLine.h"
#include "support/EndlessTalker.h"
#include "support/TempDir.h"
#include "support/sim/VaisalaSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace vaisala_test {

namespace {

using tolmsim::VaisalaSim;

// Each case fixes where a value ends. The unit letter ends it if it comes before the next comma,
// otherwise the comma does, and failing both the line end. Searching for "V" in
// "0R5,Vh=0.0N,Vs=24.1V" must not run on into the Vs field, so Vh reads "0.0N" with its foreign
// unit letter kept. A missing key and a field with nothing before its unit both count as not read.
TEST(VaisalaValueTest, ValuesStopAtTheirUnitLetterOrTheNextField) {
    const std::string message = "0R0,Dn=236D,Dm=283D,Dx=031D,Sn=0.0M,Ta=23.6C,Ua=41.4P";
    struct Case {
        std::string message;
        const char* key;
        const char* units;
        bool read;
        const char* value;
    };
    const Case cases[] = {
        {message, "Dn=", "D", true, "236"},
        {message, "Dm=", "D", true, "283"},
        {message, "Dx=", "D", true, "031"},
        {message, "Sn=", "M", true, "0.0"},
        {message, "Ta=", "C", true, "23.6"},
        {message, "Ua=", "P", true, "41.4"},
        {message, "Pa=", "H", false, ""},
        {"0R5,Vh=0.0N,Vs=24.1V", "Vh=", "V", true, "0.0N"},
        {"0R5,Vs=24.1V,Vh=0.0N", "Vh=", "V", true, "0.0N"},
        {"0R2,Ta=", "Ta=", "C", false, ""},
        {"0R2,Ta=C", "Ta=", "C", false, ""},
        {"0R2,Ta=21.5C\r\n", "Ta=", "C", true, "21.5"},
        {"0R2,Ta=21.5\r\n", "Ta=", "C", true, "21.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.key);
        // A fresh string for each case, so the empty text expected after a failed read cannot be
        // left over from the case before.
        std::string value;
        EXPECT_EQ(c.read, VAISALA_ReadValue(c.message, c.key, c.units, &value));
        EXPECT_EQ(c.value, value);
    }
}

TEST(VaisalaTablesTest, TheRowsMatchTheGoldenFile) {
    const std::string golden = tolmtest::driverFile(std::string(TOLM_DRIVER_GOLDEN) + "/vaisala.def");
    EXPECT_EQ(golden, VAISALA_DefinitionLines());
    EXPECT_EQ(21u, tolmtest::textLines(golden).size());
    EXPECT_EQ(5, VAISALA_GetType(nullptr));
}

// The replacement sleep is a lambda without captures, so it reports through these globals. They
// outlive each test: g_sleeps counts the calls since the last VaisalaLine was built, g_slept holds
// the length of the latest one in milliseconds.
std::atomic<unsigned> g_sleeps{0};
std::atomic<uint32_t> g_slept{0};

// Ties the replaced sleep to the life of one simulated line. The sleep hook and the counters are
// shared by the whole process, so two of these objects must not overlap.
class VaisalaLine {
public:
    explicit VaisalaLine(std::vector<VaisalaSim::Device> devices)
        : line(tolmtest::simWith<VaisalaSim>(std::move(devices))) {
        VaisalaInitInterface(&line.iface, 0);
        COM_SetTimeDivisor(20);
        g_sleeps = 0;
        VAISALA_SetSleep([](uint32_t ms) {
            ++g_sleeps;
            g_slept = ms;
        });
    }
    // Takes the counting lambda out again, so that it does not stay in place for the next test.
    ~VaisalaLine() { VAISALA_SetSleep(nullptr); }
    tolmtest::DriverLine line;
};

using Found = tolmtest::FoundDevices;

TEST(VaisalaSearchTest, TheTransmitterIsFoundByItsAddressAndDeviceName) {
    VaisalaSim::Device twelve;
    twelve.address = 12;
    twelve.settings = "12XU,A=12,N=WXT536-LONGNAME,V=3.0";
    // The expected text ends in the address, which also forms the ADDR_ name. The device name is
    // cut to ten characters: "WXT536-LONGNAME" becomes "WXT536-LON".
    const std::pair<VaisalaSim::Device, std::string> cases[] = {{VaisalaSim::Device{}, "0 ADDR_0 WXT520 0"},
                                                                {twelve, "0 ADDR_12 WXT536-LON 12"}};
    for (const auto& [device, expected] : cases) {
        VaisalaLine vaisala({device});
        Found found;
        // The return value is 0 here and also for the unnamed device below, where nothing is
        // found. A hit therefore shows in the callback's lines, not in the result.
        EXPECT_EQ(
            0, VAISALA_RequestSearch(&vaisala.line.iface, 1, &vaisala.line.iface.abortEvent, Found::add, &found, 19));
        EXPECT_EQ(std::vector<std::string>{expected}, found.lines);
        // The whole settings command goes out.
        EXPECT_EQ(std::to_string(device.address) + "XU\r\n", vaisala.line.sim->requests().back());
        int first = 0, inter = 0;
        ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
        EXPECT_EQ(3000, first);
    }
    // This transmitter answers, but its settings have no N= field, and without a name it is not
    // reported.
    VaisalaSim::Device unnamed;
    unnamed.settings = "0XU,A=0,V=2.14";
    VaisalaLine vaisala({unnamed});
    Found found;
    EXPECT_EQ(0, VAISALA_RequestSearch(&vaisala.line.iface, 1, nullptr, Found::add, &found, 19));
    EXPECT_TRUE(found.lines.empty());
}

TEST(VaisalaCollectTest, EveryValueComesFromOneDataMessageAsText) {
    VaisalaSim::Device d;
    d.address = 12;
    d.data = "12R0,Dn=236D,Dm=283D,Dx=031D,Sn=0.0M,Ta=23.6C,Ua=41.4P";
    VaisalaLine vaisala({d});
    ts_InvDeviceElement element{12, nullptr, 0};
    EXPECT_EQ(1, VAISALA_Device_GetInfo(&vaisala.line.iface, "ADDR_12", &element, &element.buffer));
    // No simulated device has address 3, so the query gets no answer and returns 0.
    ts_InvDeviceElement absent{3, nullptr, 0};
    EXPECT_EQ(0, VAISALA_Device_GetInfo(&vaisala.line.iface, "ADDR_3", &absent, &absent.buffer));
    std::vector<ts_VarList2> entries;
    // Field key and unit letter of each entry. The data message has no Pa field, so the seventh
    // entry must stay without a value.
    const char* keys[][2] = {{"Dn=", "D"}, {"Dm=", "D"}, {"Dx=", "D"}, {"Sn=", "M"},
                             {"Ta=", "C"}, {"Ua=", "P"}, {"Pa=", "H"}};
    for (int i = 0; i < 7; ++i)
        entries.push_back(tolmtest::driverEntry(i + 1, 1, keys[i][1], keys[i][0], i == 0 ? 2 : 4));
    // The result is not a count of entries. The five values found for entries built with 4 add one
    // each, as the single such entry does in the endless-station test, and the first, built with
    // 2, makes up the 3. The absent Pa adds nothing.
    EXPECT_EQ(3 + 5, VAISALA_Data_Collect(&vaisala.line.iface, 12, entries.data(), 7, nullptr, 19));
    EXPECT_EQ("12R\r\n", vaisala.line.sim->requests().back());
    EXPECT_EQ(400u, vaisala.line.iface.pauseMs);
    EXPECT_EQ(1u, g_sleeps.load());
    EXPECT_EQ(10000u, g_slept.load());
    // The text is passed on as received: "031" keeps its leading zero and "0.0" its decimal.
    const char* expected[] = {"236", "283", "031", "0.0", "23.6", "41.4"};
    for (int i = 0; i < 6; ++i) {
        char* text = nullptr;
        ASSERT_EQ(1, VAISALA_Data_GetValue(&entries[i], nullptr, &text)) << i;
        EXPECT_STREQ(expected[i], text);
    }
    char* text = nullptr;
    EXPECT_EQ(0, VAISALA_Data_GetValue(&entries[6], nullptr, &text));
    // A transmitter gone silent: nothing this pass, still the sleep.
    vaisala.line.sim->setLastingFault({tolmsim::InverterFault::Silence, 0});
    EXPECT_EQ(0, VAISALA_Data_Collect(&vaisala.line.iface, 12, entries.data(), 7, nullptr, 19));
    // This entry held "236" after the first pass. A pass without an answer must not leave the old
    // reading to be taken for a new one.
    EXPECT_EQ(0, VAISALA_Data_GetValue(&entries[0], nullptr, &text));
    EXPECT_EQ(2u, g_sleeps.load());
    // The value texts are on the C heap and belong to the test by now. The entry that was never
    // filled is covered too, as free accepts a null pointer.
    for (auto& e : entries)
        free(e.valueText);
}

TEST(VaisalaDefFileTest, TheFileIsWrittenWithoutAnExchange) {
    tolmtest::TempDir dir;
    VaisalaLine vaisala({});
    const std::string path = dir.path() + "/vaisala.def";
    EXPECT_EQ(1, VAISALA_DefFile_Create(&vaisala.line.iface, 0, path.c_str(), 19));
    EXPECT_EQ(VAISALA_DefinitionLines(), tolmtest::driverFile(path));
    // The directory "no" does not exist. It is not created on the way, and the call reports 0.
    EXPECT_EQ(0, VAISALA_DefFile_Create(&vaisala.line.iface, 0, (dir.path() + "/no/v.def").c_str(), 19));
    EXPECT_EQ(0u, vaisala.line.sim->requestCount());
}

} // namespace

} // namespace vaisala_test

namespace vaisala_test {

namespace {

TEST(VaisalaCollectTest, AStationThatNeverFallsSilentIsStillCollected) {
    // A bare line instead of VaisalaLine, because the talker writes to the master side itself and
    // no simulator may answer there. The sleep hook therefore has to be set and cleared by hand.
    tolmtest::DriverLine line;
    VaisalaInitInterface(&line.iface, 0);
    COM_SetTimeDivisor(20);
    VAISALA_SetSleep([](uint32_t) {});
    // A message well within the first-byte time-out of the last, for ever.
    tolmtest::EndlessTalker talker(line.pty.master(), "0R1,Dn=236D,Dm=283D,Dx=031D\r\n", std::chrono::milliseconds(20));
    std::vector<ts_VarList2> entries = {tolmtest::driverEntry(1, 1, "D", "Dn=", 4)};
    // Starts at a value the collection is not expected to return, so a call that never finished
    // cannot pass for a collected entry.
    int collected = -1;
    EXPECT_TRUE(tolmtest::endsWhileTalking(
        talker, [&] { collected = VAISALA_Data_Collect(&line.iface, 0, entries.data(), 1, nullptr, 19); }, 20000));
    // Without at least one message sent, the line would have been silent and the test would prove
    // nothing about a talking station.
    EXPECT_GE(talker.sent(), 1u);
    EXPECT_EQ(1, collected);
    free(entries[0].valueText);
    VAISALA_SetSleep(nullptr);
}

} // namespace

} // namespace vaisala_test
