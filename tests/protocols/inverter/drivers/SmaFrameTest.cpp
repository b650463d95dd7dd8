// The SMA driver's pure parts: check sequence, stuffing, frame cutting, packets, the channel-list
// walker, formats and type codes.
#include "protocols/inverter/drivers/Sma.h"

#include "support/LogCapture.h"
#include "support/sim/InverterSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace sma_frame_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies by iterator, so NUL bytes inside the string are kept, which the binary frames of the
// simulator need.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The literal is split after the flag because a hex escape swallows the hex digits that follow it:
// written in one piece, the digits 1 to 9 would become part of the escape.
TEST(SmaFrameTest, TheCheckSequenceMatchesTheCatalogue) {
    // Byte 0 is the start flag, which the sequence leaves out.
    const std::string check = "\x7E"
                              "123456789";
    EXPECT_EQ(0x906E, SMA_CalcFCSRaw(reinterpret_cast<const uint8_t*>(check.data()), 10));
    // With a length of 1 only the start flag is there, so nothing is summed and the result is 0.
    EXPECT_EQ(0, SMA_CalcFCSRaw(reinterpret_cast<const uint8_t*>(check.data()), 1));
}

// An unstuffed frame has 12 bytes before the data and 3 after it, the two check bytes and the end
// flag. Three data bytes therefore give 12 + 3 + 3 = 18.
TEST(SmaFrameTest, ABuiltFrameLeavesTheGoodResidue) {
    Bytes frame = SMA_BuildFrame(0xCC10, 0x00, 3, SMA_CMD_GET_DATA, {0x01, 0x09, 0x00});
    ASSERT_EQ(18u, frame.size());
    EXPECT_EQ(0x7E, frame.front());
    EXPECT_EQ(0x7E, frame.back());
    // The first argument goes out high byte first: 0xCC10 becomes 0xCC at index 7 and 0x10 at
    // index 8.
    EXPECT_EQ(0xCC, frame[7]);
    EXPECT_EQ(0x10, frame[8]);
    EXPECT_EQ(1, SMA_VerifyFCSRaw(frame.data(), static_cast<uint32_t>(frame.size())));
    // Index 13 is the second data byte. Flipping one bit turns 0x09 into 0x49 and leaves length
    // and flags alone, so only the check sequence can notice.
    frame[13] ^= 0x40;
    EXPECT_EQ(0, SMA_VerifyFCSRaw(frame.data(), static_cast<uint32_t>(frame.size())));
    // The simulator builds its frames on its own: both agree byte for byte.
    EXPECT_EQ(bytesOf(tolmsim::SmaSim::frame(0, 0xCC10, 0x00, 3, 11, std::string("\x01\x09\x00", 3))),
              SMA_Stuff(SMA_BuildFrame(0xCC10, 0x00, 3, SMA_CMD_GET_DATA, {0x01, 0x09, 0x00})));
}

// Frame checks print nothing; failures reach the inverter layer's log at most once a minute.
TEST(SmaFrameTest, FrameChecksAreNotPrintedAndFailuresAreLoggedOnceAMinute) {
    Bytes good = SMA_BuildFrame(0xCC10, 0x00, 3, SMA_CMD_GET_DATA, {0x01, 0x09, 0x00});
    Bytes bad = good;
    // Differs from the good frame in one data bit, so its size stays 18, the number the log line
    // is searched for below.
    bad[13] ^= 0x40;
    tolmtest::LogCapture log(19);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(1, SMA_VerifyFCSRaw(good.data(), static_cast<uint32_t>(good.size())));
        EXPECT_EQ(0, SMA_VerifyFCSRaw(bad.data(), static_cast<uint32_t>(bad.size())));
    }
    // Pushes out what stdio still buffers, so that a print inside the driver can't be missed by
    // the comparison.
    fflush(stdout);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    size_t failures = 0;
    // Only lines that begin with the message count. A hundred bad frames may add one at most, and
    // none is also accepted because the once-a-minute limit outlasts a single test.
    for (const auto& line : log.lines())
        failures += line.text.find("SMA frame check failed: size 18") == 0 ? 1 : 0;
    EXPECT_LE(failures, 1u) << "another test of this run may have logged the first failure of the minute";
    // Bounds the whole capture, so the good frames may not log under some other wording either.
    EXPECT_LE(log.lines().size(), 1u);
}

// Round trip of building, stuffing and unstuffing. The data covers both framing bytes, three
// control characters, bytes that look like the second half of an escape (0x5E, 0x5D), and no data
// at all.
TEST(SmaFrameTest, StuffedBytesComeBackUnchanged) {
    const std::vector<Bytes> cases = {
        {0x7E}, {0x7D}, {0x11}, {0x12}, {0x13}, {0x7E, 0x7D, 0x11, 0x12, 0x13}, {0x00, 0x20, 0x5E, 0x5D, 0xFF}, {},
    };
    for (const Bytes& data : cases) {
        const Bytes frame = SMA_BuildFrame(0x1234, 0x80, 0, 9, data);
        Bytes wire = SMA_Stuff(frame);
        // Skips the flags at both ends, the only places where 0x7E may stand on the wire. Writing
        // i + 1 < size keeps the unsigned bound from wrapping.
        for (size_t i = 1; i + 1 < wire.size(); ++i)
            EXPECT_NE(0x7E, wire[i]);
        uint32_t length = 0;
        // Unstuffing works in place: the buffer is overwritten from its start and length receives
        // the shorter size. Bytes beyond length are leftovers, so only the first part is compared
        // with the frame.
        ASSERT_EQ(1, SMA_CheckACCM(wire.data(), static_cast<uint32_t>(wire.size()), &length));
        EXPECT_EQ(frame, Bytes(wire.begin(), wire.begin() + length));
    }
    // The pair 0x7D 0x5E stands for 0x5E ^ 0x20 = 0x7E, so five bytes shrink to four and a flag
    // value reappears inside the frame.
    Bytes escaped = {0x7E, 0x41, 0x7D, 0x5E, 0x7E};
    uint32_t length = 0;
    ASSERT_EQ(1, SMA_CheckACCM(escaped.data(), 5, &length));
    EXPECT_EQ((Bytes{0x7E, 0x41, 0x7E, 0x7E}), Bytes(escaped.begin(), escaped.begin() + length));
}

// An escape byte needs a following byte that is not the end flag. In the valid case 0x31 ^ 0x20
// gives 0x11.
TEST(SmaFrameTest, AnEscapeWithNothingToEscapeFails) {
    struct Case {
        Bytes frame;
        int result;
    };
    const Case cases[] = {
        {{0x7E, 0x41, 0x7D, 0x7E}, 0}, // before the end flag
        {{0x7E, 0x41, 0x7D}, 0},       // last byte
        {{0x7E, 0x7D, 0x31, 0x7E}, 1}, // an ordinary escape
    };
    for (const Case& c : cases) {
        // A copy is needed because the call rewrites its buffer and the case table is const.
        Bytes f = c.frame;
        uint32_t length = 0;
        EXPECT_EQ(c.result, SMA_CheckACCM(f.data(), static_cast<uint32_t>(f.size()), &length));
    }
    // A length of zero is a failure, and the call must get there without writing through the null
    // length pointer.
    uint8_t none = 0;
    EXPECT_EQ(0, SMA_CheckACCM(&none, 0, nullptr));
}

TEST(SmaFrameTest, GatheredBytesAreCutIntoFrames) {
    const std::string a = tolmsim::SmaSim::frame(0, 0, 0, 0, 6, "abcd");
    const std::string b = tolmsim::SmaSim::frame(1, 0, 0, 0, 6, "efgh");
    // The two leading characters precede any flag and are dropped. The extra flag between the
    // frames must not come out as an empty frame, and the last flag opens a frame that never
    // closes, so it yields nothing.
    const std::string gathered = "xx" + a + "\x7E" + b + "\x7E\x41\x42"; // noise, a doubled flag, a cut frame
    auto frames = SMA_CutFrames(reinterpret_cast<const uint8_t*>(gathered.data()), gathered.size(), 512);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(bytesOf(a), frames[0]);
    EXPECT_EQ(bytesOf(b), frames[1]);
    // The last argument is the longest frame accepted: one byte less than the size of a, and a is
    // dropped rather than shortened.
    EXPECT_TRUE(SMA_CutFrames(reinterpret_cast<const uint8_t*>(a.data()), a.size(), a.size() - 1).empty());
}

// The payload is what remains after the header and 3 closing bytes. A first packet has 25 header
// bytes, so 40 gives 40 - 28 = 12; a later one has 12, so 25 gives 25 - 15 = 10.
TEST(SmaFrameTest, APacketIsCheckedAgainstItsHeaderAndTheTransferLimit) {
    struct Case {
        size_t length;
        bool first;
        size_t already;
        size_t limit;
        bool taken;
        size_t size;
    };
    // With 90 bytes gathered and a limit of 100, a later packet of 40 bytes would add 25 and is
    // refused whole, leaving the 90 untouched. One of 25 bytes adds 10 and fits.
    const Case cases[] = {
        {28, true, 0, 100, true, 0},  // first packet: 25 header bytes, nothing after
        {27, true, 0, 100, false, 0}, // shorter than its header
        {40, true, 0, 100, true, 12},    {15, false, 0, 100, true, 0},
        {14, false, 0, 100, false, 0},   {40, false, 90, 100, false, 90}, // would pass the limit
        {25, false, 90, 100, true, 100},                                  // reaches it exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes frame(c.length, 0xAB);
        // Stands for the payload gathered from earlier packets; an accepted packet is appended to
        // it.
        std::vector<uint8_t> out(c.already, 0);
        EXPECT_EQ(c.taken, SMA_TakePacket(frame.data(), static_cast<uint32_t>(frame.size()), c.first, out, c.limit));
        EXPECT_EQ(c.size, out.size());
    }
}

TEST(SmaFrameTest, ASearchReplyIsCheckedAgainstItsRound) {
    // The data is a 4-byte serial, low byte first, then the type name: 39 30 00 00 is 0x3039, or
    // 12345. The explicit length of 12 keeps the NUL bytes from ending the string early.
    const std::string reply = tolmsim::SmaSim::frame(0, 0, 0, 0, 6, std::string("\x39\x30\x00\x00WR21TL06", 12));
    struct Case {
        std::string frame;
        int networkStart;
        int result;
    };
    // Command 6 is accepted only when networkStart is 1, and command 1 is refused there. The
    // remaining cases break one condition each: serial, length, check sequence.
    const Case cases[] = {
        {reply, 1, 1},
        {reply, 0, 0}, // command 6 in a later round
        {tolmsim::SmaSim::frame(0, 0, 0, 0, 1, std::string("\x39\x30\x00\x00WR21TL06", 12)), 1, 0},
        {tolmsim::SmaSim::frame(0, 0, 0, 0, 6, std::string("\0\0\0\0WR21TL06", 12)), 1, 0}, // serial 0
        {tolmsim::SmaSim::frame(0, 0, 0, 0, 6, "ab"), 1, 0},                                // too short
        {tolmsim::SmaSim().breakCheck(reply), 1, 0},
    };
    for (const Case& c : cases) {
        Bytes f = bytesOf(c.frame);
        char serial[16] = {0};
        char type[16] = {0};
        EXPECT_EQ(c.result, SMA_GetNetAnalyse(f.data(), static_cast<uint32_t>(f.size()), serial, type, c.networkStart));
        // The serial comes back as decimal text. The output buffers are looked at only after
        // success.
        if (c.result == 1) {
            EXPECT_STREQ("12345", serial);
            EXPECT_STREQ("WR21TL06", type);
        }
    }
}

// The channel list of the tests: one channel of each kind, a parameter with an online value and a
// channel left out.
std::string channelList() {
    using tolmsim::SmaSim;
    // Status texts are separated by NUL, so they are passed with explicit lengths. The last
    // channel's text has no closing NUL.
    return SmaSim::analogChannel(1, 0x0901, 0x0104, "Pac", "W", 1.0f, 0.0f) +
           SmaSim::digitalChannel(2, 0x0902, 0x0101, "Relay", "Off", "On") +
           SmaSim::counterChannel(3, 0x0904, 0x0102, "E-Total", "kWh", 0.001f) +
           SmaSim::statusChannel(4, 0x0908, 0x0101, "Mode", std::string("Off\0On\0", 7)) +
           SmaSim::analogChannel(5, 0x0C01, 0x0104, "Plimit", "%", 1.0f, 0.0f) +
           SmaSim::analogChannel(6, 0x2901, 0x0104, "Hidden", "V", 1.0f, 0.0f) +
           SmaSim::statusChannel(7, 0x0408, 0x0101, "Grid", std::string("A\0B", 3));
}

const char* kGolden = "1;1;0901;0104;Pac;W;1.000000;0.000000;2\r\n"
                      "2;2;0902;0101;Relay;On;Off;;4\r\n"
                      "3;3;0904;0102;E-Total;kWh;0.001000;;4\r\n"
                      "4;4;0908;0101;Mode;0:Off|1:On;;;8\r\n"
                      "5;5;0C01;0104;Plimit;%;1.000000;0.000000;1\r\n"
                      "6;5;0C01;0104;Plimit;%;1.000000;0.000000;2\r\n"
                      "7;7;0408;0101;Grid;;;;1\r\n";

TEST(SmaFrameTest, TheChannelListGivesTheDefinitionLines) {
    const std::string list = channelList();
    std::string lines;
    EXPECT_EQ(1, SMA_ChannelListLines(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size()),
                                      lines));
    EXPECT_EQ(kGolden, lines);
}

// Running out of bytes inside a description returns 0 but keeps the lines already written. A
// status channel whose texts run past the end gives no line yet returns 1, as does an empty list.
TEST(SmaFrameTest, TheWalkerStopsAtShortOrOverlongDescriptions) {
    const std::string analog = tolmsim::SmaSim::analogChannel(1, 0x0901, 0x0104, "Pac", "W", 1.0f, 0.0f);
    struct Case {
        std::string data;
        int result;
        size_t lines;
    };
    const Case cases[] = {
        {analog + std::string(22, '\0'), 0, 1}, // less than a description left
        {analog + analog.substr(0, 30), 0, 1},  // an analog description cut
        {tolmsim::SmaSim::statusChannel(4, 0x0908, 0x0101, "Mode", "xyz").substr(0, 26), 1, 0}, // texts past the end
        {std::string(22, '\0'), 0, 0},
        {"", 1, 0},
    };
    for (const Case& c : cases) {
        std::string lines;
        EXPECT_EQ(c.result, SMA_ChannelListLines(reinterpret_cast<const uint8_t*>(c.data.data()),
                                                 static_cast<uint32_t>(c.data.size()), lines));
        size_t count = 0;
        // Counts line ends, so a line left without its CR LF would not be counted.
        for (size_t p = lines.find("\r\n"); p != std::string::npos; p = lines.find("\r\n", p + 1))
            ++count;
        EXPECT_EQ(c.lines, count);
    }
}

TEST(SmaFrameTest, DeviceTextsCannotBreakALine) {
    using tolmsim::SmaSim;
    // Semicolons, line ends and control characters would shift columns or split lines in the
    // definition file. Each becomes one space, so "A;B", CR, LF, "C" reads "A B", two spaces, "C".
    const std::string list = SmaSim::digitalChannel(2, 0x0902, 0x0101, "A;B\r\nC", "x\x01y", "p;q") +
                             SmaSim::statusChannel(4, 0x0908, 0x0101, "S", std::string("a;b\0c\nd\0", 8));
    std::string lines;
    EXPECT_EQ(1, SMA_ChannelListLines(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size()),
                                      lines));
    EXPECT_EQ("1;2;0902;0101;A B  C;p q;x y;;4\r\n2;4;0908;0101;S;0:a b|1:c d;;;8\r\n", lines);
    // A 16-byte name without its NUL stays 16 characters.
    EXPECT_EQ("ABCDEFGHIJKLMNOP", SMA_CleanText(reinterpret_cast<const uint8_t*>("ABCDEFGHIJKLMNOPQRS"), 16));
}

// The excess is not lost: 600 characters become text 0 with 512 and text 1 with the other 88, so
// any text after a long one would get a higher number.
TEST(SmaFrameTest, StatusTextsLongerThanTheLimitAreCut) {
    const std::string longText(600, 'x');
    const std::string list = tolmsim::SmaSim::statusChannel(4, 0x0908, 0x0101, "S", longText + std::string(1, '\0'));
    std::string lines;
    EXPECT_EQ(1, SMA_ChannelListLines(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size()),
                                      lines));
    EXPECT_EQ("1;4;0908;0101;S;0:" + std::string(512, 'x') + "|1:" + std::string(88, 'x') + ";;;8\r\n", lines);
}

// Formats 0x01xx are kind 0x100 and take their size from the low byte. The others here are kind
// 512 with the high byte as size, as 0x0A00 gives 10. The type code is derived separately from the
// text, and text it doesn't know falls back to 5.
TEST(SmaFrameTest, FormatsGiveSizesAndTypeCodes) {
    struct Case {
        uint16_t format;
        const char* text;
        uint16_t kind;
        uint16_t size;
        uint8_t code;
    };
    const Case cases[] = {
        {0x100, "0100", 0x100, 1, 3},  {0x101, "0101", 0x101, 2, 5},  {0x102, "0102", 0x102, 4, 9},
        {0x104, "0104", 0x104, 4, 10}, {0x105, "0105", 0x105, 8, 12}, {0x200, "0200", 512, 2, 11},
        {0x0A00, "0A00", 512, 10, 5},  {0x0000, "zz", 512, 0, 5},
    };
    for (const Case& c : cases) {
        uint16_t kind = 0;
        uint16_t size = 0;
        EXPECT_EQ(1, SMA_GetSizeVarByFormat(c.format, &kind, &size));
        EXPECT_EQ(c.kind, kind) << c.text;
        EXPECT_EQ(c.size, size) << c.text;
        EXPECT_EQ(c.code, SMA_GetTypeInternal(c.text)) << c.text;
    }
    // A format without its leading zero is read alike: "105" gives 12, just as "0105" does. A
    // missing definition gets the fallback code.
    ts_DefVariable2 def{};
    def.info3 = "105";
    EXPECT_EQ(12, SMA_GetType(&def));
    EXPECT_EQ(5, SMA_GetType(nullptr));
}

TEST(SmaFrameTest, ValuesAreDecodedByFormatAndUnfilledEntriesFail) {
    struct Case {
        const char* format;
        Bytes raw;
        double value;
    };
    float f = 230.5f;
    double d = -1.25;
    Bytes fb(4), db(8);
    memcpy(fb.data(), &f, 4);
    memcpy(db.data(), &d, 8);
    // Integers are unsigned with the low byte first, and only as many bytes as the format has are
    // read: FE FF is 254 as "100" and 0xFFFE = 65534 as "101", whose third byte is ignored.
    const Case cases[] = {
        {"100", {0xFE, 0xFF}, 254},
        {"101", {0xFE, 0xFF, 0x01}, 65534},
        {"102", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"104", fb, 230.5},
        {"105", db, -1.25},
    };
    for (const Case& c : cases) {
        // Zeroing leaves reserved2 at 0, the mark of an entry no collection has filled. The value
        // is refused until it is set, even though the raw bytes are already there.
        ts_VarList2 entry{};
        strcpy(entry.text1, c.format);
        memcpy(entry.value, c.raw.data(), c.raw.size());
        double value = 0;
        EXPECT_EQ(0, SMA_Data_GetValue(&entry, &value, nullptr)) << "not filled by a collection";
        entry.reserved2 = 1;
        EXPECT_EQ(1, SMA_Data_GetValue(&entry, &value, nullptr));
        EXPECT_DOUBLE_EQ(c.value, value) << c.format;
    }
}

} // namespace

} // namespace sma_frame_test
