// The SMA driver against simulated devices on a pty: search, identification, power limit and
// synchronisation, the definition file from a channel list in packets, collection.
#include "protocols/inverter/drivers/InvDrivers.h"
#include "protocols/inverter/drivers/Sma.h"

#include "DriverLine.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sma_driver_test {

namespace {

using tolmsim::InverterFault;
using tolmsim::SmaSim;

// The texts are kept as strings, so the results do not depend on the driver's buffers after the
// callback returns.
struct Found {
    uint16_t index;
    std::string serial;
    std::string type;
    unsigned long address;
};

// Matches the driver's search callback; the context must be a vector of Found, as the cast is
// unchecked.
void onFound(uint16_t index, const char* serial, const char* type, unsigned long address, void* context) {
    static_cast<std::vector<Found>*>(context)->push_back({index, serial, type, address});
}

// Copies the float in the host's byte order. The simulated values around it are low byte first, so
// the tests expect a little-endian host.
std::string floatBytes(float f) {
    std::string s(4, '\0');
    memcpy(s.data(), &f, 4);
    return s;
}

// Ties the driver's lifetime to a simulated line. The destructor body runs before the member is
// destroyed, so the interface still exists when the driver lets go of it.
class SmaLine {
public:
    explicit SmaLine(std::vector<SmaSim::Device> devices = {}) : line(makeFamily(std::move(devices))) {
        EXPECT_EQ(1, SmaInitInterface(&line.iface, 0));
        // A search listens ten seconds for late answers: a fifth of that here.
        COM_SetTimeDivisor(5);
    }
    ~SmaLine() { SmaDeinitInterface(&line.iface); }

    // Static because it runs while the line member is still being initialised. The packet size of
    // 40 is kept small so that longer answers have to be split.
    static std::unique_ptr<tolmsim::InverterFamily> makeFamily(std::vector<SmaSim::Device> devices) {
        auto family = std::make_unique<SmaSim>();
        family->devices = std::move(devices);
        family->packetSize = 40;
        return family;
    }
    // Returns a copy of the device's present state, so a test can see what the driver changed in
    // it, such as its address. The cast relies on makeFamily having built a SmaSim, and a bad
    // index throws.
    SmaSim::Device device(size_t i) {
        SmaSim::Device d;
        line.sim->withFamily([&](tolmsim::InverterFamily& f) { d = static_cast<SmaSim&>(f).devices.at(i); });
        return d;
    }
    // The commands the devices received, in order.
    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> out;
        for (const auto& r : line.sim->requests()) {
            // Stuffing can shift bytes, so position 11 holds the command only after it is undone.
            // A frame without data is 15 bytes long, and anything shorter is skipped.
            const std::string f = SmaSim::unstuff(r);
            if (f.size() >= 15)
                out.push_back(static_cast<uint8_t>(f[11]));
        }
        return out;
    }
    size_t count(uint8_t command) const {
        size_t n = 0;
        for (uint8_t c : commands())
            n += c == command;
        return n;
    }

    tolmtest::DriverLine line;
};

// Address 0 stands for a device that has not been given one yet, which is how the search tests
// start.
SmaSim::Device device(uint32_t serial, uint16_t address = 0) {
    SmaSim::Device d;
    d.serial = serial;
    d.type = "WR21TL06";
    d.address = address;
    return d;
}

// Addresses start at 0xCC00 and rise by 0x10 per device. Each is checked both in the callback and
// in the simulated device, which shows that the device took the address it was reported with.
TEST(SmaDriverTest, ASearchForThreeGivesEachItsAddress) {
    SmaLine sma({device(2001), device(2002), device(2003)});
    std::vector<Found> found;
    EXPECT_EQ(0, sma.line.iface.requestSearch(&sma.line.iface, 3, &sma.line.iface.abortEvent, onFound, &found, 19));
    ASSERT_EQ(3u, found.size());
    const unsigned long addresses[] = {0xCC00, 0xCC10, 0xCC20};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i, found[i].index);
        EXPECT_EQ(std::to_string(2001 + i), found[i].serial);
        EXPECT_EQ("WR21TL06", found[i].type);
        EXPECT_EQ(addresses[i], found[i].address);
        EXPECT_EQ(addresses[i], sma.device(i).address);
    }
    // One opening request finds all three devices, and each is then configured once.
    EXPECT_EQ(1u, sma.count(SMA_CMD_GET_NET_START));
    EXPECT_EQ(3u, sma.count(SMA_CMD_CFG_NETADR));
    int first = 0;
    int inter = 0;
    // After the search the port must hold the driver's normal timeouts, not the longer listening
    // time.
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(3000, first);
    EXPECT_EQ(200, inter);
}

// Two devices are asked for and one exists, so the search goes through all its rounds. The
// repeated answer must not use up a second address or count as the second device.
TEST(SmaDriverTest, ADeviceThatAnswersTwiceIsReportedOnce) {
    SmaLine sma({device(2001)});
    sma.line.sim->pushFault({InverterFault::Babble, 2});
    std::vector<Found> found;
    SMA_RequestSearch(&sma.line.iface, 2, &sma.line.iface.abortEvent, onFound, &found, 19);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(0xCC00u, found[0].address);
    EXPECT_EQ(1u, sma.count(SMA_CMD_CFG_NETADR));
    // Rounds 1 and 2 asked again (command 1) and found nobody new.
    EXPECT_EQ(2u, sma.count(SMA_CMD_GET_NET));
}

TEST(SmaDriverTest, ASearchOverTheLimitSendsNothing) {
    SmaLine sma({device(2001)});
    // Values the driver does not use, so that the 3000 read back below proves the refused search
    // still set the timeouts.
    COM_SetTimeouts(0, 10, 10);
    std::vector<Found> found;
    SMA_RequestSearch(&sma.line.iface, 101, &sma.line.iface.abortEvent, onFound, &found, 19);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(0u, sma.line.sim->requestCount());
    int first = 0;
    int inter = 0;
    ASSERT_TRUE(COM_GetTimeouts(0, &first, &inter));
    EXPECT_EQ(3000, first);
}

// The event is signalled before the search starts. The first request still goes out, but no answer
// is reported and no further request follows.
TEST(SmaDriverTest, AnAbortEndsTheSearch) {
    SmaLine sma({device(2001), device(2002)});
    ASSERT_EQ(0, U_EventSignalAll(&sma.line.iface.abortEvent));
    std::vector<Found> found;
    SMA_RequestSearch(&sma.line.iface, 2, &sma.line.iface.abortEvent, onFound, &found, 19);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(1u, sma.line.sim->requestCount());
}

TEST(SmaDriverTest, IdentificationTakesTheAddressOfTheMatchingReply) {
    SmaLine sma({device(2002, 0xCC10)});
    // A starting address different from the device's own, so a replaced value can be told from an
    // untouched one.
    int32_t address = 0x0005;
    void* type = nullptr;
    EXPECT_EQ(1, sma.line.iface.deviceGetInfo(&sma.line.iface, "2002", &address, &type));
    EXPECT_EQ(0xCC10, address);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("WR21TL06", static_cast<char*>(type));
    // The type text is allocated for the caller, who must free it.
    free(type);

    char serial[128] = "2002";
    char typeText[128] = {0};
    // Success is 0 here, unlike the 1 of the call above. A size of 5 leaves four characters and
    // the terminator, so "WR21TL06" is cut to "WR21".
    EXPECT_EQ(0, SMA_GetInverterInfo2(&sma.line.iface, 0xCC10, serial, sizeof(serial), typeText, 5, 19));
    EXPECT_STREQ("WR21", typeText);
}

// A result of 1 does not prove that the device was identified: a damaged reply also gives 1, with
// the address kept and the type still null. Callers have to look at the type as well.
TEST(SmaDriverTest, IdentificationKeepsItsEdgeCases) {
    SmaLine sma({device(2002, 0xCC10)});
    struct Case {
        const char* serial;
        InverterFault fault;
        int result;
    };
    const Case cases[] = {
        {"2003", {InverterFault::None, 0}, 0},     // nobody has that serial: no reply
        {"2002", {InverterFault::Silence, 0}, 0},  // no reply
        {"2002", {InverterFault::BadCheck, 0}, 1}, // a reply with a bad check: 1, address kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        sma.line.sim->pushFault(c.fault);
        int32_t address = 0x0005;
        void* type = nullptr;
        EXPECT_EQ(c.result, SMA_Device_GetInfo(&sma.line.iface, c.serial, &address, &type));
        EXPECT_EQ(0x0005, address);
        EXPECT_EQ(nullptr, type);
    }
    char serial[128] = "2003";
    char typeText[128] = {0};
    // With no reply this call returns -1, where SMA_Device_GetInfo returns 0.
    EXPECT_EQ(-1,
              SMA_GetInverterInfo2(&sma.line.iface, 0xCC10, serial, sizeof(serial), typeText, sizeof(typeText), 19));
}

TEST(SmaDriverTest, AReplyWithAnotherSerialLeavesTheAddress) {
    SmaLine sma({device(2002, 0xCC10)});
    // The scripted reply is tied to the exact bytes of the request, so the request is rebuilt here
    // with its stuffing. D2 07 00 00 is 2002, low byte first.
    const std::vector<uint8_t> request = SMA_Stuff(SMA_BuildFrame(0, 0x80, 0, SMA_CMD_SEARCH_DEV, {0xD2, 0x07, 0, 0}));
    sma.line.sim->setReply(std::string(request.begin(), request.end()),
                           {SmaSim::frame(0xCC20, 0, 0, 0, 2, std::string("\x0F\x27\x00\x00WR21TL06", 12))});
    int32_t address = 0x0005;
    void* type = nullptr;
    EXPECT_EQ(1, SMA_Device_GetInfo(&sma.line.iface, "2002", &address, &type));
    EXPECT_EQ(0x0005, address);
    EXPECT_EQ(nullptr, type);
}

TEST(SmaDriverTest, PowerLimitAndSynchronisationFrames) {
    SmaLine sma({device(2002, 0xCC10)});
    EXPECT_EQ(1, sma.line.iface.setPower(&sma.line.iface, 0xCC10, 0, 0, 55));
    EXPECT_EQ(1, sma.line.iface.syncOnlineData(&sma.line.iface));
    // Both frames have to reach the simulator before they are compared, and the assertion protects
    // the two indexes below.
    ASSERT_TRUE(sma.line.sim->waitRequests(2, 30000));
    const auto requests = sma.line.sim->requests();
    // The second data byte is the limit itself: 0x37 is 55. The synchronisation frame goes to
    // address 0 instead of one device.
    EXPECT_EQ(SmaSim::frame(0, 0xCC10, 0x80, 0, 40, std::string("\x01\x37", 2)), requests[0]);
    EXPECT_EQ(SmaSim::frame(0, 0, 0x80, 0, 10, std::string(4, '\0')), requests[1]);
}

// One channel of each kind, plus a second analog one of type 0x0C01, which the definition file
// treats differently. The status texts are separated by zero bytes, so their length of 7 is given:
// four for "Off" and three for "On".
std::string channelList() {
    return SmaSim::analogChannel(1, 0x0901, 0x0104, "Pac", "W", 1.0f, 0.0f) +
           SmaSim::digitalChannel(2, 0x0902, 0x0101, "Relay", "Off", "On") +
           SmaSim::counterChannel(3, 0x0904, 0x0102, "E-Total", "kWh", 0.001f) +
           SmaSim::statusChannel(4, 0x0908, 0x0101, "Mode", std::string("Off\0On\0", 7)) +
           SmaSim::analogChannel(5, 0x0C01, 0x0104, "Plimit", "%", 1.0f, 0.0f);
}

// The first column counts rows and the second counts channels. They part at Plimit, which gives
// two rows, 5 and 6, both for channel 5 and differing only in the last column, 1 and 2.
TEST(SmaDriverTest, AChannelListInPacketsGivesTheDefinitionFile) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.channelList = channelList();
    SmaLine sma({d});
    std::vector<std::string> progress;
    // The callback captures nothing and reaches the vector through the context pointer set below.
    sma.line.iface.progress = [](void* context, int, const char* text) {
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    };
    sma.line.iface.progressContext = &progress;
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/def.csv";
    EXPECT_EQ(1, sma.line.iface.defFileCreate(&sma.line.iface, 0xCC10, path.c_str(), 19));
    EXPECT_EQ("1;1;0901;0104;Pac;W;1.000000;0.000000;2\r\n"
              "2;2;0902;0101;Relay;On;Off;;4\r\n"
              "3;3;0904;0102;E-Total;kWh;0.001000;;4\r\n"
              "4;4;0908;0101;Mode;0:Off|1:On;;;8\r\n"
              "5;5;0C01;0104;Plimit;%;1.000000;0.000000;1\r\n"
              "6;5;0C01;0104;Plimit;%;1.000000;0.000000;2\r\n",
              tolmtest::driverFile(path));
    // Rounds up to whole packets: 121 bytes would need 4. Every packet costs one request, and the
    // check for more than 3 makes sure the list is long enough to test the joining of packets.
    const size_t packets = (channelList().size() + 39) / 40;
    EXPECT_GT(packets, 3u);
    EXPECT_EQ(packets, sma.count(SMA_CMD_GET_CINFO));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ("Got next frame, remaining: 0", progress.back());
}

// The device answers, but 22 bytes are too few for a channel list. The file is created and left
// empty, so its existence says nothing about success; the return value does.
TEST(SmaDriverTest, AShortDownloadGivesAnEmptyFileAndFails) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.channelList = std::string(22, 'x');
    SmaLine sma({d});
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/def.csv";
    EXPECT_EQ(0, SMA_DefFile_Create(&sma.line.iface, 0xCC10, path.c_str(), 19));
    // Checked apart from the content, to tell an empty file from a missing one.
    EXPECT_TRUE(std::ifstream(path).good());
    EXPECT_EQ("", tolmtest::driverFile(path));
}

// Unlike a short download, one with no answer at all leaves no file behind.
TEST(SmaDriverTest, ADownloadWithNoAnswerOrAnUnwritableFileFails) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.channelList = channelList();
    SmaLine sma({d});
    tolmtest::TempDir dir;
    const std::string path = dir.path() + "/def.csv";
    EXPECT_EQ(0, SMA_DefFile_Create(&sma.line.iface, 0xCC20, path.c_str(), 19)); // nobody there
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_EQ(2u, sma.count(SMA_CMD_GET_CINFO)); // one failed exchange in each of the two rounds
    EXPECT_EQ(0, SMA_DefFile_Create(&sma.line.iface, 0xCC10, (dir.path() + "/no/such/def.csv").c_str(), 19));
}

// The channel type goes in text2 and the format in text1, both as hexadecimal text. The struct is
// zeroed first, so an entry starts without a value.
ts_VarList2 entry(const char* channelType, const char* format, int action) {
    ts_VarList2 e{};
    strcpy(e.text2, channelType);
    strcpy(e.text1, format);
    e.action = action;
    return e;
}

// Entries of one channel type share a request and read its answer in sequence. Format 104 takes
// bytes 0 to 3 (230.5) and format 101 the next two (7). The counter bytes 40 E2 01 00 are 123456.
TEST(SmaDriverTest, TwoAnalogVariablesAndACounterCostTwoRequests) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.values[0x0901] = floatBytes(230.5f) + std::string("\x07\x00", 2);
    d.values[0x0904] = std::string("\x40\xE2\x01\x00", 4);
    SmaLine sma({d});
    std::vector<ts_VarList2> entries = {entry("0901", "104", 2), entry("0901", "101", 4), entry("0904", "102", 4),
                                        entry("0D01", "101", 4)};
    // The entry with action 2 counts 3 and the two read with action 4 count 1 each. Type 0D01 adds
    // nothing and is not requested.
    EXPECT_EQ(5, sma.line.iface.dataCollect(&sma.line.iface, 0xCC10, entries.data(), 4, nullptr, 19));
    EXPECT_EQ(2u, sma.count(SMA_CMD_GET_DATA));
    const double expected[] = {230.5, 7, 123456};
    for (int i = 0; i < 3; ++i) {
        double value = 0;
        EXPECT_EQ(1, sma.line.iface.dataGetValue(&entries[i], &value, nullptr));
        EXPECT_DOUBLE_EQ(expected[i], value);
    }
    double value = 0;
    EXPECT_EQ(0, SMA_Data_GetValue(&entries[3], &value, nullptr)); // channel type never collected
}

// The analog answer has 6 bytes. The first two entries use them up, the third would need bytes 6
// to 9, and it fails together with the fourth. The entry of type 0902 has its own answer and is
// still read.
TEST(SmaDriverTest, AVariablePastTheAnswerFailsItsGroupOnly) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.values[0x0901] = floatBytes(1.5f) + std::string("\x07\x00", 2);
    d.values[0x0902] = std::string("\x01\x00", 2);
    SmaLine sma({d});
    std::vector<ts_VarList2> entries = {entry("0901", "104", 4), entry("0901", "101", 4), entry("0901", "102", 4),
                                        entry("0901", "101", 4), entry("0902", "101", 4)};
    EXPECT_EQ(3, SMA_Data_Collect2(&sma.line.iface, 0xCC10, entries.data(), 5, nullptr, 19));
    const int filled[] = {1, 1, 0, 0, 1};
    for (int i = 0; i < 5; ++i) {
        double value = -1;
        EXPECT_EQ(filled[i], SMA_Data_GetValue(&entries[i], &value, nullptr)) << i;
    }
}

TEST(SmaDriverTest, FailedTransfersRecordNothing) {
    struct Case {
        const char* what;
        InverterFault lasting;
        size_t maxRequests;
    };
    // The limits bound the retries: a lasting fault may cost at most four requests, while an
    // answer that is valid but too short is not asked for again.
    const Case cases[] = {
        {"wrong source for ever", {InverterFault::WrongAddress, 0}, 4},
        {"bad check for ever", {InverterFault::BadCheck, 0}, 4},
        {"silence", {InverterFault::Silence, 0}, 4},
        {"a packet shorter than its header", {InverterFault::Truncate, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmaSim::Device d = device(2002, 0xCC10);
        d.values[0x0901] = floatBytes(1.5f);
        SmaLine sma({d});
        // No search has run on this line, so the timeouts are set here.
        COM_SetTimeouts(0, 3000, 200);
        sma.line.sim->setLastingFault(c.lasting);
        // The fault kind only selects this case. It is cleared again so that the scripted frame
        // arrives whole, with a good check but too little data.
        if (c.lasting.kind == InverterFault::Truncate) {
            // A whole frame of 20 bytes: header, 5 bytes, check, flag.
            sma.line.sim->setLastingFault({});
            const std::vector<uint8_t> request = SMA_Stuff(SMA_BuildFrame(0xCC10, 0, 0, 11, {0x01, 0x09, 0x00}));
            sma.line.sim->setReply(std::string(request.begin(), request.end()),
                                   {SmaSim::frame(0xCC10, 0, 0, 0, 11, "abcde")});
        }
        std::vector<ts_VarList2> entries = {entry("0901", "104", 4)};
        EXPECT_EQ(0, SMA_Data_Collect2(&sma.line.iface, 0xCC10, entries.data(), 1, nullptr, 19));
        EXPECT_LE(sma.line.sim->requestCount(), c.maxRequests);
        double value = 0;
        EXPECT_EQ(0, SMA_Data_GetValue(&entries[0], &value, nullptr));
    }
}

// Thirty floats of 4 bytes make 120. The last one lies at bytes 116 to 119, in the third packet,
// so reading 29 shows that the packets were joined in order and without their headers.
TEST(SmaDriverTest, AValueTransferInSeveralPackets) {
    SmaSim::Device d = device(2002, 0xCC10);
    std::string values;
    for (int i = 0; i < 30; ++i)
        values += floatBytes(static_cast<float>(i));
    d.values[0x0901] = values; // 120 bytes: three packets of 40 after the first's header
    SmaLine sma({d});
    std::vector<ts_VarList2> entries(30, entry("0901", "104", 4));
    sma.line.iface.pauseMs = 0;
    EXPECT_EQ(30, SMA_Data_Collect2(&sma.line.iface, 0xCC10, entries.data(), 30, nullptr, 19));
    EXPECT_EQ(3u, sma.count(SMA_CMD_GET_DATA));
    double value = 0;
    EXPECT_EQ(1, SMA_Data_GetValue(&entries[29], &value, nullptr));
    EXPECT_DOUBLE_EQ(29, value);
}

} // namespace

namespace {

// The read position belongs to the channel type, not to the order of the entries. The third entry
// goes on at byte 4 of the analog answer, finds 9, and needs no third request.
TEST(SmaDriverTest, EachGroupKeepsItsOwnAnswer) {
    SmaSim::Device d = device(2002, 0xCC10);
    d.values[0x0901] = floatBytes(2.5f) + std::string("\x09\x00", 2);
    d.values[0x0902] = std::string("\x01\x00", 2);
    SmaLine sma({d});
    // Interleaved: the second analog variable still reads from the analog answer.
    std::vector<ts_VarList2> entries = {entry("0901", "104", 4), entry("0902", "101", 4), entry("0901", "101", 4)};
    EXPECT_EQ(3, SMA_Data_Collect2(&sma.line.iface, 0xCC10, entries.data(), 3, nullptr, 19));
    EXPECT_EQ(2u, sma.count(SMA_CMD_GET_DATA));
    const double expected[] = {2.5, 1, 9};
    for (int i = 0; i < 3; ++i) {
        double value = 0;
        EXPECT_EQ(1, SMA_Data_GetValue(&entries[i], &value, nullptr));
        EXPECT_DOUBLE_EQ(expected[i], value) << i;
    }
}

TEST(SmaDriverTest, AnEndlessTransferMeetsItsDeadline) {
    SmaLine sma({device(2002, 0xCC10)});
    // The device announces five more packets, and then again five, for ever, with no data.
    for (uint8_t counter : {0, 5}) {
        const std::vector<uint8_t> request = SMA_Stuff(SMA_BuildFrame(0xCC10, 0, counter, 11, {0x01, 0x09, 0x00}));
        sma.line.sim->setReply(std::string(request.begin(), request.end()),
                               {SmaSim::frame(0xCC10, 0, 0, 5, 11, counter == 0 ? std::string(13, '\0') : "")});
    }
    // Replaces the divisor of 5 set by SmaLine; the undivided deadline is 120 s.
    COM_SetTimeDivisor(100); // a deadline of 1.2 s
    std::vector<ts_VarList2> entries = {entry("0901", "104", 4)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, SMA_Data_Collect2(&sma.line.iface, 0xCC10, entries.data(), 1, nullptr, 19));
    // A loose bound for slow machines that still catches a transfer without a deadline. The
    // request count then shows that the loop was really entered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_GT(sma.line.sim->requestCount(), 2u);
    double value = 0;
    EXPECT_EQ(0, SMA_Data_GetValue(&entries[0], &value, nullptr));
}

} // namespace

} // namespace sma_driver_test
